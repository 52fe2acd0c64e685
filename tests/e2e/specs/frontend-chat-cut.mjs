// An answer past what a turn keeps, in the real program against a provider on
// loopback: the bubble says where it was cut beside 显示更多, in view at the
// end of the turn and again when the stored session is opened, and the usage
// the provider reports after the cut reaches the toolbar.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { App, makeRoot } from '../harness.mjs';
import { clickText, startProvider, toMain, useLoopProvider } from '../page.mjs';

const NOTE = '[… 回答过长，已在 8 MiB 处截断]';
// 9 MiB of text in 1 MiB pieces, then 3 MiB more after the cut, then the counts.
const USAGE = {
  prompt_tokens: 4321,
  completion_tokens: 3_000_000,
  total_tokens: 3_004_321,
};

let root;
let app;
let provider;

// Whether the cut's line is inside the visible part of the message list.
const noteInView = (page) =>
  page.evaluate(() => {
    const list = document.querySelector('[data-testid="chat-messages"]');
    const note = Array.from(document.querySelectorAll('[data-testid="chat-cut-note"]')).pop();
    if (!list || !note) return { found: false };
    const l = list.getBoundingClientRect();
    const n = note.getBoundingClientRect();
    const more = note.closest('.chat-bubble')?.querySelector('.md-more');
    return {
      found: true,
      text: note.innerText,
      inView: n.height > 0 && n.top >= l.top && n.bottom <= l.bottom,
      more: more?.innerText ?? null,
    };
  });

before(async () => {
  provider = await startProvider({
    stream: async (event) => {
      for (let i = 0; i < 12; i++) {
        event({
          choices: [
            {
              index: 0,
              delta: {
                content: `${String.fromCharCode(97 + i)}`.repeat(1 << 20),
              },
            },
          ],
        });
      }
      event({
        choices: [{ index: 0, delta: {}, finish_reason: 'length' }],
        usage: USAGE,
      });
    },
  });
  root = makeRoot('chat-cut');
  app = new App({ root });
  await app.start();
  await useLoopProvider(app, provider.port, 'sk-e2e-cut-0123456789');
  await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await app.page.reload();
  await toMain(app.page);
});

after(async () => {
  await app?.stop();
  provider?.server.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('a cut answer says so in view beside 显示更多, and its usage is recorded', async (t) => {
  const { page } = app;
  await clickText(page, 'button', '+ 新建对话');
  await page.waitForSelector('textarea.chat-input:not([disabled])', {
    timeout: 30000,
  });
  await page.focus('textarea.chat-input');
  await page.keyboard.type('写一个很长的回答');
  await page.keyboard.press('Enter');
  // The turn is over once the composer is free again.
  await page.waitForSelector('[data-testid="chat-cut-note"]', {
    timeout: 60000,
  });
  await page.waitForSelector('textarea.chat-input:not([disabled])', {
    timeout: 60000,
  });

  await page.waitForFunction(() => document.querySelector('[data-testid="chat-usage"]')?.innerText.includes('↑ 4.3k'), {
    timeout: 15000,
  });
  const usage = await page.$eval('[data-testid="chat-usage"]', (e) => e.innerText);
  assert.match(usage, /↓ 3\.00M/);
  const seen = await noteInView(page);
  t.diagnostic(`after the turn: ${JSON.stringify(seen)}; toolbar: ${usage.replace(/\s+/g, ' ')}`);
  assert.equal(seen.text, NOTE);
  assert.match(seen.more ?? '', /^显示更多（还有 \d+ 字未显示）$/);
  assert.ok(seen.inView, 'the cut is not in view at the end of the turn');
  await app.screenshot('frontend-chat-cut');

  // The stored answer, opened again: the same line, in view at its end.
  const sessions = await app.invoke('get_chat_sessions', {
    toolId: 'claude-code',
  });
  const messages = await app.invoke('get_chat_messages', {
    sessionId: sessions[0].id,
  });
  assert.equal(messages.length, 2);
  assert.ok(messages[1].content.endsWith(`\n\n${NOTE}`));
  assert.equal(messages[1].content.length, (8 << 20) + NOTE.length + 2);
  await page.reload();
  await toMain(page);
  await page.waitForSelector('[data-testid="chat-cut-note"]', {
    timeout: 60000,
  });
  const again = await noteInView(page);
  assert.ok(again.inView, `the stored cut is not in view: ${JSON.stringify(again)}`);
});
