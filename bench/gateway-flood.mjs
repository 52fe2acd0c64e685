// The real program while its gateway is flooded: half-sent request heads of
// about 1 MiB each, then thousands of connections that send nothing. During
// and after each flood it shows the program's own RSS and open descriptors
// (the process that runs the gateway, the store and the web engine's browser
// side; not the renderer) and times a file, a store and a terminal command, a
// request through the gateway and the page itself. It also sends one request
// as another account (uid 65534, through setpriv, when run as root) and shows
// what that caller got and whether the upstream saw it. A fourth argument
// gives the program that descriptor limit (soft and hard) before its gateway
// starts. Loopback only; prints figures and never fails a test.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { App, freePort } = await import(path.join(here, '..', 'tests', 'e2e', 'harness.mjs'));

const [headsArg = '300', idleArg = '8400', headWaitArg = '90', fdLimitArg = ''] = process.argv.slice(2);
const heads = Number(headsArg);
const idle = Number(idleArg);
const headWaitS = Number(headWaitArg);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const upstreamHits = { n: 0 };
const upstream = http.createServer((req, res) => {
  upstreamHits.n++;
  req.resume();
  req.on('end', () => res.end('{"ok":true}'));
});
await new Promise((r) => upstream.listen(0, '127.0.0.1', r));
const upPort = upstream.address().port;

// A terminal is opened for a tool, which must be on PATH: a stand-in does.
const binDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-flood-bin-'));
fs.writeFileSync(path.join(binDir, 'claude'), '#!/bin/sh\nexec sleep 60\n', { mode: 0o755 });
const app = await new App({ env: { PATH: `${binDir}:${process.env.PATH}` } }).start();
const pid = app.proc.pid;
// A machine whose hard descriptor limit is lower, set before the gateway
// starts (it takes its cap from the limit then).
if (fdLimitArg) execFileSync('prlimit', ['--pid', String(pid), `--nofile=${fdLimitArg}:${fdLimitArg}`]);
const gwPort = await freePort();
await app.invoke('start_local_gateway', {
  upstreamBaseUrl: `http://127.0.0.1:${upPort}/v1`,
  apiKey: 'sk-flood',
  port: gwPort,
});

function sample() {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(status.match(/VmRSS:\s+(\d+)/)[1]);
  const fds = fs.readdirSync(`/proc/${pid}/fd`).length;
  return { rssMiB: (rss / 1024).toFixed(1), fds };
}

function gatewayGet(timeoutMs = 5000) {
  return new Promise((resolve) => {
    const req = http.get(
      { host: '127.0.0.1', port: gwPort, path: '/chat/completions', agent: false, timeout: timeoutMs },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      }
    );
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', (e) => resolve(`error ${e.code || e.message}`));
  });
}

const probe = path.join(app.home, 'probe.txt');
fs.writeFileSync(probe, 'probe');

// Each check: milliseconds it took, or its error.
async function timed(fn) {
  const t0 = performance.now();
  try {
    await Promise.race([fn(), sleep(10000).then(() => Promise.reject(new Error('no answer in 10 s')))]);
    return `${(performance.now() - t0).toFixed(1)} ms`;
  } catch (e) {
    return `FAILED: ${e.message}`;
  }
}

async function checks(label) {
  const out = {
    file: await timed(() => app.invoke('read_file_text', { path: probe })),
    store: await timed(() => app.invoke('create_chat_session', { toolId: 'claude-code' })),
    terminal: await timed(async () => {
      const s = await app.invoke('create_terminal_session', { toolId: 'claude-code' });
      const id = typeof s === 'string' ? s : s.id || s.session_id || s.sessionId;
      await app.invoke('close_terminal', { sessionId: id });
    }),
    gateway: await timed(async () => {
      const s = await gatewayGet();
      if (s !== 200) throw new Error(`answered ${s}`);
    }),
    page: await timed(async () => {
      await app.page.reload();
      await app.page.waitForFunction(() => !!window.__TARNWICK__, { timeout: 10000 });
      await app.invoke('get_app_version');
    }),
  };
  const s = sample();
  console.log(`${label.padEnd(34)} rss ${s.rssMiB.padStart(7)} MiB  fds ${String(s.fds).padStart(5)}  ` +
    Object.entries(out).map(([k, v]) => `${k} ${v}`).join(', '));
}

const limits = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').match(/Max open files\s+(\d+)\s+(\d+)/);
console.log(`program pid ${pid}, descriptor limit soft ${limits[1]} hard ${limits[2]}`);
await checks('before any flood');

// Half-sent heads: a head that never ends, just under the gateway's 1 MiB
// bound for a head.
{
  const pad = 'a'.repeat(1000 * 1024);
  const socks = [];
  let closed = 0;
  let lastClose = 0;
  const t0 = performance.now();
  await Promise.all(
    Array.from({ length: heads }, () => new Promise((resolve) => {
      const s = net.connect(gwPort, '127.0.0.1', () => {
        s.write(`POST /chat/completions HTTP/1.1\r\nHost: 127.0.0.1:${gwPort}\r\nX-Pad: ${pad}`, () => resolve());
      });
      s.on('error', () => resolve());
      s.on('close', () => {
        closed++;
        lastClose = performance.now();
        resolve();
      });
      socks.push(s);
    }))
  );
  await sleep(1000);
  await checks(`${heads} half-sent heads held`);
  const end = performance.now() + headWaitS * 1000;
  while (closed < heads && performance.now() < end) await sleep(250);
  console.log(`  the gateway closed ${closed} of ${heads}` +
    (closed ? `, the last ${((lastClose - t0) / 1000).toFixed(1)} s after they were sent` : ''));
  for (const s of socks) s.destroy();
  await sleep(1000);
  await checks('after the half-sent heads');
}

// Idle connections: they connect and send nothing.
{
  const socks = [];
  let connected = 0;
  let closedAtOnce = 0;
  for (let i = 0; i < idle; i += 200) {
    await Promise.all(
      Array.from({ length: Math.min(200, idle - i) }, () => new Promise((resolve) => {
        const s = net.connect(gwPort, '127.0.0.1', () => {
          connected++;
          resolve();
        });
        const t = performance.now();
        s.on('error', () => resolve());
        s.on('close', () => {
          if (performance.now() - t < 1000) closedAtOnce++;
          resolve();
        });
        socks.push(s);
      }))
    );
  }
  await sleep(1000);
  console.log(`  ${connected} of ${idle} idle connections made; ${closedAtOnce} ended by the gateway within 1 s`);
  await checks(`${idle} idle connections held`);
  for (const s of socks) s.destroy();
  await sleep(1000);
  await checks('after the idle connections');
}

// Another account of the machine.
if (process.getuid() === 0) {
  const before = upstreamHits.n;
  const out = await new Promise((resolve) => {
    const p = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'curl', '-s', '-i',
      '-H', 'Authorization: Bearer caller', `http://127.0.0.1:${gwPort}/chat/completions`]);
    let text = '';
    p.stdout.on('data', (d) => (text += d));
    p.on('error', (e) => resolve(`could not run setpriv/curl: ${e.message}`));
    p.on('close', () => resolve(text));
  });
  const first = out.split('\r\n')[0];
  const body = out.split('\r\n\r\n')[1];
  console.log(`another account (uid 65534): "${first}" "${body}"; upstream requests from it: ${upstreamHits.n - before}`);
} else {
  console.log('another account: not tried (needs root to run a client as uid 65534)');
}

await app.stop();
upstream.close();
fs.rmSync(binDir, { recursive: true, force: true });
