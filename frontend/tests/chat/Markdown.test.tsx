import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LIMITS } from '../../src/chat/blocks';
import { Markdown } from '../../src/chat/Markdown';
import { runJob, type MarkdownJob } from '../../src/chat/markdownJob';
import { BUDGET_MS, setWorkerFactory, type WorkerPort } from '../../src/chat/markdownPool';
import { inProcessWorker } from '../support/markdownWorker';

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

function show(text: string) {
  const r = render(<Markdown text={text} toast={() => {}} onImage={() => {}} />);
  const root = () => r.container.querySelector('.md')!;
  return { ...r, root, count: (sel: string) => root().querySelectorAll(sel).length };
}

/** A worker that answers like the real one, except that it never comes back from a block that `stuck` picks. */
function stallingWorker(stuck: (block: string) => boolean) {
  const started: WorkerPort[] = [];
  const ended: WorkerPort[] = [];
  const factory = () => {
    let dead = false;
    const port: WorkerPort = {
      onmessage: null,
      onerror: null,
      postMessage(job: MarkdownJob) {
        queueMicrotask(() => {
          const k = job.blocks.findIndex(stuck);
          const blocks = k < 0 ? job.blocks : job.blocks.slice(0, k);
          runJob({ ...job, blocks }, (r) => {
            const sent = k >= 0 ? { ...r, done: false } : r;
            if (!dead) queueMicrotask(() => port.onmessage?.(new MessageEvent('message', { data: sent })));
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

afterEach(() => setWorkerFactory(inProcessWorker));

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
    ['a 600 × 600 table', `|${'a|'.repeat(600)}\n|${'-|'.repeat(600)}\n${'a\n'.repeat(600)}`, 'td'],
    ['66,000 one-letter paragraphs', 'a\n\n'.repeat(66000), 'p'],
    ['5,000 quotes 32 deep', ('>'.repeat(32) + ' a\n\n').repeat(5000), 'blockquote'],
    ['99 blocks of 1,000 emphasis markers', ('*a'.repeat(1000) + '\n\n').repeat(99), 'em'],
  ])(
    '%s: what the budget allows as markdown, the rest as its text',
    async (_n, text, tag) => {
      const v = show(text);
      await settle();
      // Nothing is lost: markdown and text together are the answer.
      expect(v.root().querySelectorAll('*').length).toBeLessThanOrEqual(LIMITS.nodes);
      expect(v.count('td, th')).toBeLessThanOrEqual(LIMITS.cells);
      const plain = v.root().querySelectorAll('.md-plain');
      expect(plain.length).toBe(1);
      expect(text.endsWith(plain[0].textContent!.trimEnd() + '\n') || text.endsWith(plain[0].textContent!)).toBe(true);
      if (tag !== 'td') expect(v.count(tag)).toBeGreaterThan(0);
    },
    120_000,
  );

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
    await act(() => vi.advanceTimersByTimeAsync(BUDGET_MS + 1000));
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
