import { describe, expect, it } from 'vitest';
import { changeSummary, searchLines } from '../../src/memory/memoryText';

describe('memory change summary', () => {
  it.each([
    ['a\nb', 'a\nb', '(无变更)'],
    ['a\nb\nc', 'a\nB\nc\nd\ne', '1 行修改, +2 行'],
    ['a\nb\nc', 'a', '-2 行'],
    ['a\nb', 'x\ny', '2 行修改'],
    ['a\nb', 'a\nb\n', '+1 行'],
    ['', 'x', '1 行修改'],
    ['a\r\nb', 'a\nb', '1 行修改'],
  ])('%j -> %j gives %s', (before, after, want) => {
    expect(changeSummary(before, after)).toBe(want);
  });
});

describe('memory line search', () => {
  const files = [
    { name: 'CLAUDE.md', path: '/h/CLAUDE.md', content: 'Use TABS\n  use tabs here  \nnothing', modified: '', size: 0 },
    { name: 'MEMORY.md', path: '/h/.claude/MEMORY.md', content: 'tabs', modified: '', size: 0 },
  ];

  it('lists every matching line of every file, ignoring case, trimmed', () => {
    expect(searchLines(files, 'Tabs').map((h) => `${h.name}:${h.line} ${h.text}`)).toEqual([
      'CLAUDE.md:1 Use TABS',
      'CLAUDE.md:2 use tabs here',
      'MEMORY.md:1 tabs',
    ]);
  });

  it('finds nothing for an empty query', () => {
    expect(searchLines(files, '  ')).toEqual([]);
  });
});
