import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  buildContent,
  cardsOf,
  cardText,
  classify,
  displayText,
  imageDataUrl,
  limitText,
  splitImages,
  textAttachment,
} from '../../src/chat/attachments';
import { markdownBlocks } from '../../src/chat/blocks';
import { chatApi } from '../../src/chat/chatApi';
import { costText, PRICE_TABLE, priceRow, tableCost, tokenText, toolCost, yuanText } from '../../src/chat/cost';
import { dragRect, moveRect, resizeRect, toNatural, type Handle, type Rect } from '../../src/chat/crop';
import { matchSkills } from '../../src/chat/skills';
import { slashMatches } from '../../src/chat/slash';
import { mockHost } from '../support/host';

describe('cost', () => {
  it('has a row for every vendor the estimate covers', () => {
    expect(PRICE_TABLE).toHaveLength(44);
    expect(priceRow('claude-3-5-sonnet-20241022')).toMatchObject({ usdIn: 3, usdOut: 15 });
    // The longest fragment wins: gpt-4o-mini is not priced as gpt-4o.
    expect(priceRow('GPT-4o-mini')).toMatchObject({ fragment: 'gpt-4o-mini', usdIn: 0.15, usdOut: 0.6 });
    expect(priceRow('ep-m-xyz')?.fragment).toBe('doubao');
    expect(priceRow('doubao-pro-32k')?.fragment).toBe('doubao-pro');
    expect(priceRow('my-own-model')).toBeUndefined();
  });

  it.each<[string, string, number, number, { input_price?: number | null; output_price?: number | null } | null, string]>([
    ['provider prices per 10,000 tokens', 'any-model', 10_000, 5_000, { input_price: 2, output_price: 8 }, '¥6.0000'],
    ['provider prices need a model', '', 10_000, 5_000, { input_price: 2, output_price: 8 }, '—'],
    ['one missing price falls back to the table', 'deepseek-chat', 1_000_000, 0, { input_price: 2, output_price: null }, '¥1.0000'],
    ['yuan rows price per thousand', 'deepseek-chat', 10_000, 5_000, null, '¥0.0300'],
    ['doubao endpoints take the doubao row', 'ep-m-xyz', 1_000, 1_000, null, '¥0.0080'],
    ['dollar rows convert at 7.2', 'claude-3-5-sonnet', 1_000_000, 0, null, '¥21.6000'],
    ['below a thousandth of a yuan', 'gpt-4o-mini', 100, 0, null, '<$0.01'],
    ['no row, no cost', 'my-own-model', 50_000, 50_000, null, '—'],
    ['no tokens, no cost', 'gpt-4o', 0, 0, { input_price: 2, output_price: 8 }, '—'],
  ])('%s', (_n, model, input, output, prices, want) => {
    expect(costText(toolCost(model, input, output, prices))).toBe(want);
  });

  it('shows dollars when the yuan figure is small but the dollars are not', () => {
    expect(costText({ yuan: 0.0005, usd: 0.02 })).toBe('$0.0200');
    expect(tableCost('gpt-4o', 1_000_000, 0).usd).toBeCloseTo(2.5);
  });

  it.each([
    [0, '—'],
    [0.0004, '<¥0.001'],
    [0.001, '¥0.0010'],
    [12.34567, '¥12.3457'],
  ])('ledger yuan %s -> %s', (y, want) => expect(yuanText(y)).toBe(want));

  it.each([
    [0, '0'],
    [999, '999'],
    [1_000, '1.0k'],
    [15_360, '15.4k'],
    [1_000_000, '1.00M'],
    [2_345_678, '2.35M'],
  ])('tokens %s -> %s', (n, want) => expect(tokenText(n)).toBe(want));
});

