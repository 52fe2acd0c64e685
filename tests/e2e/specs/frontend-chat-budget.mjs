// Stored answers that cost the markdown renderer far more than their length
// suggests, opened in the real program: the page answers a command meanwhile,
// its memory stays bounded, a long real table still renders as a table, and a
// renderer that dies while drawing an answer is reloaded without opening it again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { HOSTILE_SHAPES, optionTable, paddedTable } from '../answer-shapes.mjs';
import { App, makeRoot } from '../harness.mjs';
import { eventually, menu, sleep } from '../page.mjs';

const LONG_TABLE = 'option table of 500 rows';
const SHAPES = [
  ...HOSTILE_SHAPES,
  { name: 'table 2,500×4,990', text: paddedTable(2500, 4990) },
  // Followed by a line of spaces, which once counted as 54 levels of nesting.
  { name: LONG_TABLE, text: `${optionTable(500)}\n${' '.repeat(109)}\n\n结束。` },
];

let root;
let app;

async function toMain(page) {
  await page.waitForFunction(() => !!window.__TARNWICK__, { timeout: 30000 });
  await page.waitForSelector('[data-testid="main"]', { timeout: 40000 });
}

// The session titled `title`, opened from the history view.
async function open(page, title) {
  await menu(page, '历史对话');
  await page.waitForFunction(
    (t) => Array.from(document.querySelectorAll('.session-title')).some((e) => e.textContent === t),
    { timeout: 30000 },
    title,
  );
  await page.evaluate((t) => {
    const b = Array.from(document.querySelectorAll('.session-main')).find((e) => e.querySelector('.session-title').textContent === t);
    b.click();
  }, title);
}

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
    await open(page, s.name);
    await sleep(300);
    const t0 = Date.now();
    const sessions = await app.invoke('get_chat_sessions', { toolId: 'claude-code' });
    const waited = Date.now() - t0;
    assert.ok(sessions.length > SHAPES.length);
    assert.ok(waited < 2000, `${s.name}: a command waited ${waited} ms`);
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

test('a renderer that dies while drawing an answer is reloaded without opening it again', async () => {
  const { page } = app;
  // Its parse runs until the time limit, so the page is still drawing it.
  const slow = HOSTILE_SHAPES.find((s) => s.text.startsWith('```x`'));
  // The newest session, which is the one a start opens.
  const id = (await app.invoke('get_chat_sessions', { toolId: 'claude-code' })).find((s) => s.title === slow.name).id;
  await sleep(1100);
  await app.invoke('send_chat_message', { sessionId: id, role: 'user', content: '再看一次' });
  assert.equal((await app.invoke('get_chat_sessions', { toolId: 'claude-code' }))[0].id, id);
  await open(page, slow.name);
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
