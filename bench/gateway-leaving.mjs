// The real program's gateway with callers that leave while their upstream
// drips, and with many large answers at once. A loopback upstream answers
// /drip with a head and then one chunk a second for as long as its connection
// stays, /big with an answer of the given size, anything else at once.
//   1. The program gets a descriptor limit (default 256, so a cap of 64
//      connections) before its gateway starts. Callers ask /drip in waves and
//      close 2 s later, more of them than the cap; 5 s after the last close it
//      shows the upstream connections still open, what a fresh caller gets and
//      what local_gateway_status says.
//   2. Callers ask /big all at once and read their answers; it shows the
//      program's peak RSS above the level before, and the answers' statuses.
// Loopback only; prints figures and never fails a test.
// Usage: node bench/gateway-leaving.mjs [leaving callers] [descriptor limit]
//          [large callers] [MiB per large answer]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { App, freePort } = await import(path.join(here, '..', 'tests', 'e2e', 'harness.mjs'));

const [leavingArg = '80', fdLimitArg = '256', bigArg = '32', mibArg = '63'] = process.argv.slice(2);
const leaving = Number(leavingArg);
const bigCallers = Number(bigArg);
const bigBytes = Number(mibArg) * 1024 * 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const up = { open: 0, drips: 0 };
const piece = Buffer.alloc(1024 * 1024, 'x');
const upstream = net.createServer((sock) => {
  up.open++;
  let timer = null;
  sock.on('error', () => {});
  sock.on('close', () => {
    up.open--;
    if (timer) clearInterval(timer);
  });
  let head = '';
  sock.on('data', (d) => {
    if (head.includes('\r\n\r\n')) return;
    head += d.toString('latin1');
    if (!head.includes('\r\n\r\n')) return;
    const target = head.split(' ')[1] || '';
    if (target.endsWith('/drip')) {
      up.drips++;
      sock.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
      timer = setInterval(() => sock.write('5\r\ndrip\n\r\n'), 1000);
    } else if (target.endsWith('/big')) {
      sock.write(`HTTP/1.1 200 OK\r\nContent-Length: ${bigBytes}\r\nConnection: close\r\n\r\n`);
      let left = bigBytes;
      const pump = () => {
        while (left > 0 && !sock.destroyed) {
          const n = Math.min(left, piece.length);
          left -= n;
          if (!sock.write(n === piece.length ? piece : piece.subarray(0, n))) return sock.once('drain', pump);
        }
        sock.end();
      };
      pump();
    } else {
      sock.end('HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{"ok":true}');
    }
  });
});
await new Promise((r) => upstream.listen(0, '127.0.0.1', r));
const upPort = upstream.address().port;

const app = await new App().start();
const pid = app.proc.pid;
execFileSync('prlimit', ['--pid', String(pid), `--nofile=${fdLimitArg}:${fdLimitArg}`]);
const gwPort = await freePort();
await app.invoke('start_local_gateway', {
  upstreamBaseUrl: `http://127.0.0.1:${upPort}/v1`,
  apiKey: 'sk-leaving',
  port: gwPort,
});
console.log(`program pid ${pid} (${process.env.TARNWICK_BIN || 'build/src/main/tarnwick'}), descriptor limit ${fdLimitArg}`);

function fresh() {
  return new Promise((resolve) => {
    const req = http.get(
      { host: '127.0.0.1', port: gwPort, path: '/fresh', agent: false, timeout: 10000 },
      (res) => {
        res.resume();
        res.on('end', () => resolve(`${res.statusCode}`));
      }
    );
    req.on('timeout', () => req.destroy(new Error('no answer in 10 s')));
    req.on('error', (e) => resolve(`error ${e.code || e.message}`));
  });
}

// 1. Callers that leave, in waves of 20.
{
  const t0 = performance.now();
  let refusedAtOnce = 0;
  for (let wave = 0; wave * 20 < leaving; wave++) {
    const n = Math.min(20, leaving - wave * 20);
    await Promise.all(
      Array.from({ length: n }, () => new Promise((resolve) => {
        const s = net.connect(gwPort, '127.0.0.1', () => {
          s.write(`GET /drip HTTP/1.1\r\nHost: 127.0.0.1:${gwPort}\r\n\r\n`);
          setTimeout(() => {
            s.destroy();
            resolve();
          }, 2000);
        });
        s.on('error', () => {
          refusedAtOnce++;
          resolve();
        });
      }))
    );
  }
  await sleep(5000);
  const openAfter5 = up.open;
  const status = await app.invoke('local_gateway_status');
  const answers = [];
  for (let i = 0; i < 3; i++) answers.push(await fresh());
  console.log(`${leaving} callers asked /drip and left after 2 s (${((performance.now() - t0) / 1000).toFixed(1)} s, ` +
    `${refusedAtOnce} of them reset by the gateway); 5 s after the last: upstream saw ${up.drips}, ` +
    `still open ${openAfter5}; fresh callers got ${answers.join(', ')}; status running=${status.running}`);
}

// 2. Large answers at once.
{
  const rssKb = () => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
  const before = rssKb();
  let peak = before;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rssKb());
  }, 20);
  const t0 = performance.now();
  const statuses = await Promise.all(
    Array.from({ length: bigCallers }, () => new Promise((resolve) => {
      const req = http.get({ host: '127.0.0.1', port: gwPort, path: '/big', agent: false }, (res) => {
        let got = 0;
        res.on('data', (d) => (got += d.length));
        res.on('end', () => resolve(res.statusCode === 200 && got !== bigBytes ? `200 short (${got})` : `${res.statusCode}`));
      });
      req.on('error', (e) => resolve(`error ${e.code || e.message}`));
    }))
  );
  clearInterval(sampler);
  peak = Math.max(peak, rssKb());
  const counts = {};
  for (const s of statuses) counts[s] = (counts[s] || 0) + 1;
  console.log(`${bigCallers} callers of ${mibArg} MiB answers at once (${((performance.now() - t0) / 1000).toFixed(1)} s): ` +
    `RSS before ${(before / 1024).toFixed(0)} MiB, peak ${(peak / 1024).toFixed(0)} MiB ` +
    `(+${((peak - before) / 1024).toFixed(0)} MiB); answers ${JSON.stringify(counts)}`);
}

await app.stop();
upstream.close();
