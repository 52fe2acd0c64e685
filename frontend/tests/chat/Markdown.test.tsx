import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { budget, setBudget } from '../../src/chat/budget';
import { Markdown } from '../../src/chat/Markdown';
import { runJob, type JobReply, type MarkdownJob } from '../../src/chat/markdownJob';
import { cacheHeld, setWorkerFactory, whenDrawn, type WorkerPort } from '../../src/chat/markdownPool';
import { inProcessWorker } from '../support/markdownWorker';

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

function show(text: string) {
  const r = render(<Markdown text={text} toast={() => {}} onImage={() => {}} />);
  const root = () => r.container.querySelector('.md')!;
  return { ...r, root, count: (sel: string) => root().querySelectorAll(sel).length };
}

/** A worker that answers like the real one, except that it never comes back from a block that `stuck` picks. */
function stallingWorker(stuck_: (block: string) => boolean) {
  const started: WorkerPort[] = [];
  const ended: WorkerPort[] = [];
  const factory = () => {
    let dead = false;
    const port: WorkerPort = {
      onmessage: null,
      onerror: null,
      postMessage(job: MarkdownJob) {
        queueMicrotask(() => {
          // Parsed as the real worker does, up to the first stuck block, after which nothing comes.
          let seen = 0;
          let stuck = false;
          const parts = job.parts.map((p) => {
            if (stuck) return { ...p, blocks: [] };
            const k = p.blocks.findIndex(stuck_);
            seen += k < 0 ? p.blocks.length : k;
            if (k >= 0) stuck = true;
            return k < 0 ? p : { ...p, blocks: p.blocks.slice(0, k) };
          });
          const upTo = seen;
          runJob({ ...job, parts }, (r) => {
            if ('results' in r && stuck)
              r = { ...r, done: false, results: r.results.filter(([at]) => at < upTo) } as JobReply;
            if (!dead) queueMicrotask(() => port.onmessage?.(new MessageEvent('message', { data: r })));
          });
        });
      },
      terminate() {
        dead = true;
        ended.push(port);
      },
    };
    queueMicrotask(() => port.onmessage?.(new MessageEvent('message', { data: { ready: true } })));
    started.push(port);
    return port;
  };
  return { factory, started, ended };
}

afterEach(() => {
  setWorkerFactory(inProcessWorker);
  setBudget();
});

describe('an answer drawn within its budget', () => {
  it('draws markdown block by block, off the page: GFM tables, code and links', async () => {
    const v = show(
      '# 标题\n\n**粗体** [链接](https://x.example)\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\n```js\nlet a = 1;\n```',
    );
    // Until the worker answers, the text stands.
    expect(v.root().textContent).toContain('**粗体**');
    await settle();
    expect(v.count('h1')).toBe(1);
    expect(v.count('strong')).toBe(1);
    expect(v.count('td')).toBe(2);
    expect(v.root().querySelector('.md-code-lang')?.textContent).toBe('js');
    expect(v.count('.md-plain')).toBe(0);
  });

  it.each<[string, string, string]>([
    ['a 30 × 30 table', `|${'a|'.repeat(30)}\n|${'-|'.repeat(30)}\n${'a\n'.repeat(30)}`, 'td'],
    ['400 one-letter paragraphs', 'a\n\n'.repeat(400), 'p'],
    ['60 quotes 8 deep', ('>'.repeat(8) + ' a\n\n').repeat(60), 'blockquote'],
    ['20 blocks of 40 emphasis markers', ('*a'.repeat(40) + '\n\n').repeat(20), 'em'],
  ])('%s: what the budget allows as markdown, the rest as its text', async (_n, text, tag) => {
    setBudget({ block: { nodes: 200, cells: 100, depth: 40 }, answer: { nodes: 300, cells: 100 } });
    const v = show(text);
    await settle();
    // Nothing is lost: markdown and text together are the answer.
    expect(v.root().querySelectorAll('*').length).toBeLessThanOrEqual(300);
    expect(v.count('td, th')).toBeLessThanOrEqual(100);
    const plain = v.root().querySelectorAll('.md-plain');
    expect(plain.length).toBe(1);
    expect(text.endsWith(plain[0].textContent!.trimEnd() + '\n') || text.endsWith(plain[0].textContent!)).toBe(true);
    if (tag !== 'td') expect(v.count(tag)).toBeGreaterThan(0);
  });

  it('bounds each block on its own, and the answer far higher: many lists are all drawn', async () => {
    setBudget({ block: { nodes: 200 }, answer: { nodes: 2000 } });
    const list = Array.from({ length: 40 }, (_, i) => `- 项${i}`).join('\n');
    const big = '- a\n'.repeat(150);
    const v = show([...Array(15).fill(list), big, '**之后**'].join('\n\n'));
    await settle();
    // 15 lists of some 120 nodes each pass the block bound but not its sum over the answer.
    expect(v.count('ul')).toBe(15);
    // A block past its own bound is its text; what follows it is still drawn.
    expect(v.count('.md-plain')).toBe(1);
    expect(v.root().querySelector('.md-plain')!.textContent!.trimEnd()).toBe(big.trimEnd());
    expect(v.count('strong')).toBe(1);
  });

  it.each([
    // A backtick in a backtick fence's info string makes it no fence.
    ['a fake fence and 30,000 unclosed links', '```x`\n' + '[a]('.repeat(30000)],
    ['setext headings of 179 KB', 'a\n=\n'.repeat(44750)],
  ])('%s: a parse that runs past the budget ends the worker; the answer shows as text', async (_n, hostile) => {
    const w = stallingWorker((b) => b.startsWith(hostile.slice(0, 40)));
    setWorkerFactory(w.factory);
    const ordinary = show('**前**');
    const v = show(`开头\n\n${hostile}\n\n**之后**`);
    await settle();
    expect(ordinary.count('strong')).toBe(1);
    expect(v.count('p')).toBe(1);
    expect(v.count('strong')).toBe(0);
    expect(w.ended).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(budget().answer.ms + 1000));
    expect(w.ended).toHaveLength(1);
    // The block that ran out of time and all after it: one text.
    expect(v.count('strong')).toBe(0);
    expect(v.root().querySelector('.md-plain')?.textContent).toBe(`${hostile}\n\n**之后**`);
    // The next answer gets a fresh worker.
    const next = show('**下一个**');
    await settle();
    expect(next.count('strong')).toBe(1);
    expect(w.started).toHaveLength(2);
  });

  it('a growing block keeps its last drawing until its new text is parsed', async () => {
    let hold = false;
    const w = stallingWorker((b) => hold && b.includes('更多'));
    setWorkerFactory(w.factory);
    const v = show('**一**');
    await settle();
    expect(v.count('strong')).toBe(1);
    hold = true;
    v.rerender(<Markdown text="**一** 更多" toast={() => {}} onImage={() => {}} />);
    await settle();
    expect(v.count('strong')).toBe(1);
    expect(v.count('.md-plain')).toBe(0);
  });

  it('a growing block that ran out of time is not given the whole time again as it grows', async () => {
    setBudget({ answer: { ms: 500 } });
    const w = stallingWorker((b) => b.startsWith('[a]('));
    setWorkerFactory(w.factory);
    const v = show('开头\n\n[a](');
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(w.ended).toHaveLength(1);
    for (const more of ['[a]([a](', '[a]([a]([a](']) {
      v.rerender(<Markdown text={`开头\n\n${more}`} toast={() => {}} onImage={() => {}} />);
      await settle();
      await act(() => vi.advanceTimersByTimeAsync(1000));
    }
    expect(w.ended).toHaveLength(1);
    expect(v.root().querySelector('.md-plain')?.textContent).toBe('[a]([a]([a](');
    expect(v.count('p')).toBe(1);
  });

  it('an answer gone before its blocks come back holds up nothing', async () => {
    const held: (() => void)[] = [];
    setWorkerFactory(() => {
      const port = inProcessWorker();
      const post = port.postMessage.bind(port);
      port.postMessage = (job) => held.push(() => post(job));
      return port;
    });
    const kept = show('**留**');
    const gone = show('**走**');
    await settle();
    let done = false;
    whenDrawn(() => (done = true));
    gone.unmount();
    held.forEach((f) => f());
    await settle();
    expect(kept.count('strong')).toBe(1);
    expect(done).toBe(true);
  });

  it('without a worker an answer shows as its text', async () => {
    setWorkerFactory(() => {
      throw new Error('Workers are not allowed');
    });
    const v = show('**粗体**');
    await settle();
    expect(v.count('strong')).toBe(0);
    expect(v.root().querySelector('.md-plain')?.textContent).toBe('**粗体**');
  });
});

