// Which data images of a message the page may draw. A picture costs the
// renderer its decoded size, not its length: a few hundred KB of PNG can state
// 20000×20000 pixels, and an SVG can nest references until its drawing takes
// gigabytes. Only raster images whose own header states a bounded size are
// drawn, and the pixels of one message add up against one budget.
import { budget } from './budget';

export type ImageFormat = 'png' | 'jpeg' | 'gif' | 'webp';

export type ImageVerdict =
  { draw: true; src: string; width: number; height: number; pixels: number } | { draw: false; reason: string };

// The header is read from the base64 text a piece at a time: a 20 MB data URL
// is not decoded whole to find the size in its first bytes.
const PIECE = 3 * 4096;

class Bytes {
  private start = -1;
  private piece = '';
  readonly length: number;
  constructor(private readonly b64: string) {
    const pad = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0;
    this.length = Math.floor((b64.length * 3) / 4) - pad;
  }
  /** The byte at `i`, or -1 past the end. */
  at(i: number): number {
    if (i < 0 || i >= this.length) return -1;
    if (i < this.start || i >= this.start + this.piece.length) {
      this.start = i - (i % PIECE);
      const from = (this.start / 3) * 4;
      this.piece = atob(this.b64.slice(from, from + (PIECE / 3) * 4));
    }
    return this.piece.charCodeAt(i - this.start);
  }
  be16(i: number) {
    return (this.at(i) << 8) | this.at(i + 1);
  }
  le16(i: number) {
    return this.at(i) | (this.at(i + 1) << 8);
  }
  le24(i: number) {
    return this.at(i) | (this.at(i + 1) << 8) | (this.at(i + 2) << 16);
  }
  be32(i: number) {
    return this.be16(i) * 65536 + this.be16(i + 2);
  }
  le32(i: number) {
    return this.le16(i) + this.le16(i + 2) * 65536;
  }
  ascii(i: number, n: number) {
    let s = '';
    for (let k = 0; k < n; k++) s += String.fromCharCode(Math.max(this.at(i + k), 0));
    return s;
  }
  has(i: number, n: number) {
    return i >= 0 && i + n <= this.length;
  }
}

/**
 * The canvas an image states and the pixels its decoding costs. Null when the
 * bytes are not an image of the format, or their header is cut short.
 */
interface Stated {
  width: number;
  height: number;
  pixels: number;
}

/**
 * An image of `frames` frames costs its canvas for each: the decoder draws
 * every frame, however small its own area, onto a canvas of the whole size.
 * A frame stated larger than the canvas costs its own area.
 */
function canvas(width: number, height: number, frames: number, framePixels: number): Stated {
  return { width, height, pixels: Math.max(width * height * Math.max(frames, 1), framePixels) };
}

function png(b: Bytes): Stated | null {
  if (b.ascii(12, 4) !== 'IHDR' || !b.has(16, 8)) return null;
  const width = b.be32(16);
  const height = b.be32(20);
  // An animation is announced by acTL before the image data, with a count of
  // frames, and each frame has its fcTL, most of them after the image data:
  // the whole file is walked, and the larger of the two counts taken.
  let frames = 0;
  let fcTL = 0;
  let framePixels = 0;
  let animated = false;
  for (let at = 8; b.has(at, 8);) {
    const len = b.be32(at);
    const type = b.ascii(at + 4, 4);
    if (type === 'acTL') {
      animated = true;
      if (b.has(at + 8, 4)) frames = Math.max(frames, b.be32(at + 8));
    } else if (type === 'fcTL') {
      fcTL += 1;
      if (b.has(at + 8, 12)) framePixels += b.be32(at + 12) * b.be32(at + 16);
    } else if (type === 'IEND' || (type === 'IDAT' && !animated)) break;
    at += 12 + len;
  }
  return canvas(width, height, Math.max(frames, fcTL), framePixels);
}

// Frame headers (SOFn); C4, C8 and CC are not.
const SOF = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);
// The segments with a length that the decoder reads before a frame header:
// tables (DHT, DAC, DQT), the restart interval, DNL, APPn and comments.
const BEFORE_FRAME = new Set([0xc4, 0xcc, 0xdb, 0xdc, 0xdd, 0xfe, ...Array.from({ length: 16 }, (_, i) => 0xe0 + i)]);