describe('crop geometry', () => {
  const b = { w: 800, h: 600 };

  it.each<[string, [number, number], [number, number], Rect | null]>([
    ['a 3 × 3 drag is a click', [100, 100], [103, 103], null],
    ['4 × 4 still a click', [100, 100], [96, 96], null],
    ['5 px in one direction starts a selection', [100, 100], [105, 101], { x: 100, y: 100, w: 5, h: 1 }],
    ['dragging up-left normalises', [300, 300], [100, 200], { x: 100, y: 200, w: 200, h: 100 }],
    ['kept inside the image', [700, 500], [900, 700], { x: 700, y: 500, w: 100, h: 100 }],
  ])('drag: %s', (_n, from, to, want) => {
    expect(dragRect({ x: from[0], y: from[1] }, { x: to[0], y: to[1] }, b)).toEqual(want);
  });

  it('moves inside the image', () => {
    const r = { x: 100, y: 100, w: 200, h: 100 };
    expect(moveRect(r, 50, -20, b)).toEqual({ x: 150, y: 80, w: 200, h: 100 });
    expect(moveRect(r, 1000, 1000, b)).toEqual({ x: 600, y: 500, w: 200, h: 100 });
    expect(moveRect(r, -1000, -1000, b)).toEqual({ x: 0, y: 0, w: 200, h: 100 });
  });

  const r0 = { x: 100, y: 100, w: 200, h: 100 };
  it.each<[Handle, number, number, Rect]>([
    ['e', 50, 0, { x: 100, y: 100, w: 250, h: 100 }],
    ['w', -50, 0, { x: 50, y: 100, w: 250, h: 100 }],
    ['n', 0, -30, { x: 100, y: 70, w: 200, h: 130 }],
    ['s', 0, 30, { x: 100, y: 100, w: 200, h: 130 }],
    ['se', 20, 20, { x: 100, y: 100, w: 220, h: 120 }],
    ['nw', -20, -20, { x: 80, y: 80, w: 220, h: 120 }],
    ['ne', 20, -20, { x: 100, y: 80, w: 220, h: 120 }],
    ['sw', -20, 20, { x: 80, y: 100, w: 220, h: 120 }],
    ['e', -500, 0, { x: 100, y: 100, w: 10, h: 100 }],
    ['n', 0, 500, { x: 100, y: 190, w: 200, h: 10 }],
    ['se', 5000, 5000, { x: 100, y: 100, w: 700, h: 500 }],
    ['nw', -5000, -5000, { x: 0, y: 0, w: 300, h: 200 }],
  ])('resize %s by %i,%i', (h, dx, dy, want) => {
    expect(resizeRect(r0, h, dx, dy, b)).toEqual(want);
  });

  it('maps to image pixels and refuses crops under 10 px', () => {
    expect(toNatural({ x: 10, y: 20, w: 100, h: 50 }, { w: 800, h: 600 }, { w: 1600, h: 1200 })).toEqual({ x: 20, y: 40, w: 200, h: 100 });
    expect(toNatural({ x: 0, y: 0, w: 5, h: 200 }, b, b)).toBeNull();
    expect(toNatural({ x: 0, y: 0, w: 9, h: 9 }, b, { w: 1600, h: 1200 })).toEqual({ x: 0, y: 0, w: 18, h: 18 });
    expect(toNatural({ x: 0, y: 0, w: 12, h: 12 }, b, { w: 400, h: 300 })).toBeNull();
  });
});

describe('attachments', () => {
  it.each([
    ['/h/a.PNG', 'image'],
    ['/h/photo.JPG', 'image'],
    ['/h/notes.md', 'text'],
    ['/h/.gitignore', 'text'],
    ['/h/yarn.lock', 'text'],
    ['/h/report.pptm', 'document'],
    ['/h/sheet.XLSM', 'document'],
    ['/h/app.exe', 'other'],
    ['/h/Makefile', 'other'],
  ])('%s is %s', (path, want) => expect(classify(path)).toBe(want));

  it('writes jpg images as image/jpeg', () => {
    expect(imageDataUrl('/h/x.jpg', 'QUJD')).toBe('data:image/jpeg;base64,QUJD');
    expect(imageDataUrl('/h/x.WEBP', 'QUJD')).toBe('data:image/webp;base64,QUJD');
  });

  it('cuts 4001 characters to 4000 and the note, and the card says so', () => {
    const a = textAttachment('big.txt', 'x'.repeat(4001));
    expect(a.url).toBe(`${'x'.repeat(4000)}\n\n[… 已截断，原文件共 4001 字，仅发送前 4000 字给 AI]`);
    const [card] = cardsOf([a]);
    expect(card).toEqual({ name: 'big.txt', kind: 'text', chars: 4000, truncated: true, originalChars: 4001 });
    expect(cardText(card)).toBe('截断发送 · 4000 / 4001 字');
    const small = cardsOf([textAttachment('s.txt', 'abc')])[0];
    expect(small).toEqual({ name: 's.txt', kind: 'text', chars: 3, truncated: false });
    expect(cardText(small)).toBe('3 字');
    expect(limitText('y'.repeat(4000))).toBe('y'.repeat(4000));
  });

  it('never splits a surrogate pair at the cut', () => {
    const text = `${'a'.repeat(3999)}😀tail`;
    const cut = limitText(text);
    expect(cut.startsWith(`${'a'.repeat(3999)}\n\n`)).toBe(true);
    expect(cut).not.toContain('\ud83d');
  });

  it('builds the message the model receives', () => {
    const atts = [
      { id: '1', url: 'data:image/png;base64,AAAA', kind: 'image' as const, name: '截图' },
      { id: '2', url: 'line1\n\nline2', kind: 'text' as const, name: 'a.txt', length: 12 },
      { id: '3', url: '[文件: app.exe]', kind: 'binary' as const, name: 'app.exe' },
    ];
    expect(buildContent('hi', atts)).toBe(
      'hi\n\n![截图](data:image/png;base64,AAAA)\n\n\n--- 文件 a.txt ---\nline1\n\nline2\n[文件: app.exe]',
    );
    expect(buildContent('hi', [])).toBe('hi');
    expect(cardsOf([{ ...atts[0], name: '' }, { ...atts[2], name: '' }])).toEqual([
      { name: '图片', kind: 'image' },
      { name: '文件', kind: 'binary' },
    ]);
  });

  it('shows the typed text and images, not the files, notes, placeholders or skill markers', () => {
    const stored = buildContent('看看这些', [
      { id: '1', url: 'data:image/png;base64,AAAA', kind: 'image', name: '截图' },
      textAttachment('a.py', `import os\n\n\ndef main():\n    pass\n${'#'.repeat(4000)}`),
      { id: '3', url: '[文件: doc.pdf — 解析失败: 坏文件]', kind: 'binary', name: 'doc.pdf' },
      { id: '4', url: 'data:image/png;base64,BBBB', kind: 'image', name: '截图' },
    ]);
    const shown = displayText(stored);
    expect(shown).not.toContain('import os');
    expect(shown).not.toContain('def main');
    expect(shown).not.toContain('已截断');
    expect(shown).not.toContain('[文件:');
    expect(splitImages(shown)).toEqual([
      { kind: 'text', text: '看看这些\n\n' },
      { kind: 'image', alt: '截图', src: 'data:image/png;base64,AAAA' },
      { kind: 'image', alt: '截图', src: 'data:image/png;base64,BBBB' },
    ]);
    expect(displayText('好的<skill:web-search>，已经<skill:a_b>完成')).toBe('好的，已经完成');
    expect(displayText('<skill:bad name> stays')).toBe('<skill:bad name> stays');
  });
});

