// What large replies of outside services cost the real program: for each
// case a fresh program (so its peak RSS, VmHWM, belongs to that case alone)
// makes one call (or opens one deep link) against a loopback stand-in that
// streams a generated body, while get_app_version, a synchronous command, is
// sent every 20 ms; the
// longest of those round trips is how long the window was held. The replies
// the page gets are measured in the page; only their lengths come back here.
// Usage: node bench/replies.mjs [MiB]   (TARNWICK_BIN picks the program)
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { App, makeRoot } = await import(path.join(here, '..', 'tests', 'e2e', 'harness.mjs'));
const MiB = 1 << 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const big = Number(process.argv[2] || 1024) * MiB;

// A body of `head`, `fill` bytes of one repeated character, then `tail`, written
// as the socket takes it: nothing of that size is ever built here.
function streamBody(res, status, head, fill, ch, tail) {
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': String(head.length + fill + tail.length),
  });
  const block = Buffer.alloc(MiB, ch);
  let left = fill;
  res.write(head);
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      left -= n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) return res.once('drain', pump);
    }
    res.end(tail);
  };
  res.on('close', () => (left = 0));
  pump();
}

const routes = {
  // A list whose entries are padded apart: valid, and all of it must be read.
  '/v1/models': (res, n) => streamBody(res, 200, '{"data":[{"id":"m1"}', n, ' ', ']}'),
  '/err/v1/models': (res, n) => streamBody(res, 400, '', n, 'x', ''),
  '/v1/chat/completions': (res, n) =>
    streamBody(res, 200, '{"choices":[{"message":{"content":"ok"}}]', n, ' ', '}'),
  '/wp-json/qelm/v1/announcements/current': (res, n) =>
    streamBody(res, 200, '{"id":1,"enabled":true,"title":"t","content":"', n, 'a', '"}'),
  '/dl/update.exe': (res, n) => streamBody(res, 200, '', n, 'u', ''),
  // The skills services, the feedback route and the npm registry: each a
  // valid reply whose one text is as long as the case asks.
  '/api/v1/search': (res, n) =>
    streamBody(res, 200, '{"results":[{"slug":"a","name":"A","description":"', n, 'd', '"}]}'),
  '/wp-content/downloads/skills.json': (res, n) =>
    streamBody(res, 200, '{"total":1,"skills":[{"slug":"a","name":"A","description":"', n, 'd', '"}]}'),
  '/wp-json/qelm/v1/skills/big': (res, n) => streamBody(res, 200, '{"slug":"big","name":"', n, 'n', '"}'),
  '/wp-json/wp/v2/comments': (res, n) => streamBody(res, 201, '{"id":1,"content":"', n, 'c', '"}'),
  '/err/wp-json/wp/v2/comments': (res, n) => streamBody(res, 400, '{"message":"', n, 'm', '"}'),
  '/@openai/codex/latest': (res, n) => streamBody(res, 200, '{"version":"1.0.0","readme":"', n, 'r', '"}'),
};
let size = 0;
const server = http.createServer((req, res) => {
  req.resume();
  const route = routes[req.url.split('?')[0]];
  if (!route) return res.writeHead(404).end();
  route(res, size);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

const kib = (pid, key) => {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${key}:\\s+(\\d+)`));
  return m ? Number(m[1]) : NaN;
};

async function run(c) {
  const root = makeRoot('bench-replies');
  if (c.before) c.before(path.join(root, 'config', 'com.tarnwick.cn.app'));
  const app = new App({ root, env: c.env ? c.env() : {} });
  await app.start();
  try {
    if (c.setup) await c.setup(app);
    if (c.fifo) return { ...c, ...(await fifoCase(app, c)) };
    size = c.bytes;
    const startPeak = kib(app.proc.pid, 'VmHWM');
    const t0 = Date.now();
    if (c.link) {
      // A deep link answers with its toast, not as a command.
      await app.page.evaluate(() => {
        window.__benchDone = null;
        window.__TARNWICK__.listen('tarnwick-toast', (p) => {
          const s = JSON.stringify(p);
          window.__benchDone = { ok: p.success, len: s.length, head: s.slice(0, 80) };
        });
      });
      spawn('xdg-open', [c.link], { env: app.env(), stdio: 'ignore' });
      // The program asks before it installs what a link names.
      for (;;) {
        try {
          await app.invoke('e2e_answer_dialog', { accept: true });
          break;
        } catch {
          await sleep(50);
        }
      }
    } else await app.page.evaluate((name, args) => {
      window.__benchCall = window.__TARNWICK__.invoke(name, args).then(
        (v) => ({ ok: true, len: JSON.stringify(v).length, head: JSON.stringify(v).slice(0, 80) }),
        (e) => ({ ok: false, len: String(e).length, head: String(e).slice(0, 80) }),
      );
      window.__benchDone = null;
      window.__benchCall.then((r) => (window.__benchDone = r));
    }, c.command, c.args);
    let held = 0;
    let done = null;
    while (!done) {
      const p0 = Date.now();
      await app.invoke('get_app_version');
      held = Math.max(held, Date.now() - p0);
      done = await app.page.evaluate(() => window.__benchDone);
      if (!done) await new Promise((r) => setTimeout(r, 20));
    }
    const took = Date.now() - t0;
    const peak = kib(app.proc.pid, 'VmHWM');
    return { ...c, took, held, startPeak, peak, reply: done };
  } finally {
    await app.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// A command that may wait on a FIFO: the probe is sent a second after it, and
// a writer comes and goes after 15 s should the command still be waiting (the
// page's own evaluations wait for the UI thread too, so the loop of run()
// cannot be used here).
async function fifoCase(app, c) {
  const fifo = path.join(app.home, c.fifo);
  execFileSync('mkfifo', [fifo]);
  const startPeak = kib(app.proc.pid, 'VmHWM');
  const t0 = Date.now();
  let took = null;
  const call = app.invoke(c.command, { zipPath: fifo }).then(
    (v) => ({ ok: true, len: JSON.stringify(v).length, head: JSON.stringify(v).slice(0, 80) }),
    (e) => ({ ok: false, len: String(e.message).length, head: String(e.message).slice(0, 80) }),
  );
  call.then(() => (took = Date.now() - t0));
  await sleep(1000);
  const p0 = Date.now();
  let held = null;
  app.invoke('get_app_version').then(() => (held = Date.now() - p0));
  let released = false;
  while (took === null || held === null) {
    if (!released && took === null && Date.now() - t0 > 15000) {
      released = true;
      fs.closeSync(fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK));
    }
    await sleep(20);
  }
  const reply = await call;
  return { took, held, startPeak, peak: kib(app.proc.pid, 'VmHWM'), reply, released };
}

async function provider(app, prefix = '') {
  await app.invoke('add_provider', { id: 'bench', name: 'Bench', baseUrl: `${base}${prefix}/v1`, icon: 'b', category: 'relay' });
  await app.invoke('set_provider_api_key', { providerId: 'bench', apiKey: 'sk-bench-0000000000000' });
  await app.invoke('activate_provider_for_tool', { toolId: 'claude-code', providerId: 'bench' });
}

async function services(app, feedbackPrefix = '') {
  await app.setSetting('skills_search_base_url', base);
  await app.setSetting('web_base_url', base + feedbackPrefix);
  await app.setSetting('feedback_user', 'bench');
  await app.setSetting('feedback_password', 'bench-password');
}

const skill = (dir) => {
  const folder = path.join(dir, 'skills', 'big');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'SKILL.md'), '# Big\n' + '\n'.repeat(60 * MiB));
};

const cases = [
  { name: 'model list', bytes: big, command: 'fetch_provider_models', args: { providerId: 'bench' }, setup: (a) => provider(a) },
  { name: 'model list error reply', bytes: 400 * MiB, command: 'fetch_provider_models', args: { providerId: 'bench' }, setup: (a) => provider(a, '/err') },
  { name: 'memory summary', bytes: big, command: 'summarize_memory_file', args: { fileContent: '# m', toolId: 'claude-code' }, setup: (a) => provider(a) },
  { name: 'announcement', bytes: 128 * MiB, command: 'get_announcement', args: {}, setup: (a) => a.setSetting('web_base_url', base) },
  { name: 'update 1.5 GiB', bytes: 1536 * MiB, command: 'download_and_install', args: { url: `${base}/dl/update.exe` } },
  { name: 'update 400 MiB', bytes: 400 * MiB, command: 'download_and_install', args: { url: `${base}/dl/update.exe` } },
  { name: 'skills search', bytes: 384 * MiB, command: 'search_skills', args: { query: 'q' }, setup: (a) => services(a) },
  { name: 'skills index', bytes: 384 * MiB, command: 'get_skills_index', args: {}, setup: (a) => services(a) },
  { name: 'skill link record', bytes: 384 * MiB, link: 'tarnwick://install?slug=big', setup: (a) => services(a) },
  { name: 'feedback', bytes: 384 * MiB, command: 'submit_feedback', args: { content: 'x' }, setup: (a) => services(a) },
  { name: 'feedback error reply', bytes: 384 * MiB, command: 'submit_feedback', args: { content: 'x' }, setup: (a) => services(a, '/err') },
  { name: 'npm latest version', bytes: 384 * MiB, command: 'get_tool_npm_version', args: { toolId: 'codex' }, env: () => ({ npm_config_registry: base + '/' }) },
  { name: 'skill archive that is a FIFO', bytes: 0, command: 'preview_local_skill', fifo: 'skill.zip' },
  { name: 'skills listing (60 MiB SKILL.md)', bytes: 0, command: 'get_tool_skills', args: { toolId: 'claude-code' }, before: skill },
  { name: 'skill readme (60 MiB SKILL.md)', bytes: 0, command: 'get_skill_readme', args: { slug: 'big' }, before: skill },
];

const only = process.env.BENCH_CASES ? process.env.BENCH_CASES.split(',') : null;
console.log(`program: ${process.env.TARNWICK_BIN || 'build/src/main/tarnwick'}`);
for (const c of cases) {
  if (only && !only.some((o) => c.name.includes(o))) continue;
  const r = await run(c);
  const mib = (k) => (k / 1024).toFixed(0).padStart(6);
  console.log(
    `${r.name.padEnd(34)} body ${(r.bytes / MiB).toFixed(0).padStart(5)} MiB  took ${String(r.took).padStart(6)} ms  ` +
      `window held ${String(r.held).padStart(6)} ms  peak RSS ${mib(r.peak)} MiB (at start ${mib(r.startPeak)})  ` +
      `${r.reply.ok ? 'answer' : 'error'} of ${r.reply.len} chars: ${r.reply.head.replace(/\s+/g, ' ')}` +
      (r.released ? ' (FIFO written to after 15 s)' : ''),
  );
}
server.close();
