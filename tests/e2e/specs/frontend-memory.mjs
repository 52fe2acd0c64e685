// A memory file of megabytes of short lines in the real program, with the
// renderer's memory read while it is drawn and while it is edited; and a
// renderer that ends in the memory view, then ends again and again on the stop
// page, without the view or the session coming back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { App, makeRoot } from '../harness.mjs';
import { eventually, menu, sleep, toMain, waitText } from '../page.mjs';
import { descendants, rss } from '../procs.mjs';

const MiB = 2 ** 20;
const DRAWN = MiB;

let root;
let app;
let text;

// The RSS of the program's largest child process: its web engine's renderer.
const rendererRss = () => Math.max(0, ...descendants(app.proc.pid).map(rss));
const ends = () => app.stderr.split('\n').filter((l) => l.startsWith('[shell] the page of main ended')).length;

// Runs `act` with the renderer's peak memory sampled and the page's longest
// task observed until it has been still for a second.
async function measured(page, act) {
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((l) => l.getEntries().forEach((e) => (window.__longest = Math.max(window.__longest, e.duration)))).observe({
      entryTypes: ['longtask'],
    });
  });
  const base = rendererRss();
  let peak = base;
  const timer = setInterval(() => (peak = Math.max(peak, rendererRss())), 100);
  try {
    await act();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await sleep(1000);
  } finally {
    clearInterval(timer);
  }
  return { base, peak, longest: await page.evaluate(() => window.__longest) };
}

const crash = async (page) => {
  const cdp = await page.createCDPSession();
  await cdp.send('Page.crash').catch(() => undefined);
};

async function stopPage() {
  return eventually(
    'the stop page',
    async () => {
      for (const t of app.browser.targets()) if (t.url().includes('renderer-ended.html')) return t.page();
      return null;
    },
    15000,
  );
}

before(async () => {
  root = makeRoot('memory');
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, '.claude'), { recursive: true });
  const lines = [];
  for (let i = 0, n = 0; n < 2 * MiB; i++) {
    lines.push(`${i % 100}\n`);
    n += lines.at(-1).length;
  }
  text = lines.join('');
  fs.writeFileSync(path.join(home, 'CLAUDE.md'), text);
  app = new App({ root });
  await app.start();
  await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await app.page.reload();
  await app.page.waitForSelector('[data-testid="main"]', { timeout: 60000 });
});

after(async () => {
  await app?.stop();
  fs.rmSync(root, { recursive: true, force: true });
});

test('a memory file of 2 MiB of short lines is drawn in pieces, its first 1 Mi characters, the renderer’s memory read', async (t) => {
  const { page } = app;
  const shown = await measured(page, async () => {
    await menu(page, '记忆管理');
    await waitText(page, '🧠 记忆管理 — claude-code');
    await page.waitForFunction(() => document.querySelector('.memory-content')?.textContent.startsWith('0\n1\n2\n'), {
      timeout: 60000,
    });
  });
  t.diagnostic(
    `${(text.length / MiB).toFixed(2)} MiB shown: longest task ${(shown.longest / 1000).toFixed(2)} s, renderer ${(shown.base / MiB).toFixed(0)} MiB before, peak ${(shown.peak / MiB).toFixed(0)} MiB`,
  );
  const drawn = await page.evaluate(() => ({
    pieces: document.querySelectorAll('.memory-content .md-chunk').length,
    chars: [...document.querySelectorAll('.memory-content .md-chunk')].reduce((n, c) => n + c.textContent.length, 0),
    more: document.querySelector('.memory-content .md-more')?.textContent,
  }));
  assert.equal(drawn.chars, DRAWN);
  assert.ok(drawn.pieces >= DRAWN / 16384, `${drawn.pieces} pieces`);
  assert.equal(drawn.more, `显示更多（还有 ${text.length - DRAWN} 字未显示）`);
  // Drawn whole, 1 MiB took the renderer past 1 GB.
  assert.ok(shown.peak - shown.base < 512 * MiB, `renderer grew by ${shown.peak - shown.base} bytes`);
  await app.screenshot('memory-long');

  // The editor holds the whole text, on request only.
  const edited = await measured(page, async () => {
    await page.evaluate(() => [...document.querySelectorAll('.memory-pane button')].find((b) => b.textContent.includes('✏️ 编辑')).click());
    await page.waitForSelector('textarea[aria-label="编辑内容"]');
  });
  t.diagnostic(
    `editor: longest task ${(edited.longest / 1000).toFixed(2)} s, renderer ${(edited.base / MiB).toFixed(0)} MiB before, peak ${(edited.peak / MiB).toFixed(0)} MiB`,
  );
  assert.equal(await page.evaluate(() => document.querySelector('textarea[aria-label="编辑内容"]').value.length), text.length);
  await page.evaluate(() => [...document.querySelectorAll('.memory-pane button')].find((b) => b.textContent === '取消').click());
  await page.waitForSelector('.memory-content');
});

test('a renderer that ends in the memory view does not open it again, and the stop page keeps the count', async () => {
  const s = await app.invoke('create_chat_session', { toolId: 'claude-code' });
  await app.invoke('send_chat_message', { sessionId: s.id, role: 'user', content: '你好' });
  assert.ok(await app.page.$('.memory'));
  await crash(app.page);
  await eventually('the reload', () => ends() === 1 && app.stderr.includes('reloading'), 15000);
  app.page = await app.pageOf('main');
  await toMain(app.page);
  // The chat view, with the newest session: only the view is forgotten.
  await app.page.waitForSelector('[data-testid="chat-msg"]', { timeout: 30000 });
  assert.equal(await app.page.$('.memory'), null);
  assert.equal(await app.page.evaluate(() => localStorage.getItem('tarnwick-activeView')), 'chat');

  // Ends again soon after: the stop page.
  await menu(app.page, '记忆管理');
  await app.page.waitForSelector('.memory-content', { timeout: 30000 });
  await crash(app.page);
  await eventually('the second end', () => ends() === 2, 15000);
  assert.match(app.stderr, /ended again soon after its reload; not reloading/);
  const notice = await stopPage();
  await notice.waitForFunction(() => document.body?.innerText.includes('连续两次意外结束'), { timeout: 15000 });

  // The stop page's own renderer ends: it comes back, not the page.
  await crash(notice);
  await eventually('the third end', () => ends() === 3, 15000);
  await sleep(1500);
  assert.ok(notice.url().includes('renderer-ended.html'), notice.url());
  await notice.waitForFunction(() => document.body?.innerText.includes('连续两次意外结束'), { timeout: 15000 });
  assert.match(app.stderr, /the stop page ended; showing it again/);

  // Its link: the chat view with no session open.
  await notice.evaluate(() => document.querySelector('a').click());
  app.page = await app.pageOf('main');
  await toMain(app.page);
  await app.page.waitForFunction(() => document.body.innerText.includes('选择历史会话或点击下方按钮开始聊天'), { timeout: 20000 });
  assert.equal(await app.page.$('[data-testid="chat-msg"]'), null);
  assert.equal(await app.page.$('.memory'), null);

  // That load was the user's reload: an end soon after it stops at once.
  await crash(app.page);
  await eventually('the fourth end', () => ends() === 4, 15000);
  assert.equal(app.stderr.split('\n').filter((l) => l.includes('not reloading')).length, 2);
  await stopPage();
});
