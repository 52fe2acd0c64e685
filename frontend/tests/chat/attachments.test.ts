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
    expect(
      cardsOf([
        { ...atts[0], name: '' },
        { ...atts[2], name: '' },
      ]),
    ).toEqual([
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
