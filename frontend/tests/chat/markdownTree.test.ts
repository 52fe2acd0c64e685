import type { Element, Root } from 'hast';
import { describe, expect, it } from 'vitest';
import { parseMarkdown } from '../../src/chat/markdownTree';
import { runJob, type JobReply } from '../../src/chat/markdownJob';

function tags(tree: Root): string[] {
  const out: string[] = [];
  const walk = (n: Root | Element) => {
    for (const c of n.children) {
      if (c.type === 'element') {
        out.push(c.tagName);
        walk(c);
      }
    }
  };
  walk(tree);
  return out;
}

const table = (columns: number, rows: number) =>
  `|${'a|'.repeat(columns)}\n|${'-|'.repeat(columns)}\n${'a\n'.repeat(rows)}`;

// An option table as a command-line tool documents itself, some 40,000 characters.
const optionTable = [
  '| 选项 | 默认值 | 说明 |',
  '| --- | --- | --- |',
  ...Array.from(
    { length: 500 },
    (_, i) =>
      `| \`--option-${i}\` | \`${i}\` | 第 ${i} 个选项：设置 **行为** 与 [文档](https://x.example/${i}) 中的值 |`,
  ),
].join('\n');

describe('a block parsed for drawing', () => {
  it('is the tree react-markdown draws: GFM, HTML as its text, unsafe links dropped', () => {
    const r = parseMarkdown(
      '**粗** ~~删~~ <b>x</b> [a](javascript:alert(1)) [b](https://x.example)\n\n| a |\n| - |\n| 1 |',
    );
    expect(r.kind).toBe('tree');
    if (r.kind !== 'tree') return;
    expect(tags(r.tree)).toEqual(['p', 'strong', 'del', 'a', 'a', 'table', 'thead', 'tr', 'th', 'tbody', 'tr', 'td']);
    const text = JSON.stringify(r.tree);
    expect(text).toContain('"value":"<b>"');
    expect(text).not.toContain('javascript:');
    expect(text).toContain('https://x.example');
    expect(text).not.toContain('"position"');
    expect(r.cells).toBe(2);
  });

  it('a long real table is drawn, also when a line of spaces follows a row', () => {
    expect(optionTable.length).toBeGreaterThan(40000);
    const r = parseMarkdown(optionTable);
    expect(r.kind).toBe('tree');
    if (r.kind === 'tree') expect(r.cells).toBe(501 * 3);
    const spaced = parseMarkdown(`| a | b |\n| - | - |\n| 1 | 2 |\n${' '.repeat(109)}\n| 3 | 4 |`);
    expect(spaced.kind === 'tree' && tags(spaced.tree).includes('table')).toBe(true);
  });

  it.each<[string, string]>([
    // Padded to the header's width: 360,000 cells from 3.6 KB, refused before they are made.
    ['a table of 600 × 600 drawn cells', table(600, 600)],
    ['a table of 2,500 × 4,990 drawn cells', table(2500, 4990)],
    // Past the parser's own stack, or past the depth drawn.
    ['10,000 levels of quotes', '>'.repeat(10000)],
    [
      'a list nested 70 levels by indentation',
      Array.from({ length: 70 }, (_, i) => ' '.repeat(2 * i) + '- a').join('\n'),
    ],
    ['25,000 list items', '- a\n'.repeat(25000)],
  ])('%s shows as text', (_n, text) => {
    expect(parseMarkdown(text)).toMatchObject({ kind: 'plain' });
  });
});

describe('a job of blocks', () => {
  it('parses in order, posts batches, and starts no block once its time is up', () => {
    let clock = 0;
    const replies: JobReply[] = [];
    // Each parse takes 15 ms of the job's clock.
    const now = () => (clock += 7.5);
    runJob(
      { id: 7, blocks: ['a', 'b', 'c', 'd', 'e', 'f'], limitMs: 60, nodes: 1e6, cells: 1e6 },
      (r) => replies.push(r),
      now,
    );
    const got = replies.flatMap((r) => r.results);
    expect(got.length).toBeLessThan(6);
    expect(got.length).toBeGreaterThan(1);
    expect(replies.at(-1)!.done).toBe(true);
    expect(
      replies.every((r, i) => r.id === 7 && r.from === replies.slice(0, i).reduce((n, p) => n + p.results.length, 0)),
    ).toBe(true);
    expect(got.every((r) => r.kind === 'tree' && r.ms > 0)).toBe(true);
  });

  it('ends once the answer can draw no more, without calling it out of time', () => {
    const replies: JobReply[] = [];
    // Each paragraph is a root, a paragraph and a text: 3 nodes.
    runJob({ id: 1, blocks: Array(10).fill('a'), limitMs: 1e9, nodes: 7, cells: 1e6 }, (r) => replies.push(r));
    expect(replies.flatMap((r) => r.results)).toHaveLength(3);
    expect(replies.at(-1)).toMatchObject({ done: true, full: true });
  });
});
