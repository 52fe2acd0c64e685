// Messages whose pictures or text cost the page's renderer far more than
// their length: used by the media spec and by bench/chat_media.mjs.
import zlib from 'node:zlib';

// An SVG of six levels, each drawing the level below eleven times over: 11^6
// shapes from under 3 KB of answer.
export function nestedUseSvg(levels = 6, fanout = 11) {
  let defs = '<rect id="l0" width="9" height="9" fill="#c33"/>';
  for (let i = 1; i <= levels; i++) {
    let uses = '';
    for (let k = 0; k < fanout; k++) uses += `<use href="#l${i - 1}" x="${k}"/>`;
    defs += `<g id="l${i}">${uses}</g>`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" width="4000" height="4000"><defs>${defs}</defs><use href="#l${levels}"/></svg>`;
}

export function svgAnswer() {
  const b64 = Buffer.from(nestedUseSvg()).toString('base64');
  return `这是示意图：\n\n![示意图](data:image/svg+xml;base64,${b64})\n\n图后的 **说明**。`;
}

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A real greyscale PNG of `width`×`height` zero pixels: 20000×20000 deflates
// to about 390 KB. The rows are deflated one at a time, never held whole.
export function zeroPng(width, height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // depth
  ihdr[9] = 0; // greyscale
  const deflate = zlib.createDeflate({ level: 9 });
  const parts = [];
  deflate.on('data', (d) => parts.push(d));
  const row = Buffer.alloc(width + 1);
  return new Promise((resolve, reject) => {
    deflate.on('error', reject);
    deflate.on('end', () => {
      const idat = Buffer.concat(parts);
      resolve(
        Buffer.concat([
          Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
          pngChunk('IHDR', ihdr),
          pngChunk('IDAT', idat),
          pngChunk('IEND', Buffer.alloc(0)),
        ]),
      );
    });
    let y = 0;
    const write = () => {
      while (y < height) {
        y += 1;
        if (!deflate.write(row)) return deflate.once('drain', write);
      }
      deflate.end();
    };
    write();
  });
}

export const dataUrl = (type, buf) => `data:image/${type};base64,${buf.toString('base64')}`;

// One line of 10 MiB (or `mib`) of words, no line end in it.
export const longLine = (mib = 10) => 'lorem ipsum '.repeat(Math.ceil((mib * 2 ** 20) / 12)).slice(0, mib * 2 ** 20);

export const shortLines = (n = 2_000_000) => 'ab\n'.repeat(n);

// A real greyscale baseline JPEG of `width`×`height` grey pixels whose one
// Huffman code of each table is a single 0 bit, so each 8×8 block is two bits:
// 23000×23000 is about 2 MB. A stuffed FF 00 after its start is passed over by
// the decoder, with the two bytes after it, to the real frame header; read as
// a marker with a length, the same bytes jump into the comment that follows,
// which holds a frame header of 1×1.
export function steeredJpeg(width, height) {
  const seg = (marker, data) => Buffer.from([0xff, marker, (data.length + 2) >> 8, (data.length + 2) & 255, ...data]);
  const sof = (w, h) => seg(0xc0, [8, h >> 8, h & 255, w >> 8, w & 255, 1, 1, 0x11, 0]);
  const real = sof(width, height);
  const lead = Buffer.from([0xff, 0xd8, 0xff, 0x00, 0, real.length + 6]);
  const table = (cls) => seg(0xc4, [cls, 1, ...new Array(15).fill(0), 0]);
  const blocks = Math.ceil(width / 8) * Math.ceil(height / 8);
  const bits = blocks * 2;
  const scan = Buffer.alloc(Math.ceil(bits / 8));
  if (bits % 8) scan[scan.length - 1] = 0xff >> (bits % 8);
  return Buffer.concat([
    lead,
    real,
    seg(0xfe, [...sof(1, 1)]),
    seg(0xdb, [0, ...new Array(64).fill(1)]),
    table(0x00),
    table(0x10),
    seg(0xda, [1, 1, 0, 0, 63, 0]),
    scan,
    Buffer.from([0xff, 0xd9]),
  ]);
}

// The LZW codes of a GIF frame's colour indices `at(i)`, `n` of them, packed
// least significant bit first into sub-blocks, as the format has them.
function gifLzw(n, at) {
  const min = 2;
  const clear = 1 << min;
  const end = clear + 1;
  const dict = new Int32Array(4096 * 4).fill(-1);
  const bytes = [];
  let acc = 0;
  let accBits = 0;
  let width = min + 1;
  let next = end + 1;
  const put = (code) => {
    acc |= code << accBits;
    accBits += width;
    while (accBits >= 8) {
      bytes.push(acc & 255);
      acc >>>= 8;
      accBits -= 8;
    }
  };
  // The decoder adds each entry a code later than the encoder, so it widens
  // its codes once the encoder's next entry has passed the width.
  const widen = () => {
    if (next > 1 << width && width < 12) width += 1;
  };
  put(clear);
  let prefix = at(0);
  for (let i = 1; i < n; i++) {
    const k = at(i);
    const known = dict[prefix * 4 + k];
    if (known >= 0) {
      prefix = known;
      continue;
    }
    widen();
    put(prefix);
    if (next < 4096) dict[prefix * 4 + k] = next++;
    else {
      put(clear);
      dict.fill(-1);
      next = end + 1;
      width = min + 1;
    }
    prefix = k;
  }
  widen();
  put(prefix);
  next += 1;
  widen();
  put(end);
  if (accBits > 0) bytes.push(acc & 255);
  const out = [min];
  for (let i = 0; i < bytes.length; i += 255) {
    const piece = bytes.slice(i, i + 255);
    out.push(piece.length, ...piece);
  }
  out.push(0);
  return out;
}

// A looping GIF of a `side`×`side` canvas: one full frame, then `tiny` frames
// of 1×1, each 20 ms, every one decoded onto the whole canvas in turn.
export function busyGif(side, tiny) {
  const le16 = (v) => [v & 255, v >> 8];
  const control = [0x21, 0xf9, 4, 0, 2, 0, 0, 0];
  const frame = (w, h, colour) => [...control, 0x2c, 0, 0, 0, 0, ...le16(w), ...le16(h), 0, ...gifLzw(w * h, () => colour)];
  const small = frame(1, 1, 1);
  const parts = [
    Buffer.from('GIF89a'),
    Buffer.from([...le16(side), ...le16(side), 0x80, 0, 0, 0x20, 0x60, 0xa0, 0xe0, 0x40, 0x20]),
    Buffer.from([0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0]),
    Buffer.from(frame(side, side, 0)),
  ];
  for (let i = 0; i < tiny; i++) parts.push(Buffer.from(small));
  parts.push(Buffer.from([0x3b]));
  return Buffer.concat(parts);
}

// `n` distinct 1×1 GIFs, one a line, each told apart by its palette: 100,000
// of them are some 7.5 MB of answer and almost no pixels.
export function tinyGifs(n) {
  const lines = [];
  for (let i = 0; i < n; i++) {
    const palette = Buffer.alloc(6);
    palette.writeUIntLE(i, 0, 6);
    const gif = Buffer.concat([
      Buffer.from('GIF89a', 'latin1'),
      Buffer.from([1, 0, 1, 0, 0x80, 0, 0]),
      palette,
      Buffer.from([0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b]),
    ]);
    lines.push(`![](${dataUrl('gif', gif)})`);
  }
  return lines.join('\n');
}
