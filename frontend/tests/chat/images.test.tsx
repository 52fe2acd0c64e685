import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AnnouncementBanner, sanitizeAnnouncement } from '../../src/chat/Announcement';
import { setBudget } from '../../src/chat/budget';
import { inspectImage, planImages } from '../../src/chat/images';
import { Markdown } from '../../src/chat/Markdown';

// Headers only, as the checks read them; the engine is not asked to decode these.
const bytes = (...parts: (number[] | string)[]) =>
  parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];
const le32 = (n: number) => [...le16(n & 0xffff), ...le16(n >>> 16)];
const chunk = (type: string, data: number[]) => bytes(be32(data.length), type, data, [0, 0, 0, 0]);

const png = (w: number, h: number, ...more: number[][]) =>
  bytes([0x89], 'PNG\r\n\x1a\n', chunk('IHDR', [...be32(w), ...be32(h), 8, 6, 0, 0, 0]), ...more, chunk('IEND', []));
const fctl = (w: number, h: number) => chunk('fcTL', [...be32(0), ...be32(w), ...be32(h), ...new Array(14).fill(0)]);
const jpeg = (w: number, h: number, app = 0) =>
  bytes(
    [0xff, 0xd8],
    app ? [0xff, 0xe1, ...[(app + 2) >> 8, (app + 2) & 255], ...new Array(app).fill(7)] : [],
    [0xff, 0xc2, 0, 17, 8, h >> 8, h & 255, w >> 8, w & 255],
    new Array(12).fill(0),
  );
