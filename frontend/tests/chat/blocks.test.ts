import { describe, expect, it } from 'vitest';
import { beyondMarkdown, markdownBlocks } from '../../src/chat/blocks';

describe('markdown blocks', () => {
  it.each<[string, string, string[]]>([
    ['paragraphs', 'a\n\nb', ['a\n', 'b']],
    ['a fence keeps its blank lines', 'x\n\n```py\na\n\n\nb\n```\n\ny', ['x\n', '```py\na\n\n\nb\n```\n', 'y']],
    ['a longer fence closes only with its own kind', '````\n```\n\nz\n````\n\nw', ['````\n```\n\nz\n````\n', 'w']],
    ['an unclosed fence runs to the end', '```\na\n\nb', ['```\na\n\nb']],
    [
      'indented lines continue a list item',
      '- one\n\n  more\n\n    code\n- two',
      ['- one\n\n  more\n\n    code\n- two'],
    ],
    ['a table is one block', '|a|b|\n|-|-|\n|1|2|', ['|a|b|\n|-|-|\n|1|2|']],
    ['empty', '', ['']],
  ])('%s', (_n, text, want) => {
    expect(markdownBlocks(text)).toEqual(want);
    expect(markdownBlocks(text).join('\n')).toBe(text);
  });
});

describe('text kept from the markdown parser', () => {
  it.each<[string, string, boolean]>([
    ['an ordinary paragraph', '第一段 **粗体** 与 `code` 和 [链接](https://x.y)。', false],
    ['a nested list and quote', '- a\n  - b\n    - c\n> > quoted', false],
    ['32 levels of quotes', '>'.repeat(32) + ' a', false],
    ['33 levels of quotes', '>'.repeat(33) + ' a', true],
    ['10,000 quotes', '>'.repeat(10000), true],
    ['list markers nested on one line', '- '.repeat(40) + 'a', true],
    ['a list nested by indentation', Array.from({ length: 40 }, (_, i) => ' '.repeat(2 * i) + '- a').join('\n'), true],
    ['30,000 unclosed links', '[a]('.repeat(30000), true],
    ['1,000 emphasis markers', '*a'.repeat(1000), false],
    ['1,001 emphasis markers', '*a'.repeat(1000) + '*', true],
    ['emphasis markers over many lines', '*a\n'.repeat(1001), true],
    ['a long block of plain words', 'word '.repeat(4001), true],
    ['fenced code of any size', '```\n' + '[a]('.repeat(30000) + '\n```', false],
    ['markup after a closed fence', '```\nx\n```\n' + '*a'.repeat(1001), true],
  ])('%s', (_n, text, plain) => {
    expect(beyondMarkdown(text)).toBe(plain);
  });
});
