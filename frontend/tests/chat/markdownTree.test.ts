import type { Element, Root } from 'hast';
import { describe, expect, it } from 'vitest';
import { DEFAULT_LIMITS } from '../../src/chat/budget';
import { parseMarkdown } from '../../src/chat/markdownTree';
import { runJob, type JobReply, type PartStart } from '../../src/chat/markdownJob';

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

const parse = (text: string) => parseMarkdown(text, DEFAULT_LIMITS.block);

describe('a block parsed for drawing', () => {
  it('is the tree react-markdown draws: GFM, HTML as its text, unsafe links dropped', () => {
    const r = parse('**粗** ~~删~~ <b>x</b> [a](javascript:alert(1)) [b](https://x.example)\n\n| a |\n| - |\n| 1 |');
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
    const r = parse(optionTable);
    expect(r.kind).toBe('tree');
    if (r.kind === 'tree') expect(r.cells).toBe(501 * 3);
    const spaced = parse(`| a | b |\n| - | - |\n| 1 | 2 |\n${' '.repeat(109)}\n| 3 | 4 |`);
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
  ])('%s shows as text', (_n, text) => {
    expect(parse(text)).toMatchObject({ kind: 'plain' });
  });

  const small = { nodes: 300, cells: 200, depth: 20 };
  it.each<[string, string, string]>([
    // A cell, its text and the line breaks between cells count against the cell bound alone.
    ['a 14 × 14 table within the cell bound', table(14, 13), 'tree'],
    ['a 15 × 15 table past it', table(15, 14), 'plain'],
    ['400 list items past the node bound', '- a\n'.repeat(400), 'plain'],
    ['90 list items within it', '- a\n'.repeat(90), 'tree'],
  ])('against a small bound, %s', (_n, text, kind) => {
    expect(parseMarkdown(text, small).kind).toBe(kind);
  });
});

const replies = (post: (JobReply | PartStart)[]) => post.filter((r): r is JobReply => 'results' in r);
const job = (parts: { blocks: string[]; limitMs?: number; nodes?: number }[]) => ({
  id: 7,
  block: DEFAULT_LIMITS.block,
  parts: parts.map((p) => ({ limitMs: 1e9, nodes: 1e6, cells: 1e6, ...p })),
});

describe('a job of blocks', () => {
  it('parses each answer in order within its own time, posts batches, and starts no block once that time is up', () => {
    let clock = 0;
    const posted: (JobReply | PartStart)[] = [];
    // Each parse takes 15 ms of the job's clock.
    const now = () => (clock += 7.5);
    runJob(
      job([
        { blocks: ['a', 'b', 'c', 'd', 'e', 'f'], limitMs: 60 },
        { blocks: ['g', 'h'], limitMs: 60 },
      ]),
      (r) => posted.push(r),
      now,
    );
    const got = replies(posted).flatMap((r) => r.results);
    const first = got.filter(([at]) => at < 6);
    // The first answer ran out of time: its next block is marked, the rest not started.
    expect(first.length).toBeLessThan(6);
    expect(first.length).toBeGreaterThan(2);
    expect(first.at(-1)![1]).toEqual({ kind: 'skip', full: false });
    // The second has its own time.
    expect(got.filter(([at]) => at >= 6).map(([at, r]) => [at, r.kind])).toEqual([
      [6, 'tree'],
      [7, 'tree'],
    ]);
    expect(replies(posted).length).toBeGreaterThan(1);
    expect(posted.at(-1)).toMatchObject({ done: true });
    expect(posted.filter((r) => 'part' in r)).toEqual([
      { id: 7, part: 0 },
      { id: 7, part: 1 },
    ]);
    expect(got.every(([, r]) => r.kind === 'skip' || (r.kind === 'tree' && r.ms > 0))).toBe(true);
  });

  it('ends an answer once it can draw no more, without calling it out of time', () => {
    const posted: (JobReply | PartStart)[] = [];
    // Each paragraph is a root, a paragraph and a text: 3 nodes.
    runJob(job([{ blocks: Array.from({ length: 10 }, (_, i) => `a${i}`), nodes: 7 }, { blocks: ['b'] }]), (r) =>
      posted.push(r),
    );
    const got = replies(posted).flatMap((r) => r.results);
    expect(got.map(([at, r]) => [at, r.kind])).toEqual([
      [0, 'tree'],
      [1, 'tree'],
      [2, 'tree'],
      [3, 'skip'],
      [10, 'tree'],
    ]);
    expect(got[3][1]).toEqual({ kind: 'skip', full: true });
  });
});
