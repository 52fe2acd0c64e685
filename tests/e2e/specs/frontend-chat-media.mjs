// Pictures and text that cost the renderer far more than their length, in the
// real program: an SVG answer in the session that opens at start, a PNG that
// states 20000×20000 pixels, a JPEG whose stuffed byte hides its 23000×23000
// frame, an 8000×8000 GIF of a thousand frames, thousands of 1×1 GIFs in one
// answer, a line of 10 MiB; the markdown
// worker's own policy; and a page whose renderer ends twice in a row.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { App, makeRoot } from '../harness.mjs';
import { busyGif, dataUrl, longLine, steeredJpeg, svgAnswer, tinyGifs, zeroPng } from '../media-shapes.mjs';
import { eventually, openFromHistory, sleep, toMain } from '../page.mjs';
import { descendants, rss } from '../procs.mjs';

const SVG = 'SVG 示意图';
const PNG = '20000×20000 PNG';
const JPEG = '藏起来的 23000×23000 JPEG';
const GIF = '8000×8000 的千帧动图';
const LINE = '10 MiB 的一行';
const DOTS = '3000 张 1×1 的图';
const DOT_COUNT = 3000;
const MiB = 2 ** 20;

let root;
let app;
let line;
const hits = [];
let server;

// `fn(bubbles, last)` run on the bubbles of the answers shown: write it as
// (bs, b = bs.at(-1)) => ..., since $$eval hands it the list alone.
const lastAnswer = (page, fn) => page.$$eval('.chat-assistant .chat-bubble', fn);

// The RSS of the program's largest child process: its web engine's renderer.
const renderer = () => descendants(app.proc.pid).reduce((best, p) => (rss(p) > rss(best) ? p : best), 0);
const rendererRss = () => rss(renderer());
// The CPU time a process has used, in seconds.
const cpu = (pid) => {
  try {
    const st = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return 0;
  }
};

const ends = () => app.stderr.split('\n').filter((l) => l.startsWith('[shell] the page of main ended')).length;

before(async () => {
  server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/javascript', 'access-control-allow-origin': '*' });
    res.end('export const x = 1;');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  root = makeRoot('chat-media');
  app = new App({ root });
  await app.start();
  const big = dataUrl('png', await zeroPng(20000, 20000));
  const small = dataUrl('png', await zeroPng(64, 48));
  line = longLine(10);
  // The newest session, the SVG one, is the one a start opens.
  for (const [title, answer] of [
    [DOTS, `${tinyGifs(DOT_COUNT)}\n\n图后的 **说明**。`],
    [GIF, `动图：\n\n![动图](${dataUrl('gif', busyGif(8000, 1000))})\n\n动图后的 **说明**。`],
    [JPEG, `照片：\n\n![照片](${dataUrl('jpeg', steeredJpeg(23000, 23000))})\n\n照片后的 **说明**。`],
    [LINE, line],
    [PNG, `大图：\n\n![大图](${big})\n\n小图：\n\n![小图](${small})`],
    [SVG, svgAnswer()],
  ]) {
    const session = await app.invoke('create_chat_session', { toolId: 'claude-code' });
    await app.invoke('rename_chat_session', { sessionId: session.id, title });
    await app.invoke('send_chat_message', { sessionId: session.id, role: 'user', content: title });
    await app.invoke('send_chat_message', { sessionId: session.id, role: 'assistant', content: answer });
    await sleep(1100);
  }
  await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await app.page.reload();
  await toMain(app.page);
});

