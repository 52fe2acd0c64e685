// What large request bodies cost the real program's gateway when the upstream
// reads nothing: a loopback upstream accepts connections and never reads from
// them, and callers each send a POST whose body is announced and sent whole
// (default 16 callers of 256 MiB, the largest body the gateway takes). It shows
// the program's RSS before, its peak RSS (sampled, and the kernel's high-water
// mark) and what each caller got: an answer's status, or "waiting" for one
// whose body went in and whose exchange still waits on the upstream.
// Loopback only; prints figures and never fails a test.
// With "chunked" the bodies go in chunks of 1 MiB, with no length announced.
// Usage: node bench/gateway-bodies.mjs [callers] [MiB per body] [seconds to wait] [length|chunked]
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { App, freePort } = await import(path.join(here, '..', 'tests', 'e2e', 'harness.mjs'));
const { rss } = await import(path.join(here, '..', 'tests', 'e2e', 'procs.mjs'));

const [callersArg = '16', mibArg = '256', waitArg = '60', framing = 'length'] = process.argv.slice(2);
const chunked = framing === 'chunked';
const callers = Number(callersArg);
const bodyBytes = Number(mibArg) * 1024 * 1024;
const MiB = 1024 * 1024;

// Held, never read: what the gateway sends it stays in the socket buffers.
const held = [];
const upstream = net.createServer((sock) => {
  sock.on('error', () => {});
  sock.pause();
  held.push(sock);
});
await new Promise((r) => upstream.listen(0, '127.0.0.1', r));

const app = await new App().start();
const pid = app.proc.pid;
const gwPort = await freePort();
await app.invoke('start_local_gateway', {
  upstreamBaseUrl: `http://127.0.0.1:${upstream.address().port}/v1`,
  apiKey: 'sk-bodies',
  port: gwPort,
});
const hwm = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
console.log(`program pid ${pid} (${process.env.TARNWICK_BIN || 'build/src/main/tarnwick'}); ` +
  `${callers} callers of ${mibArg} MiB bodies${chunked ? ' in chunks' : ''} to an upstream that reads nothing`);

const piece = chunked
  ? Buffer.concat([Buffer.from(`${MiB.toString(16)}\r\n`), Buffer.alloc(MiB, 'b'), Buffer.from('\r\n')])
  : Buffer.alloc(MiB, 'b');
// One caller: the head, then, 100 ms later, the body a piece at a time as the
// socket takes it. Settles with the answer's status once one comes, with "waiting" once the
// whole body went in, or with the error that ended the connection.
function caller() {
  return new Promise((resolve) => {
    const s = net.connect(gwPort, '127.0.0.1');
    let got = '';
    let sent = 0;
    let settled = false;
    const settle = (what) => {
      if (!settled) {
        settled = true;
        resolve({ what, sock: s });
      }
    };
    s.on('data', (d) => {
      got += d.toString('latin1');
      const m = /^HTTP\/1\.1 (\d+)/.exec(got);
      if (m && got.includes('\r\n\r\n')) settle(m[1]);
    });
    s.on('error', (e) => settle(got ? got.slice(9, 12) : `error ${e.code || e.message}`));
    s.on('close', () => settle(got ? got.slice(9, 12) : 'closed'));
    s.on('connect', () => {
      s.write(`POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:${gwPort}\r\n` +
        `Content-Type: application/json\r\n` +
        (chunked ? 'Transfer-Encoding: chunked\r\n\r\n' : `Content-Length: ${bodyBytes}\r\n\r\n`));
      const pump = () => {
        while (sent < bodyBytes && !settled) {
          if (chunked) {
            sent += MiB;
            const last = sent >= bodyBytes;
            if (!s.write(last ? Buffer.concat([piece, Buffer.from('0\r\n\r\n')]) : piece)) return s.once('drain', pump);
            continue;
          }
          const n = Math.min(piece.length, bodyBytes - sent);
          sent += n;
          if (!s.write(n === piece.length ? piece : piece.subarray(0, n))) return s.once('drain', pump);
        }
        // All of it is in the gateway's socket, or past it: the gateway reads a
        // body whole before it sends anything on.
        if (sent >= bodyBytes) setTimeout(() => settle('waiting'), 2000);
      };
      // A refusal at the head comes before the body, as a caller that looks
      // for an answer between its head and its body would see it.
      setTimeout(pump, 100);
    });
  });
}

const before = rss(pid);
let peak = before;
const sampler = setInterval(() => (peak = Math.max(peak, rss(pid))), 20);
const t0 = performance.now();
const deadline = new Promise((r) => setTimeout(() => r('timeout'), Number(waitArg) * 1000));
const outcomes = await Promise.all(
  Array.from({ length: callers }, () => Promise.race([caller(), deadline.then((what) => ({ what }))]))
);
// What the gateway still holds once every caller has settled.
await new Promise((r) => setTimeout(r, 1000));
clearInterval(sampler);
peak = Math.max(peak, rss(pid));
const settledRss = rss(pid);
const counts = {};
for (const o of outcomes) counts[o.what] = (counts[o.what] || 0) + 1;
console.log(`after ${((performance.now() - t0) / 1000).toFixed(1)} s: RSS before ${(before / MiB).toFixed(0)} MiB, ` +
  `peak ${(peak / MiB).toFixed(0)} MiB (+${((peak - before) / MiB).toFixed(0)} MiB), ` +
  `high-water mark ${(hwm() / MiB).toFixed(0)} MiB, held once all settled ${(settledRss / MiB).toFixed(0)} MiB; ` +
  `callers ${JSON.stringify(counts)}; upstream connections ${held.length}`);

for (const o of outcomes) if (o.sock) o.sock.destroy();
await new Promise((r) => setTimeout(r, 1000));
console.log(`1 s after the callers left: RSS ${(rss(pid) / MiB).toFixed(0)} MiB`);
for (const s of held) s.destroy();
await app.stop();
upstream.close();
