import { describe, expect, it } from 'vitest';
import { markdownBlocks } from '../../src/chat/blocks';

describe('markdown blocks', () => {
  it.each<[string, string, string[]]>([
    ['paragraphs', 'a\n\nb', ['a\n', 'b']],
    ['a fence keeps its blank lines', 'x\n\n```py\na\n\n\nb\n```\n\ny', ['x\n', '```py\na\n\n\nb\n```\n', 'y']],
    ['a longer fence closes only with its own kind', '````\n```\n\nz\n````\n\nw', ['````\n```\n\nz\n````\n', 'w']],
    ['an unclosed fence runs to the end', '```\na\n\nb', ['```\na\n\nb']],
    ['a backtick in the info string makes no fence', '```x`\na\n\nb', ['```x`\na\n', 'b']],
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