function jpeg(b: Bytes): Stated | null {
  // Walked marker by marker to the first frame header, as the decoder walks.
  // The decoder passes over what is not a marker where one is due (a stuffed
  // FF 00, any other byte) to the next marker it finds, where a walk by
  // lengths lands elsewhere: a header planted in a comment is then read in
  // place of the real one. So anything but a marker it reads without error
  // is not understood here, and not drawn.
  for (let at = 2; ;) {
    if (b.at(at) !== 0xff) return null;
    // Fill bytes: any number of FF before the marker's own byte.
    while (b.at(at) === 0xff) at += 1;
    const marker = b.at(at);
    at += 1;
    // RSTn and TEM stand alone; a second SOI is an error to the decoder.
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
    const frame = SOF.has(marker);
    if (!frame && !BEFORE_FRAME.has(marker)) return null;
    if (!b.has(at, 2)) return null;
    const len = b.be16(at);
    if (len < 2 || !b.has(at, len)) return null;
    if (frame) {
      // Length, precision, height, width, component count.
      if (len < 8) return null;
      const height = b.be16(at + 3);
      const width = b.be16(at + 5);
      // A height of 0 is stated later, after the scan: unknown here.
      if (height === 0 || width === 0) return null;
      return canvas(width, height, 1, 0);
    }
    at += len;
  }
}

