// A PDF of one page whose content is GIB GiB of blanks, deflated twice: a few
// dozen KiB on disk that the reader has to walk blank by blank.
//   node bench/documents_blank_pdf.mjs OUT GIB
import fs from 'node:fs';
import zlib from 'node:zlib';
const [out, gibArg] = process.argv.slice(2);
const total = Number(gibArg) * 2 ** 30;
const inner = zlib.createDeflate({ level: 1 });
const outer = zlib.createDeflate({ level: 9 });
const parts = [];
outer.on('data', (d) => parts.push(d));
inner.pipe(outer);
const chunk = Buffer.alloc(1 << 22, 0x20);
let sent = 0;
await new Promise((resolve) => {
  outer.on('end', resolve);
  const pump = () => {
    while (sent < total) {
      sent += chunk.length;
      if (!inner.write(chunk)) return inner.once('drain', pump);
    }
    inner.end(Buffer.from('\nBT /F1 12 Tf 72 720 Td (late) Tj ET\n'));
  };
  pump();
});
const stream = Buffer.concat(parts);
const objs = [
  '<< /Type /Catalog /Pages 2 0 R >>',
  '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
  '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
  null,
  '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
];
const bufs = [Buffer.from('%PDF-1.4\n')];
let len = bufs[0].length;
const offsets = [];
objs.forEach((o, i) => {
  offsets.push(len);
  const b =
    o === null
      ? Buffer.concat([
          Buffer.from(`${i + 1} 0 obj\n<< /Length ${stream.length} /Filter [/FlateDecode /FlateDecode] >>\nstream\n`),
          stream,
          Buffer.from('\nendstream\nendobj\n'),
        ])
      : Buffer.from(`${i + 1} 0 obj\n${o}\nendobj\n`);
  bufs.push(b);
  len += b.length;
});
let xref = `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
for (const o of offsets) xref += `${String(o).padStart(10, '0')} 00000 n \n`;
xref += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${len}\n%%EOF\n`;
bufs.push(Buffer.from(xref));
fs.writeFileSync(out, Buffer.concat(bufs));