// JPEG segments as the decoder reads them: a marker, then a length that counts itself.
const seg = (marker: number, data: number[]) => [
  0xff,
  marker,
  (data.length + 2) >> 8,
  (data.length + 2) & 255,
  ...data,
];
const sof = (w: number, h: number, marker = 0xc0) =>
  seg(marker, [8, h >> 8, h & 255, w >> 8, w & 255, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
const jpegOf = (...parts: number[][]) => url('jpeg', bytes([0xff, 0xd8], ...parts, [0xff, 0xda]));
const gif = (w: number, h: number, frames: [number, number, number, number][] = [], control = false) =>
  bytes(
    'GIF89a',
    le16(w),
    le16(h),
    [0, 0, 0],
    // A comment extension, then each frame with one data block, after a graphic control block when asked.
    [0x21, 0xfe, 3, 1, 2, 3, 0],
    ...frames.map(([x, y, fw, fh]) => [
      ...(control ? [0x21, 0xf9, 4, 0, 1, 0, 0, 0] : []),
      ...[0x2c, ...le16(x), ...le16(y), ...le16(fw), ...le16(fh), 0, 2, 1, 0, 0],
    ]),
    [0x3b],
  );
const riff = (...chunks: number[][]) => {
  const body = bytes('WEBP', ...chunks);
  return bytes('RIFF', le32(body.length), body);
};
const webpChunk = (type: string, data: number[]) => bytes(type, le32(data.length), data, data.length & 1 ? [0] : []);
const vp8 = (w: number, h: number) => webpChunk('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(w), ...le16(h), 0, 0]);
const vp8l = (w: number, h: number) => {
  const bits = (w - 1) | ((h - 1) << 14);
  return webpChunk('VP8L', [0x2f, ...le32(bits >>> 0), 0, 0, 0]);
};
const vp8x = (w: number, h: number, frames: [number, number][] = []) =>
  riff(
    webpChunk('VP8X', [2, 0, 0, 0, ...le24(w - 1), ...le24(h - 1)]),
    ...frames.map(([fw, fh]) =>
      webpChunk('ANMF', [...le24(0), ...le24(0), ...le24(fw - 1), ...le24(fh - 1), 0, 0, 0, 0]),
    ),
  );

const b64 = (b: number[]) => {
  let s = '';
  for (let i = 0; i < b.length; i += 8192) s += String.fromCharCode(...b.slice(i, i + 8192));
  return btoa(s);
};
const url = (type: string, b: number[]) => `data:image/${type};base64,${b64(b)}`;

// The 6-level nested <use> picture: each level draws the one below ten times.
function nestedSvg(): string {
  let defs = '<path id="l0" d="M0 0h1v1z"/>';
  for (let i = 1; i <= 6; i++)
    defs += `<g id="l${i}">${Array.from({ length: 10 }, () => `<use href="#l${i - 1}"/>`).join('')}</g>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="9000" height="9000"><defs>${defs}</defs><use href="#l6"/></svg>`;
}

describe('which data images are drawn', () => {
  it.each<[string, string, boolean | string]>([
    ['png', url('png', png(640, 480)), true],
    ['jpeg after a long APP segment', url('jpeg', jpeg(3840, 2160, 40_000)), true],
    ['gif', url('gif', gif(32, 32, [[0, 0, 32, 32]])), true],
    ['webp VP8', url('webp', riff(vp8(100, 50))), true],
    ['webp VP8L', url('webp', riff(vp8l(8192, 16))), true],
    ['webp VP8X', url('webp', vp8x(1000, 1000)), true],
    ['a jpeg called png is drawn as jpeg', url('png', jpeg(10, 10)), true],
    ['png 20000×20000', url('png', png(20000, 20000)), '图片过大（20000×20000）'],
    ['png wider than 8192', url('png', png(8193, 1)), '图片过大（8193×1）'],
    ['jpeg 9000×9000 past its APP segment', url('jpeg', jpeg(9000, 9000, 40_000)), '图片过大（9000×9000）'],
    [
      'gif whose frame is past its screen',
      url(
        'gif',
        gif(10, 10, [
          [0, 0, 10, 10],
          [9000, 0, 10, 10],
        ]),
      ),
      '图片过大（9010×10）',
    ],
    [
      'gif of many frames',
      url(
        'gif',
        gif(5000, 5000, [
          [0, 0, 5000, 5000],
          [0, 0, 5000, 5000],
          [0, 0, 5000, 5000],
        ]),
      ),
      '图片过大（5000×5000）',
    ],
    [
      'animated png of many frames',
      url('png', png(6000, 6000, bytes(chunk('acTL', [0, 0, 0, 3, 0, 0, 0, 0])), fctl(6000, 6000), fctl(6000, 6000))),
      '图片过大（6000×6000）',
    ],
    [
      'animated webp of many frames',
      url(
        'webp',
        vp8x(6000, 6000, [
          [6000, 6000],
          [6000, 6000],
        ]),
      ),
      '图片过大（6000×6000）',
    ],
    ['webp VP8X 20000×20000', url('webp', vp8x(20000, 20000)), '图片过大（20000×20000）'],
    ['svg', `data:image/svg+xml;base64,${btoa(nestedSvg())}`, 'SVG 图片不显示'],
    ['svg bytes called png', url('png', bytes(nestedSvg())), '无法读取图片尺寸'],
    ['png bytes called svg', url('svg+xml', png(10, 10)), 'SVG 图片不显示'],
    ['bmp', url('bmp', bytes('BM', new Array(60).fill(0))), '不显示 bmp 图片'],
    ['png cut before its size', url('png', png(10, 10).slice(0, 18)), '无法读取图片尺寸'],
    ['jpeg whose height comes after the scan', url('jpeg', jpeg(100, 0)), '无法读取图片尺寸'],
    ['padding inside the payload', `data:image/png;base64,iVBO=${b64(png(1, 1))}`, '无法识别的图片'],
  ])('%s', (_name, src, expected) => {
    const v = inspectImage(src);
    if (expected === true) {
      expect(v.draw).toBe(true);
      if (v.draw) expect(v.src).toMatch(/^data:image\/(png|jpeg|gif|webp);base64,/);
    } else {
      expect(v).toEqual({ draw: false, reason: expected });
    }
  });

  it('the images of one message draw against one pixel budget', () => {
    const half = url('png', png(8192, 4096));
    const small = url('png', png(10, 10));
    expect(planImages([half, small, half, small]).map((v) => v.draw || v.reason)).toEqual([
      true,
      true,
      '本条消息的图片过多',
      true,
    ]);
  });

  it('an answer shows a refused image as its label, its drawable ones as images', () => {
    const ok = url('png', png(2, 2));
    const text = `看图：\n\n![矢量](data:image/svg+xml;base64,${btoa(nestedSvg())})\n\n![大图](${url('png', png(20000, 20000))})\n\n![小图](${ok})`;
    render(<Markdown text={text} toast={() => {}} onImage={() => {}} />);
    expect([...document.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([ok]);
    expect(screen.getByText('🖼 矢量（SVG 图片不显示）')).toBeInTheDocument();
    expect(screen.getByText('🖼 大图（图片过大（20000×20000））')).toBeInTheDocument();
  });
});

describe('the images of one message are bounded in number, addresses and nodes', () => {
  afterEach(() => setBudget());
  // Distinct 1×1 GIFs, each a few dozen bytes: far inside any pixel budget.
  const dot = (i: number) => url('gif', [...gif(1, 1, [[0, 0, 1, 1]]), i & 255, i >> 8]);
  const dots = (n: number, between = '\n') => Array.from({ length: n }, (_, i) => `![点${i}](${dot(i)})`).join(between);
  const show = async (text: string) => {
    const r = render(<Markdown text={text} toast={() => {}} onImage={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const md = r.container.querySelector('.md')!;
    return {
      imgs: md.querySelectorAll('img').length,
      labels: [...md.querySelectorAll('.md-img-link')].map((l) => l.textContent),
      elements: md.querySelectorAll('*').length,
      plain: [...md.querySelectorAll(':scope > .md-plain')].pop()?.textContent ?? '',
      md,
    };
  };

  it.each<[string, string]>([
    ['distinct images', dots(300)],
    [
      'the same image repeated',
      Array(300)
        .fill(`![点](${dot(0)})`)
        .join('\n'),
    ],
    ['images with text between them', dots(300, '\n\n间隔\n\n')],
  ])('%s: a few dozen drawn, the rest named', async (_n, text) => {
    const v = await show(text);
    expect(v.imgs).toBe(32);
    expect(v.labels).toHaveLength(300 - 32);
    expect(v.labels[0]).toMatch(/（本条消息的图片过多）$/);
  });

  it('images count among the answer’s nodes: past them the rest of the message is its text', async () => {
    setBudget({ images: { drawn: 5 }, answer: { nodes: 400 } });
    const v = await show(dots(300, '\n\n间隔\n\n'));
    // Two nodes an image, one the text after it: 133 images placed, the rest one text.
    expect(v.imgs).toBe(5);
    expect(v.labels).toHaveLength(128);
    expect(v.elements).toBeLessThan(400 + 20);
    expect(v.plain.slice(0, 60)).toBe(`![点133](${dot(133)})`.slice(0, 60));
    expect(v.plain.endsWith(`![点299](${dot(299)})`)).toBe(true);
  });

  it('the nodes the images take are not the markdown’s', async () => {
    setBudget({ answer: { nodes: 100 } });
    const list = '- a\n'.repeat(20);
    const alone = await show(list);
    expect(alone.md.querySelectorAll('li')).toHaveLength(20);
    const after = await show(`${dots(40)}\n\n${list}`);
    expect(after.md.querySelectorAll('li')).toHaveLength(0);
    expect(after.md.textContent).toContain(list.trimEnd());
  });

  it('the addresses drawn in one message are bounded, one past all of them named too large', () => {
    // A 1×1 PNG padded with a chunk nobody reads: many bytes, one pixel.
    const padded = (n: number) => url('png', png(1, 1, chunk('tEXt', new Array(n).fill(65))));
    const size = padded(3000).length;
    setBudget({ images: { drawnChars: 2 * size + 200 } });
    const small = url('png', png(2, 2));
    expect(
      planImages([padded(3000), padded(3000), padded(3000), small, padded(9000)]).map((v) => v.draw || v.reason),
    ).toEqual([true, true, '本条消息的图片过多', true, '图片过大（1×1）']);
  });
});

describe('a JPEG is read as its decoder reads it', () => {
  const BIG = sof(23000, 23000);
  const FAKE = sof(1, 1);
  // A comment that holds a 1×1 frame header; the decoder never looks inside it.
  const planted = seg(0xfe, FAKE);
  it.each<[string, string, boolean | string]>([
    // The decoder passes over FF 00 and the stray bytes after it to the real
    // frame header; read as a length, they jump into the comment.
    ['a stuffed FF 00 after the start', jpegOf([0xff, 0x00, 0, 6 + BIG.length], BIG, planted), '无法读取图片尺寸'],
    [
      'a stuffed FF 00 after fill bytes',
      jpegOf([0xff, 0xff, 0x00, 0, BIG.length + 6], BIG, planted),
      '无法读取图片尺寸',
    ],
    [
      'a stuffed FF 00 between segments',
      jpegOf(seg(0xe0, [1, 2]), [0xff, 0x00, 0, BIG.length + 6], BIG, planted),
      '无法读取图片尺寸',
    ],
    ['stray bytes between segments', jpegOf(seg(0xe0, [1, 2]), [0x12, 0x34], BIG), '无法读取图片尺寸'],
    ['a reserved marker before the frame', jpegOf(seg(0x02, FAKE), BIG), '无法读取图片尺寸'],
    ['a JPG extension before the frame', jpegOf(seg(0xf0, FAKE), BIG), '无法读取图片尺寸'],
    ['a marker 0xC8 before the frame', jpegOf(seg(0xc8, FAKE), BIG), '无法读取图片尺寸'],
    ['a second start of image', jpegOf([0xff, 0xd8], FAKE), '无法读取图片尺寸'],
    ['the end of image before a frame', jpegOf([0xff, 0xd9], FAKE), '无法读取图片尺寸'],
    [
      'a segment longer than the data',
      url('jpeg', bytes([0xff, 0xd8], [0xff, 0xe1, 0xff, 0xf0, 1, 2, 3])),
      '无法读取图片尺寸',
    ],
    ['a frame header cut short', url('jpeg', bytes([0xff, 0xd8], BIG.slice(0, 8))), '无法读取图片尺寸'],
    ['a frame header shorter than its fields', jpegOf([0xff, 0xc0, 0, 6, 8, 0, 1, 0]), '无法读取图片尺寸'],
    // What the decoder reads is still read, to the real frame.
    [
      'fill bytes before each marker',
      jpegOf([0xff, 0xff, 0xff], seg(0xe1, [0, 0]), [0xff, 0xff], BIG),
      '图片过大（23000×23000）',
    ],
    [
      'restart and TEM markers before the frame',
      jpegOf([0xff, 0xd0, 0xff, 0xd7, 0xff, 0x01], BIG),
      '图片过大（23000×23000）',
    ],
    [
      'a frame header inside tables and comments',
      jpegOf(seg(0xc4, FAKE), seg(0xdb, FAKE), planted, BIG),
      '图片过大（23000×23000）',
    ],
    ['a progressive frame', jpegOf(sof(9000, 9000, 0xc2)), '图片过大（9000×9000）'],
    ['an arithmetic-coded frame', jpegOf(seg(0xcc, [0, 0]), sof(9000, 9000, 0xc9)), '图片过大（9000×9000）'],
    ['a small baseline frame after a restart interval', jpegOf(seg(0xdd, [0, 4]), sof(640, 480)), true],
  ])('%s', (_name, src, expected) => {
    const v = inspectImage(src);
    if (expected === true) expect(v).toMatchObject({ draw: true, width: 640, height: 480 });
    else expect(v).toEqual({ draw: false, reason: expected });
  });
});

describe('an animation costs its canvas for every frame', () => {
  // The shape that held a core: one full frame of a large canvas, then a thousand of 1×1.
  const N = 1000;
  const tiny = Array.from({ length: N }, () => [0, 0, 1, 1] as [number, number, number, number]);
  const apngFrames = (w: number, h: number, n: number, stated: number) =>
    png(
      w,
      h,
      chunk('acTL', [...be32(stated), 0, 0, 0, 0]),
      fctl(w, h),
      chunk('IDAT', [0, 0]),
      ...Array.from({ length: n }, () => bytes(fctl(1, 1), chunk('fdAT', [0, 0, 0, 0, 0]))),
    );
  it.each<[string, string, boolean | string]>([
    ['gif', url('gif', gif(8000, 8000, [[0, 0, 8000, 8000], ...tiny], true)), '图片过大（8000×8000）'],
    [
      'gif of frames without a graphic control block',
      url('gif', gif(8000, 8000, [[0, 0, 8000, 8000], ...tiny])),
      '图片过大（8000×8000）',
    ],
    ['animated png', url('png', apngFrames(8000, 8000, N, N + 1)), '图片过大（8000×8000）'],
    [
      'animated png stating fewer frames than it has',
      url('png', apngFrames(8000, 8000, N, 1)),
      '图片过大（8000×8000）',
    ],
    [
      'animated webp',
      url('webp', vp8x(8000, 8000, [[8000, 8000], ...tiny.map(() => [1, 1] as [number, number])])),
      '图片过大（8000×8000）',
    ],
    // Four frames of 4096² are the pixels of one 8192² still.
    ['gif of four 4096² frames', url('gif', gif(4096, 4096, Array(4).fill([0, 0, 1, 1]))), true],
    ['gif of five 4096² frames', url('gif', gif(4096, 4096, Array(5).fill([0, 0, 1, 1]))), '图片过大（4096×4096）'],
    ['animated png of 100 frames of 800²', url('png', apngFrames(800, 800, 99, 100)), true],
    ['animated webp of 50 frames of 1000²', url('webp', vp8x(1000, 1000, Array(50).fill([10, 10]))), true],
  ])('%s', (_name, src, expected) => {
    const v = inspectImage(src);
    if (expected === true) expect(v.draw).toBe(true);
    else expect(v).toEqual({ draw: false, reason: expected });
  });

  it('an animation spends the message’s budget once per frame', () => {
    const moving = url('gif', gif(2048, 2048, Array(8).fill([0, 0, 2048, 2048])));
    const still = url('png', png(4096, 4096));
    expect(planImages([moving, still, moving]).map((v) => v.draw || v.reason)).toEqual([
      true,
      true,
      '本条消息的图片过多',
    ]);
  });
});

describe('the images of an announcement', () => {
  const small = url('png', png(320, 200));
  const svg = `data:image/svg+xml;base64,${btoa(nestedSvg())}`;
  const shown = (html: string) => {
    const box = document.createElement('div');
    box.innerHTML = html;
    return {
      srcs: [...box.querySelectorAll('img')].map((i) => i.getAttribute('src')),
      labels: [...box.querySelectorAll('.md-img-link')].map((l) => l.textContent),
    };
  };

  it('draws only raster images whose stated size fits its own small budget, and names the rest', () => {
    const out = shown(
      sanitizeAnnouncement(
        `<p>新版本 <img src="${svg}" alt="示意"> <img src="${url('png', png(20000, 20000))}" alt="海报"></p>` +
          `<a href="https://example.invalid/"><img src="${url('png', bytes(nestedSvg()))}" alt="链接图"></a>` +
          `<img src="${small}" alt="小图"><img src="${url('jpeg', bytes([0xff, 0xd8, 0xff, 0x00, 0, 25], sof(23000, 23000), seg(0xfe, sof(1, 1))))}">` +
          // Within the answers' bound, past the announcement's.
          `<img src="${url('webp', vp8x(4096, 2048))}" alt="横幅">` +
          `<img src="${url('png', png(2048, 1024))}" alt="半幅"><img src="${url('png', png(2048, 1024))}" alt="又半幅">`,
      ),
    );
    expect(out.srcs).toEqual([small, url('png', png(2048, 1024))]);
    expect(out.labels).toEqual([
      '🖼 示意（SVG 图片不显示）',
      '🖼 海报（图片过大（20000×20000））',
      '🖼 链接图（无法读取图片尺寸）',
      '🖼 图片（无法读取图片尺寸）',
      '🖼 横幅（图片过大（4096×2048））',
      '🖼 又半幅（公告中的图片过多）',
    ]);
  });

  it('the opened dialog holds no image it has refused', () => {
    render(
      <AnnouncementBanner
        data={{
          enabled: true,
          id: 1,
          title: '公告',
          content: `<p>图：<img src="${svg}" alt="矢量"><img src="${small}" alt="小图"></p>`,
          link: null,
          external_link: null,
          level: 'info',
          category: null,
          start_date: null,
          end_date: null,
          updated_at: '2026-12-01',
        }}
      />,
    );
    fireEvent.click(screen.getByText('📢 公告'));
    const dialog = screen.getByRole('dialog');
    expect([...dialog.querySelectorAll('img')].map((i) => i.alt)).toEqual(['小图']);
    expect(within(dialog).getByText('🖼 矢量（SVG 图片不显示）')).toBeInTheDocument();
  });
});