function gif(b: Bytes): Stated | null {
  if (!b.has(6, 7)) return null;
  let width = b.le16(6);
  let height = b.le16(8);
  const flags = b.at(10);
  let at = 13 + (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  let frames = 0;
  let framePixels = 0;
  const skipBlocks = () => {
    for (;;) {
      const n = b.at(at);
      if (n <= 0) {
        at += 1;
        return n === 0;
      }
      at += 1 + n;
    }
  };
  // Every frame is walked, with a graphic control block or without: a frame
  // past the logical screen widens the canvas, and each costs the canvas.
  for (;;) {
    const tag = b.at(at);
    if (tag === 0x3b || tag === -1) break;
    if (tag === 0x21) {
      at += 2;
      if (!skipBlocks()) break;
    } else if (tag === 0x2c) {
      if (!b.has(at, 10)) break;
      const right = b.le16(at + 1) + b.le16(at + 5);
      const bottom = b.le16(at + 3) + b.le16(at + 7);
      frames += 1;
      framePixels += b.le16(at + 5) * b.le16(at + 7);
      width = Math.max(width, right);
      height = Math.max(height, bottom);
      const local = b.at(at + 9);
      at += 10 + (local & 0x80 ? 3 << ((local & 7) + 1) : 0) + 1;
      if (!skipBlocks()) break;
    } else {
      break;
    }
  }
  return canvas(width, height, frames, framePixels);
}

function webp(b: Bytes): Stated | null {
  if (b.ascii(8, 4) !== 'WEBP') return null;
  const kind = b.ascii(12, 4);
  const data = 20;
  if (kind === 'VP8 ') {
    if (b.at(data + 3) !== 0x9d || b.at(data + 4) !== 0x01 || b.at(data + 5) !== 0x2a) return null;
    const width = b.le16(data + 6) & 0x3fff;
    const height = b.le16(data + 8) & 0x3fff;
    return canvas(width, height, 1, 0);
  }
  if (kind === 'VP8L') {
    if (b.at(data) !== 0x2f || !b.has(data + 1, 4)) return null;
    const bits = b.le32(data + 1);
    const width = (bits & 0x3fff) + 1;
    const height = ((bits >>> 14) & 0x3fff) + 1;
    return canvas(width, height, 1, 0);
  }
  if (kind === 'VP8X') {
    if (!b.has(data + 4, 6)) return null;
    const width = b.le24(data + 4) + 1;
    const height = b.le24(data + 7) + 1;
    // The frames of an animation, one ANMF chunk each, decoded in turn.
    let frames = 0;
    let framePixels = 0;
    for (let at = 12; b.has(at, 8);) {
      const len = b.le32(at + 4);
      if (b.ascii(at, 4) === 'ANMF') {
        frames += 1;
        if (b.has(at + 8, 12)) framePixels += (b.le24(at + 14) + 1) * (b.le24(at + 17) + 1);
      }
      at += 8 + len + (len & 1);
    }
    return canvas(width, height, frames, framePixels);
  }
  return null;
}

/** The format the bytes begin with, whatever the data URL calls them. */
function sniff(b: Bytes): ImageFormat | null {
  if (b.ascii(0, 8) === '\x89PNG\r\n\x1a\n') return 'png';
  if (b.at(0) === 0xff && b.at(1) === 0xd8 && b.at(2) === 0xff) return 'jpeg';
  const head = b.ascii(0, 6);
  if (head === 'GIF87a' || head === 'GIF89a') return 'gif';
  if (b.ascii(0, 4) === 'RIFF' && b.ascii(8, 4) === 'WEBP') return 'webp';
  return null;
}

const READERS: Record<ImageFormat, (b: Bytes) => Stated | null> = { png, jpeg, gif, webp };
const DRAWN_TYPES = new Set(['png', 'jpeg', 'jpg', 'gif', 'webp']);
const DATA_URL = /^data:image\/([A-Za-z0-9.+-]+);base64,([A-Za-z0-9+/]*={0,2})$/i;

/** Whether one data image may be drawn on its own, and as what. */
export function inspectImage(src: string): ImageVerdict {
  const m = DATA_URL.exec(src);
  if (!m) return { draw: false, reason: '无法识别的图片' };
  const declared = m[1].toLowerCase();
  if (declared.startsWith('svg')) return { draw: false, reason: 'SVG 图片不显示' };
  if (!DRAWN_TYPES.has(declared)) return { draw: false, reason: `不显示 ${declared} 图片` };
  let format: ImageFormat | null;
  let stated: Stated | null;
  try {
    const b = new Bytes(m[2]);
    format = sniff(b);
    stated = format ? READERS[format](b) : null;
  } catch {
    // atob refuses a payload with padding inside it.
    format = null;
    stated = null;
  }
  if (!format || !stated || stated.width <= 0 || stated.height <= 0) return { draw: false, reason: '无法读取图片尺寸' };
  const { width, height, pixels } = stated;
  const bound = budget().images;
  if (width > bound.side || height > bound.side || pixels > bound.pixels)
    return { draw: false, reason: `图片过大（${width}×${height}）` };
  // Drawn as the format its bytes are, so the engine never picks another decoder by the name.
  return { draw: true, src: `data:image/${format};base64,${m[2]}`, width, height, pixels };
}

const seen = new Map<string, ImageVerdict>();
let seenChars = 0;

function inspectCached(src: string): ImageVerdict {
  let v = seen.get(src);
  if (!v) {
    v = inspectImage(src);
    // A streamed answer is drawn again at every token; its images are read once.
    seen.set(src, v);
    seenChars += src.length;
    const { cacheEntries, cacheChars } = budget().images;
    while (seen.size > cacheEntries || (seenChars > cacheChars && seen.size > 1)) {
      const oldest = seen.keys().next().value as string;
      seen.delete(oldest);
      seenChars -= oldest.length;
    }
  }
  return v;
}

/**
 * What one place that draws images may draw: pixels, and (unbounded when not
 * given) how many images and how many characters of their addresses; and
 * what a picture past it is told.
 */
export interface ImageBudget {
  pixels: number;
  count?: number;
  chars?: number;
  tooMany: string;
}

function messageImages(): ImageBudget {
  const { pixels, drawn, drawnChars } = budget().images;
  return { pixels, count: drawn, chars: drawnChars, tooMany: '本条消息的图片过多' };
}

/** The images of one message (or of `place`) in order: each drawn while the budget lasts. */
export function planImages(srcs: string[], place: ImageBudget = messageImages()): ImageVerdict[] {
  let left = place.pixels;
  let count = place.count ?? Infinity;
  const chars = place.chars ?? Infinity;
  let charsLeft = chars;
  return srcs.map((src) => {
    // Past the count an image is not even read: a message of a hundred thousand costs their labels alone.
    if (count <= 0) return { draw: false, reason: place.tooMany };
    const v = inspectCached(src);
    if (!v.draw) return v;
    if (v.pixels > place.pixels || v.src.length > chars)
      return { draw: false, reason: `图片过大（${v.width}×${v.height}）` };
    if (v.pixels > left || v.src.length > charsLeft) return { draw: false, reason: place.tooMany };
    left -= v.pixels;
    charsLeft -= v.src.length;
    count -= 1;
    return v;
  });
}
