// Stored answers that cost the markdown renderer far more than their length
// suggests, opened in the real program: the page answers a command meanwhile,
// its memory stays bounded, a long real table still renders as a table, a
// session of many answers draws the one in view first and all in bounded
// time and memory, and a renderer that dies while drawing an answer is
// reloaded without opening it again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { HOSTILE_SHAPES, manyShortAnswers, optionTable, paddedTable } from '../answer-shapes.mjs';
import { App, makeRoot } from '../harness.mjs';
import { eventually, openFromHistory, sleep, storeSession, toMain } from '../page.mjs';
import { descendants, rss } from '../procs.mjs';

const LONG_TABLE = 'option table of 500 rows';
const SHAPES = [
  ...HOSTILE_SHAPES,
  { name: 'table 2,500×4,990', text: paddedTable(2500, 4990) },
  // Followed by a line of spaces, which once counted as 54 levels of nesting.
  { name: LONG_TABLE, text: `${optionTable(500)}\n${' '.repeat(109)}\n\n结束。` },
];

// A frozen page answers no command for 9–15 s; a loaded machine answers within a few.
const FROZEN_MS = 6000;
const SHORT = { title: '300 short answers', answers: manyShortAnswers(300) };
const LISTS = { title: '20 answers of 13,000 items', answers: Array(20).fill('- a\n'.repeat(13000)) };

let root;
let app;

// The RSS of the program's largest child process: its web engine's renderer.
const rendererRss = () => Math.max(0, ...descendants(app.proc.pid).map(rss));

// How the page's assistant bubbles stand: how many, how many hold markdown
// (`sel`), and whether the last does.
const bubbles = (page, sel) =>
  page.evaluate((q) => {
    const all = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble'));
    return { count: all.length, drawn: all.filter((b) => b.querySelector(q)).length, last: !!all.at(-1)?.querySelector(q) };
  }, sel);

before(async () => {
  root = makeRoot('chat-budget');
  app = new App({ root });
  await app.start();
  for (const s of SHAPES) {
    const session = await app.invoke('create_chat_session', { toolId: 'claude-code' });
    await app.invoke('rename_chat_session', { sessionId: session.id, title: s.name });
    await app.invoke('send_chat_message', { sessionId: session.id, role: 'user', content: s.name });
    await app.invoke('send_chat_message', { sessionId: session.id, role: 'assistant', content: s.text });
  }
  for (const s of [SHORT, LISTS]) s.id = await storeSession(app, s.title, s.answers);
  // The newest session opens at start: an empty one.
  await sleep(1100);
  await app.invoke('create_chat_session', { toolId: 'claude-code' });
  await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await app.page.reload();
  await toMain(app.page);
});

after(async () => {
  await app?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('each costly answer opens while the page answers commands, within bounded memory', async (t) => {
  const { page } = app;
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  const heap = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'JSHeapTotalSize').value;
  };
  for (const s of SHAPES) {
    await openFromHistory(page, s.name);
    await sleep(300);
    const t0 = Date.now();
    const sessions = await app.invoke('get_chat_sessions', { toolId: 'claude-code' });
    const waited = Date.now() - t0;
    assert.ok(sessions.length > SHAPES.length);
    assert.ok(waited < FROZEN_MS, `${s.name}: a command waited ${waited} ms`);
    // Drawn in the end: the answer's text is all there, as markdown or as text.
    await eventually(
      `${s.name} drawn`,
      () =>
        page.evaluate((tail) => {
          const b = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble')).pop();
          return b && b.textContent.replace(/\s+/g, '').endsWith(tail);
        }, s.text.replace(/\s+/g, '').slice(-20)),
      30000,
    );
    const size = await heap();
    t.diagnostic(`${s.name}: command answered in ${waited} ms, JS heap ${(size / 2 ** 20).toFixed(0)} MiB`);
    assert.ok(size < 768 * 2 ** 20, `${s.name}: JS heap ${size}`);
  }
  // The long table of the last answer is drawn as a table.
  const cells = () => page.evaluate(() => Array.from(document.querySelectorAll('.chat-assistant .chat-bubble')).pop().querySelectorAll('td').length);
  await eventually('the long table drawn', async () => (await cells()) === 1500, 30000);
  await app.screenshot('frontend-chat-budget-table');
});