describe('markdown blocks', () => {
  it.each<[string, string, string[]]>([
    ['paragraphs', 'a\n\nb', ['a\n', 'b']],
    ['a fence keeps its blank lines', 'x\n\n```py\na\n\n\nb\n```\n\ny', ['x\n', '```py\na\n\n\nb\n```\n', 'y']],
    ['a longer fence closes only with its own kind', '````\n```\n\nz\n````\n\nw', ['````\n```\n\nz\n````\n', 'w']],
    ['an unclosed fence runs to the end', '```\na\n\nb', ['```\na\n\nb']],
    ['indented lines continue a list item', '- one\n\n  more\n\n    code\n- two', ['- one\n\n  more\n\n    code\n- two']],
    ['a table is one block', '|a|b|\n|-|-|\n|1|2|', ['|a|b|\n|-|-|\n|1|2|']],
    ['empty', '', ['']],
  ])('%s', (_n, text, want) => {
    expect(markdownBlocks(text)).toEqual(want);
    expect(markdownBlocks(text).join('\n')).toBe(text);
  });
});

describe('skill matching', () => {
  it.each<[string, string[], string[]]>([
    ['please test this', [], ['test-hello-agent']],
    ['Send an EMAIL then upload 备份', [], ['email-skill', 'cloud-upload']],
    ['nothing here', [], []],
    ['use web-search and polymarket', ['web-search', 'polymarket'], ['polymarket', 'web-search']],
    ['Web-Search twice web-search', ['web-search'], ['web-search']],
  ])('%s', (text, installed, want) => {
    const list = installed.map((slug) => ({ slug, savedOnly: false }));
    expect(matchSkills(text, list).map((m) => m.slug)).toEqual(want);
  });

  it('names table skills by the table and installed ones by their slug', () => {
    expect(matchSkills('hello web-search', [{ slug: 'web-search', savedOnly: false }])).toEqual([
      { slug: 'test-hello-agent', name: '测试 Hello Agent' },
      { slug: 'web-search', name: 'web-search' },
    ]);
  });
});

describe('slash commands', () => {
  it('opens only for a "/" word without a space', () => {
    expect(slashMatches('claude-code', '/').map((c) => c.cmd)).toHaveLength(9);
    expect(slashMatches('claude-code', '/m').map((c) => c.cmd)).toEqual(['/model', '/memory']);
    expect(slashMatches('claude-code', '/model x')).toEqual([]);
    expect(slashMatches('claude-code', 'hi /model')).toEqual([]);
    expect(slashMatches('qoder-cli', '/')).toEqual([]);
    expect(slashMatches('opencode', '/init')).toEqual([{ cmd: '/init', desc: '初始化项目', view: 'agent-management' }]);
  });
});

interface Row {
  name: string;
  params: { key: string; type: string; optional?: boolean }[];
}
const fixture = resolve(process.cwd(), '../tests/lib/command_table.json');
const table: Row[] | null = existsSync(fixture) ? JSON.parse(readFileSync(fixture, 'utf8')) : null;

describe.skipIf(!table)('chat wrappers against the command table', () => {
  const rows = new Map((table ?? []).map((r) => [r.name, r]));
  it.each(Object.keys(chatApi))('%s sends a known command with exactly its keys', async (fn) => {
    const m = mockHost();
    m.host.invoke = async (name: string, args: Record<string, unknown>) => {
      m.calls.push({ name, args });
      return null;
    };
    await (chatApi[fn as keyof typeof chatApi] as (...a: unknown[]) => Promise<unknown>)('x', 'y', 'z');
    const { name, args } = m.calls[0];
    const row = rows.get(name);
    expect(row, `command ${name} is not in the table`).toBeDefined();
    const sent = row!.params.filter((p) => !['db', 'state', 'app'].includes(p.type));
    for (const p of sent.filter((q) => !q.optional)) expect(Object.keys(args)).toContain(p.key);
    for (const k of Object.keys(args)) expect(sent.map((p) => p.key)).toContain(k);
  });
});