describe('the parsed blocks kept for the next drawing', () => {
  const stream = '[]()'.repeat(40);
  /** A worker whose jobs wait until released, as one behind a fast stream does. */
  function laggingWorker() {
    const held: (() => void)[] = [];
    const factory = () => {
      const port = inProcessWorker();
      const post = port.postMessage.bind(port);
      port.postMessage = (job) => held.push(() => post(job));
      return port;
    };
    return { factory, release: () => held.splice(0).forEach((f) => f()) };
  }

  it.each<[string, boolean]>([
    ['each version parsed before the next comes', false],
    ['the worker behind the stream', true],
  ])('a streamed block leaves only its last version: %s', async (_n, lag) => {
    const w = laggingWorker();
    setWorkerFactory(lag ? w.factory : inProcessWorker);
    const v = show('开头\n\n[]()');
    for (let k = 2; k <= 40; k++) {
      v.rerender(<Markdown text={`开头\n\n${stream.slice(0, 4 * k)}`} toast={() => {}} onImage={() => {}} />);
      if (!lag || k % 5 === 0) w.release();
      await settle();
    }
    w.release();
    await settle();
    w.release();
    await settle();
    expect(v.count('a')).toBe(40);
    expect(cacheHeld()).toMatchObject({ entries: 2, chars: '开头\n'.length + stream.length });
    v.unmount();
    // Opened again, it is drawn from what was kept.
    const again = show(`开头\n\n${stream}`);
    expect(again.count('a')).toBe(40);
  });

  it.each<[string, Parameters<typeof setBudget>[0], (h: ReturnType<typeof cacheHeld>) => boolean]>([
    ['nodes', { pool: { cacheNodes: 300 } }, (h) => h.nodes <= 300],
    ['characters', { pool: { cacheChars: 1000 } }, (h) => h.chars <= 1000],
  ])('the blocks kept are bounded by their %s, the latest kept', async (_n, bound, within) => {
    setBudget(bound);
    for (let i = 0; i < 20; i++) {
      const v = show(Array.from({ length: 30 }, (_, k) => `- 第${i}个回答的第${k}项`).join('\n'));
      await settle();
      expect(v.count('li')).toBe(30);
      v.unmount();
    }
    const held = cacheHeld();
    expect(within(held)).toBe(true);
    expect(held.entries).toBeGreaterThan(0);
    expect(held.entries).toBeLessThan(20);
  });
});