test('a session of a few hundred answers draws the last first and every one it shows soon, and the rest when scrolled to', async (t) => {
  const { page } = app;
  await openFromHistory(page, SHORT.title);
  const t0 = Date.now();
  // The last answer is the one in view: it is markdown before any other is.
  await page.waitForFunction(() => document.querySelectorAll('.chat-assistant .chat-bubble').length > 0, { timeout: 30000 });
  const first = await bubbles(page, 'strong');
  assert.ok(first.drawn === 0 || first.last, `the last answer drawn after ${first.drawn} others`);
  // How soon is the benchmark's to measure; the count below tells a window from the whole list.
  await eventually('every answer shown drawn', async () => {
    const b = await bubbles(page, 'strong');
    return b.count > 0 && b.drawn === b.count;
  }, 30000, 50);
  const b = await bubbles(page, 'strong');
  t.diagnostic(`${SHORT.title}: the ${b.count} answers shown drawn after ${Date.now() - t0} ms`);
  assert.ok(b.count < SHORT.answers.length, `${b.count} answers drawn at once`);
  // The view is at the end, and the top draws the first answer.
  assert.ok(await page.evaluate(() => {
    const el = document.querySelector('[data-testid="chat-messages"]');
    return el.scrollTop + el.clientHeight >= el.scrollHeight - 8;
  }));
  await page.evaluate(() => document.querySelector('[data-testid="chat-messages"]').scrollTo({ top: 0 }));
  await eventually('the first answer drawn', () => page.evaluate(() =>
    Array.from(document.querySelectorAll('.chat-assistant .chat-bubble'))[0]?.textContent.startsWith('第 0 个回答') &&
    !!document.querySelector('.chat-assistant .chat-bubble strong')), 30000);
});

test('a session opened at start is marked until the answers it shows are drawn', async () => {
  const { page } = app;
  // The newest session is the one a start opens.
  await sleep(1100);
  await app.invoke('send_chat_message', { sessionId: SHORT.id, role: 'user', content: '再看一次' });
  await page.evaluateOnNewDocument(() => {
    const w = (window.__mark = { set: false, cleared: null });
    const tick = () => {
      const m = localStorage.getItem('tarnwick-drawing-session');
      if (m !== null) w.set = true;
      else if (w.set) {
        const all = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble'));
        w.cleared = { count: all.length, drawn: all.filter((b) => b.querySelector('strong')).length };
        return;
      }
      setTimeout(tick, 5);
    };
    tick();
  });
  await page.reload();
  await toMain(page);
  await page.waitForFunction(() => window.__mark.cleared !== null, { timeout: 30000 });
  const cleared = await page.evaluate(() => window.__mark.cleared);
  assert.ok(cleared.count > 0 && cleared.drawn === cleared.count, `mark cleared with ${cleared.drawn} of ${cleared.count} drawn`);
});

test('a session of many large answers draws those in view within bounded memory', async (t) => {
  const { page } = app;
  let peak = rendererRss();
  const base = peak;
  const timer = setInterval(() => (peak = Math.max(peak, rendererRss())), 100);
  try {
    await openFromHistory(page, LISTS.title);
    await sleep(300);
    const t0 = Date.now();
    await app.invoke('get_chat_sessions', { toolId: 'claude-code' });
    const waited = Date.now() - t0;
    assert.ok(waited < FROZEN_MS, `a command waited ${waited} ms`);
    await eventually('the answers shown drawn as lists', async () => {
      const b = await bubbles(page, 'ul');
      return b.count > 0 && b.drawn === b.count;
    }, 60000, 200);
  } finally {
    clearInterval(timer);
  }
  const alive = await page.evaluate(() => document.querySelectorAll('*').length);
  const b = await bubbles(page, 'ul');
  t.diagnostic(`${LISTS.title}: ${b.count} drawn, ${alive} elements alive, renderer ${(base / 2 ** 20).toFixed(0)} MiB before, peak ${(peak / 2 ** 20).toFixed(0)} MiB`);
  // All 20 drawn were 260,000 list items and some 2 GiB.
  assert.ok(b.count < 5, `${b.count} answers drawn`);
  assert.ok(alive < 120000, `${alive} elements alive`);
  assert.ok(peak - base < 1024 * 2 ** 20, `renderer grew by ${peak - base} bytes`);
});

test('a renderer that dies while drawing an answer is reloaded without opening it again', async () => {
  const { page } = app;
  // Its parse runs until the time limit, so the page is still drawing it.
  const slow = HOSTILE_SHAPES.find((s) => s.text.startsWith('```x`'));
  // The newest session, which is the one a start opens.
  const id = (await app.invoke('get_chat_sessions', { toolId: 'claude-code' })).find((s) => s.title === slow.name).id;
  await sleep(1100);
  await app.invoke('send_chat_message', { sessionId: id, role: 'user', content: '再看一次' });
  assert.equal((await app.invoke('get_chat_sessions', { toolId: 'claude-code' }))[0].id, id);
  await openFromHistory(page, slow.name);
  await page.waitForFunction(() => localStorage.getItem('tarnwick-drawing-session') !== null, { timeout: 10000 });
  const cdp = await page.createCDPSession();
  await cdp.send('Page.crash').catch(() => undefined);
  await eventually('the shell to reload the page', () => app.stderr.includes('[shell] the page of main ended'), 15000);
  const again = await app.pageOf('main');
  app.page = again;
  await toMain(again);
  await again.waitForFunction(() => document.body.innerText.includes('选择历史会话或点击下方按钮开始聊天'), { timeout: 20000 });
  assert.equal(await again.$('[data-testid="chat-msg"]'), null);
  assert.ok((await app.invoke('get_chat_sessions', { toolId: 'claude-code' })).length > SHAPES.length);
  await app.screenshot('frontend-chat-budget-reloaded');
});