after(async () => {
  await app?.stop();
  server?.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('the SVG answer of the session opened at start shows as its label, drawn as nothing, and the page stays up', async () => {
  const { page } = app;
  await eventually('the answer after its picture', () => lastAnswer(page, (bs, b = bs.at(-1)) => !!b.querySelector('strong')), 30000);
  const shown = await lastAnswer(page, (bs, b = bs.at(-1)) => ({ imgs: b.querySelectorAll('img').length, text: b.textContent }));
  assert.equal(shown.imgs, 0);
  assert.match(shown.text, /🖼 示意图（SVG 图片不显示）/);
  // The page answers, drew what followed, and was never reloaded.
  assert.ok((await app.invoke('get_chat_sessions', { toolId: 'claude-code' })).length >= 3);
  assert.equal(ends(), 0, app.stderr);
});

test('a PNG stating 20000×20000 pixels shows as its label; a small one is drawn', async () => {
  const { page } = app;
  await openFromHistory(page, PNG);
  await eventually('both pictures placed', () => lastAnswer(page, (bs, b = bs.at(-1)) => b.textContent.includes('小图') && !!b.querySelector('img')), 30000);
  const shown = await lastAnswer(page, (bs, b = bs.at(-1)) => ({
    imgs: Array.from(b.querySelectorAll('img')).map((i) => [i.alt, i.naturalWidth]),
    text: b.textContent,
  }));
  assert.deepEqual(shown.imgs.map((i) => i[0]), ['小图']);
  assert.match(shown.text, /🖼 大图（图片过大（20000×20000））/);
  await eventually('the small picture decoded', () => lastAnswer(page, (bs, b = bs.at(-1)) => b.querySelector('img').naturalWidth === 64), 10000);
  assert.equal(ends(), 0, app.stderr);
});

test('a JPEG whose stuffed byte hides its 23000×23000 frame behind a planted 1×1 one shows as its label', async (t) => {
  const { page } = app;
  const base = rendererRss();
  let peak = base;
  const timer = setInterval(() => (peak = Math.max(peak, rendererRss())), 100);
  try {
    await openFromHistory(page, JPEG);
    await eventually('the answer after its picture', () => lastAnswer(page, (bs, b = bs.at(-1)) => !!b.querySelector('strong')), 30000);
    await sleep(3000);
  } finally {
    clearInterval(timer);
  }
  const shown = await lastAnswer(page, (bs, b = bs.at(-1)) => ({ imgs: b.querySelectorAll('img').length, text: b.textContent }));
  t.diagnostic(`renderer ${(base / 2 ** 20).toFixed(0)} MiB before the answer, peak ${(peak / 2 ** 20).toFixed(0)} MiB`);
  assert.equal(shown.imgs, 0);
  assert.match(shown.text, /🖼 照片（无法读取图片尺寸）/);
  assert.ok(peak - base < 512 * 2 ** 20, `renderer grew by ${peak - base} bytes`);
  assert.equal(ends(), 0, app.stderr);
});

test('an animation of 8000×8000 pixels and a thousand frames shows as its label, the renderer’s CPU read while it is in view', async (t) => {
  const { page } = app;
  await openFromHistory(page, GIF);
  await eventually('the answer after its picture', () => lastAnswer(page, (bs, b = bs.at(-1)) => !!b.querySelector('strong')), 30000);
  const pid = renderer();
  const base = rss(pid);
  let peak = base;
  const timer = setInterval(() => (peak = Math.max(peak, rss(pid))), 100);
  const used = cpu(pid);
  await sleep(10000);
  clearInterval(timer);
  const shown = await lastAnswer(page, (bs, b = bs.at(-1)) => ({ imgs: b.querySelectorAll('img').length, text: b.textContent }));
  t.diagnostic(`renderer ${(cpu(pid) - used).toFixed(1)} s of CPU in 10 s in view, ${(base / 2 ** 20).toFixed(0)} MiB, peak ${(peak / 2 ** 20).toFixed(0)} MiB`);
  assert.equal(shown.imgs, 0);
  assert.match(shown.text, /🖼 动图（图片过大（8000×8000））/);
  assert.equal(ends(), 0, app.stderr);
});

test('an answer of thousands of 1×1 GIFs draws a few dozen and names the rest, the renderer’s memory read', async (t) => {
  const { page } = app;
  const base = rendererRss();
  let peak = base;
  const timer = setInterval(() => (peak = Math.max(peak, rendererRss())), 100);
  let waited;
  try {
    await openFromHistory(page, DOTS);
    await eventually('the answer after its pictures', () => lastAnswer(page, (bs, b = bs.at(-1)) => !!b.querySelector('strong')), 30000);
    const t0 = Date.now();
    await app.invoke('get_chat_sessions', { toolId: 'claude-code' });
    waited = Date.now() - t0;
    await eventually('the pictures decoded', () => lastAnswer(page, (bs, b = bs.at(-1)) => Array.from(b.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth === 1)), 10000);
    await sleep(1000);
  } finally {
    clearInterval(timer);
  }
  const shown = await lastAnswer(page, (bs, b = bs.at(-1)) => ({
    imgs: b.querySelectorAll('img').length,
    labels: Array.from(b.querySelectorAll('.md-img-link')).map((l) => l.textContent),
    elements: b.querySelectorAll('*').length,
  }));
  t.diagnostic(`${shown.imgs} images, ${shown.labels.length} labels, ${shown.elements} elements; a command waited ${waited} ms; renderer ${(base / 2 ** 20).toFixed(0)} MiB before, peak ${(peak / 2 ** 20).toFixed(0)} MiB`);
  assert.equal(shown.imgs, 32);
  assert.equal(shown.labels.length, DOT_COUNT - 32);
  assert.equal(shown.labels[0], '🖼 图片（本条消息的图片过多）');
  assert.ok(peak - base < 256 * 2 ** 20, `renderer grew by ${peak - base} bytes`);
  assert.equal(ends(), 0, app.stderr);
});

test('a line of 10 MiB is drawn in pieces, its first MiB, more on request; 复制 copies all of it', async () => {
  const { page } = app;
  await openFromHistory(page, LINE);
  await eventually('the line drawn', () => lastAnswer(page, (bs, b = bs.at(-1)) => b.querySelectorAll('.md-chunk').length > 0), 30000);
  const drawn = () =>
    lastAnswer(page, (bs, b = bs.at(-1)) => {
      const chunks = Array.from(b.querySelectorAll('.md-chunk')).map((c) => c.textContent.length);
      return { chunks: chunks.length, longest: Math.max(...chunks), total: chunks.reduce((n, c) => n + c, 0), more: b.querySelector('.md-more')?.textContent };
    });
  const first = await drawn();
  assert.ok(first.longest <= 16384, JSON.stringify(first));
  assert.equal(first.total, MiB);
  assert.equal(first.more, `显示更多（还有 ${line.length - MiB} 字未显示）`);
  await lastAnswer(page, (bs, b = bs.at(-1)) => b.querySelector('.md-more').click());
  await eventually('the next MiB drawn', async () => (await drawn()).total === 2 * MiB, 20000);

  await page.evaluate(() => {
    navigator.clipboard.writeText = async (t) => {
      window.__copied = t;
    };
  });
  await page.evaluate(() => {
    const msg = Array.from(document.querySelectorAll('.chat-assistant')).pop();
    Array.from(msg.querySelectorAll('.chat-actions button')).find((b) => b.textContent === '复制').click();
  });
  await eventually('the copy', () => page.evaluate(() => typeof window.__copied === 'string'), 10000);
  assert.equal(await page.evaluate(() => window.__copied.length), line.length);
  assert.ok(await page.evaluate((tail) => window.__copied.endsWith(tail), line.slice(-1000)));
  assert.equal(ends(), 0, app.stderr);
});

test('the markdown worker runs under its script’s policy: no fetch, no import from elsewhere, no eval; the page still draws', async () => {
  const { page } = app;
  await openFromHistory(page, SVG);
  await eventually('the markdown drawn', () => lastAnswer(page, (bs, b = bs.at(-1)) => !!b.querySelector('strong')), 30000);
  const worker = await eventually('the markdown worker', () => page.workers().find((w) => w.url().includes('markdown.worker')), 10000);
  const port = server.address().port;
  // Evaluated as the worker's own code would be: the debugger's own exemption from the policy is off.
  const { result } = await worker.client.send('Runtime.evaluate', {
    expression: `(async () => {
      const out = {};
      try { out.eval = String(eval('1 + 1')); } catch (e) { out.eval = e.name; }
      try { out.fetch = (await fetch('http://127.0.0.1:${port}/fetch')).status; } catch (e) { out.fetch = e.name; }
      try { out.import = (await import('http://127.0.0.1:${port}/module.js')).x; } catch (e) { out.import = e.name; }
      return out;
    })()`,
    allowUnsafeEvalBlockedByCSP: false,
    awaitPromise: true,
    returnByValue: true,
  });
  assert.deepEqual(result.value, { eval: 'EvalError', fetch: 'TypeError', import: 'TypeError' });
  assert.deepEqual(hits, []);
});

test('a page whose renderer ends twice in a row is not reloaded again but says what happened', async () => {
  const crash = async (page) => {
    const cdp = await page.createCDPSession();
    await cdp.send('Page.crash').catch(() => undefined);
  };
  await crash(app.page);
  await eventually('the reload', () => app.stderr.includes('ended (status') && app.stderr.includes('reloading'), 15000);
  app.page = await app.pageOf('main');
  await toMain(app.page);
  await crash(app.page);
  await eventually('the second end', () => ends() === 2, 15000);
  assert.match(app.stderr, /ended again soon after its reload; not reloading/);
  const notice = await eventually(
    'the notice',
    async () => {
      for (const t of app.browser.targets()) if (t.url().includes('renderer-ended.html')) return t.page();
      return null;
    },
    15000,
  );
  await notice.waitForFunction(() => document.body && document.body.innerText.includes('连续两次意外结束'), { timeout: 15000 });
  const text = await notice.evaluate(() => document.body.innerText);
  assert.match(text, /页面的渲染进程连续两次意外结束，已不再自动重新加载。/);
  assert.match(text, /当时正在显示的会话没有再次打开。/);
  // Its link loads the page again.
  await notice.evaluate(() => document.querySelector('a').click());
  app.page = await app.pageOf('main');
  await toMain(app.page);
  assert.ok((await app.invoke('get_chat_sessions', { toolId: 'claude-code' })).length >= 3);
  assert.equal(ends(), 2);
  await app.screenshot('frontend-chat-media-reloaded');
});
