// The chat view in the real program against a provider stand-in on loopback
// that speaks server-sent events: the answer streams in piece by piece, is
// stored (it is there after a reload), a refused key gives one error card,
// a skill marker in the answer reaches the overlay window, and the
// announcement's pictures cost its dialog no more than the small one drawn.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { App, artifactsDir, makeRoot } from '../harness.mjs';
import { dataUrl, nestedUseSvg, zeroPng } from '../media-shapes.mjs';
import { answerFileDialog, clickText, eventually, menu, sleep, startProvider, storedZip, useLoopProvider, waitText } from '../page.mjs';
import { descendants, rss } from '../procs.mjs';

const KEY = 'sk-e2e-chat-0123456789abcdef';
const BAD_KEY = 'sk-e2e-refused-0000000000';
const PIECES = ['你好', '，我是', '<skill:e2e-skill>', '流式', '测试助手。'];
// Its answer is 10,000 quote markers, deeper than the markdown parser's stack.
const HOSTILE_QUESTION = '回答一万个引用符号';
const ANNOUNCEMENT = {
  enabled: true,
  id: 3,
  title: '维护通知',
  content: '<p>今晚 <b>维护</b> <a href="https://example.invalid/n">详情</a></p><img src="x" onerror="window.__pwned=1">',
  link: 'https://example.invalid/a',
  external_link: '',
  level: 'warning',
  category: '系统',
  start_date: '',
  end_date: '',
  updated_at: '2026-12-16 10:00:00',
};

// The provider's API and the web site on loopback: a refused key gets one 401,
// the announcement is there, and a chat answer streams in PIECES.
function startChatProvider() {
  return startProvider({
    route: (r, res) => {
      if (r.auth === `Bearer ${BAD_KEY}`) {
        res.writeHead(401, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'invalid api key', type: 'invalid_request_error' } }));
        return true;
      }
      if (r.method === 'GET' && r.url === '/wp-json/qelm/v1/announcements/current') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(ANNOUNCEMENT));
        return true;
      }
      return false;
    },
    stream: async (event, r) => {
      const asked = JSON.parse(r.body).messages.at(-1).content;
      if (asked === HOSTILE_QUESTION) {
        // Ten pieces, so the page draws the answer while it grows.
        for (let i = 0; i < 10; i++) event({ choices: [{ index: 0, delta: { content: '>'.repeat(1000) } }] });
        return;
      }
      for (const p of PIECES) {
        event({ choices: [{ index: 0, delta: { content: p } }] });
        await sleep(300);
      }
      const usage = { prompt_tokens: 1200, completion_tokens: 34, total_tokens: 1234 };
      event({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }], usage });
    },
  });
}

let root;
let app;
let provider;
let overlay = null;

const textOf = (page) => page.evaluate(() => document.body.innerText);
const bubbles = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll('[data-testid="chat-msg"] .chat-bubble')).map((e) => e.innerText));

async function toMain(page) {
  await page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await page.reload();
  await page.waitForSelector('[data-testid="main"]', { timeout: 40000 });
}

async function send(page, text) {
  await page.waitForSelector('textarea.chat-input:not([disabled])', { timeout: 30000 });
  await page.focus('textarea.chat-input');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

before(async () => {
  // The nested-<use> SVG and a PNG stating 20000×20000 pixels, each of which
  // took the renderer to gigabytes when the dialog was opened, beside one
  // that is drawn.
  const svg = dataUrl('svg+xml', Buffer.from(nestedUseSvg()));
  const big = dataUrl('png', await zeroPng(20000, 20000));
  const small = dataUrl('png', await zeroPng(64, 48));
  ANNOUNCEMENT.content += `<p><img src="${svg}" alt="示意图"><img src="${big}" alt="海报"><img src="${small}" alt="小图"></p>`;
  provider = await startChatProvider();
  root = makeRoot('chat');
  app = new App({ root });
  await app.start();
  await app.setSetting('web_base_url', `http://127.0.0.1:${provider.port}`);
  await useLoopProvider(app, provider.port, KEY);
  await toMain(app.page);
});

after(async () => {
  await app?.stop();
  provider?.server.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('tokens stream in, the marker goes to the overlay, and the reply is stored', async (t) => {
  const { page } = app;
  await clickText(page, 'button', '+ 新建对话');
  await page.waitForSelector('textarea.chat-input', { timeout: 30000 });

  try {
    await app.invoke('toggle_skill_overlay');
    overlay = await app.pageOf('skill-overlay');
    await overlay.waitForSelector('[data-testid="overlay"]', { timeout: 30000 });
  } catch (e) {
    if (e.message !== 'windows are not available') throw e;
    t.diagnostic('no overlay window in this shell build');
  }

  // Every text the answer's bubble shows on its way to the end.
  await page.evaluate(() => {
    window.__answers = [];
    new MutationObserver(() => {
      const all = document.querySelectorAll('.chat-assistant .chat-bubble');
      const last = all[all.length - 1];
      if (last && window.__answers[window.__answers.length - 1] !== last.innerText) window.__answers.push(last.innerText);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await send(page, '讲一个故事');
  await waitText(page, '你好，我是流式测试助手。');
  await app.screenshot('frontend-chat-answer');
  const states = await page.evaluate(() => window.__answers);
  assert.ok(states.some((s) => s.includes('正在思考')), `states: ${JSON.stringify(states)}`);
  assert.ok(
    states.some((s) => s.startsWith('你好') && !s.includes('测试助手')),
    `the answer arrived in one piece: ${JSON.stringify(states)}`,
  );
  assert.ok(states.every((s) => !s.includes('<skill:')), 'a skill marker reached the page');

  const req = provider.requests.find((r) => r.url.endsWith('/chat/completions'));
  assert.equal(req.auth, `Bearer ${KEY}`);
  const body = JSON.parse(req.body);
  assert.equal(body.stream, true);
  assert.equal(body.messages[body.messages.length - 1].content, '讲一个故事');

  // The usage reported by the stream reaches the toolbar.
  await page.waitForFunction(() => document.querySelector('[data-testid="chat-usage"]')?.innerText.includes('1.2k'), {
    timeout: 15000,
  });

  if (overlay) {
    await overlay.waitForFunction(() => document.body.innerText.includes('e2e-skill'), { timeout: 15000 });
    fs.mkdirSync(artifactsDir, { recursive: true });
    await overlay.screenshot({ path: path.join(artifactsDir, 'frontend-chat-overlay.png') });
  }

  // The history lists the stored turn without a change of tool.
  await menu(page, '历史对话');
  await waitText(page, '📋 历史对话');
  await page.waitForFunction(() => document.querySelector('.session.active .session-meta')?.innerText.startsWith('2 条消息'), {
    timeout: 15000,
  });
  await page.click('.session.active .session-main');
  await page.waitForSelector('textarea.chat-input', { timeout: 30000 });

  await page.reload();
  await page.waitForSelector('[data-testid="main"]', { timeout: 40000 });
  await waitText(page, '你好，我是流式测试助手。');
  const shown = await bubbles(page);
  assert.deepEqual(shown, ['讲一个故事', '你好，我是流式测试助手。']);
  assert.doesNotMatch(await textOf(page), /<skill:/);
});

test('the announcement draws only its small picture and names the others; the renderer stays small', async (t) => {
  const { page } = app;
  const ended = () => app.stderr.includes('[shell] the page of main ended');
  // The RSS of the program's largest child process: its web engine's renderer.
  const rendererRss = () => Math.max(0, ...descendants(app.proc.pid).map(rss));
  await waitText(page, '📢 维护通知');
  const base = rendererRss();
  let peak = base;
  const timer = setInterval(() => (peak = Math.max(peak, rendererRss())), 100);
  try {
    await clickText(page, '.chat-banner-text', '📢 维护通知');
    await eventually(
      'the small picture decoded',
      () => page.evaluate(() => document.querySelector('.chat-ann-content img[alt="小图"]')?.naturalWidth === 64),
      15000,
    );
    await sleep(2000);
  } finally {
    clearInterval(timer);
  }
  const shown = await page.evaluate(() => {
    const box = document.querySelector('.chat-ann-content');
    return {
      imgs: Array.from(box.querySelectorAll('img[src]')).map((i) => i.alt),
      text: box.textContent,
    };
  });
  t.diagnostic(`renderer ${(base / 2 ** 20).toFixed(0)} MiB before the dialog, peak ${(peak / 2 ** 20).toFixed(0)} MiB`);
  assert.deepEqual(shown.imgs, ['小图']);
  assert.match(shown.text, /🖼 示意图（SVG 图片不显示）/);
  assert.match(shown.text, /🖼 海报（图片过大（20000×20000））/);
  assert.ok(!ended(), app.stderr);
  assert.ok(peak - base < 512 * 2 ** 20, `renderer grew by ${peak - base} bytes`);
  await page.click('.modal [aria-label="关闭"]');
});

test('the announcement shows sanitised and stays dismissed after a reload', async () => {
  const { page } = app;
  await waitText(page, '📢 维护通知');
  await clickText(page, '.chat-banner-text', '📢 维护通知');
  await page.waitForSelector('.chat-ann-content');
  const seen = await page.evaluate(() => ({
    html: document.querySelector('.chat-ann-content').innerHTML,
    badge: document.querySelector('.modal').innerText.includes('警告'),
    pwned: window.__pwned === 1,
  }));
  assert.ok(seen.badge);
  assert.ok(seen.html.includes('<b>维护</b>'));
  assert.ok(!seen.html.includes('onerror') && !seen.pwned, seen.html);
  await app.screenshot('frontend-chat-announcement');
  await page.click('.modal [aria-label="关闭"]');
  await page.click('[aria-label="关闭公告"]');
  assert.equal(await page.$('[data-testid="announcement"]'), null);
  await page.reload();
  await page.waitForSelector('[data-testid="main"]', { timeout: 40000 });
  await page.waitForSelector('textarea.chat-input', { timeout: 30000 });
  await sleep(500);
  assert.equal(await page.$('[data-testid="announcement"]'), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick-announcement-dismissed')), ANNOUNCEMENT.updated_at);
});

test('a screenshot is cropped in the page and sent as an image', async () => {
  const { page } = app;
  await page.click('button[aria-label="截图"]');
  await page.waitForSelector('[data-testid="screenshot-overlay"] img', { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('.shot-image')?.naturalWidth > 0);
  const box = await (await page.$('.shot-image')).boundingBox();
  const natural = await page.evaluate(() => {
    const i = document.querySelector('.shot-image');
    return { w: i.naturalWidth, h: i.naturalHeight, cw: i.clientWidth, ch: i.clientHeight };
  });
  // A click is no selection.
  await page.mouse.click(box.x + 40, box.y + 40);
  assert.equal(await page.$('[data-testid="screenshot-selection"]'), null);
  await page.mouse.move(box.x + 40, box.y + 40);
  await page.mouse.down();
  await page.mouse.move(box.x + 240, box.y + 140, { steps: 6 });
  await page.mouse.up();
  const w = Math.round((200 * natural.w) / natural.cw);
  const h = Math.round((100 * natural.h) / natural.ch);
  await waitText(page, `✓ 确认 (${w}×${h})`);
  await app.screenshot('frontend-chat-crop');
  await clickText(page, 'button', `✓ 确认 (${w}×${h})`);
  await page.waitForSelector('[data-testid="pending-attachment"] img');
  const png = await page.evaluate(async () => {
    const src = document.querySelector('[data-testid="pending-attachment"] img').src;
    const img = new Image();
    img.src = src;
    await img.decode();
    return { prefix: src.slice(0, 22), w: img.naturalWidth, h: img.naturalHeight };
  });
  assert.deepEqual(png, { prefix: 'data:image/png;base64,', w, h });

  const before = provider.requests.length;
  // "hello" names a skill of the keyword table: logged before the answer, shown under it and in the overlay.
  await send(page, '看这张图 hello');
  await page.waitForFunction(() => {
    const all = document.querySelectorAll('.chat-assistant .chat-bubble');
    return all.length >= 2 && all[all.length - 1].innerText.includes('测试助手。');
  });
  const body = provider.requests.slice(before).find((r) => r.url.endsWith('/chat/completions')).body;
  assert.ok(body.includes('data:image/png;base64,'), 'the cropped image was not sent');
  assert.ok(await page.$('.chat-user img.md-img'), 'the image is not shown in the message');
  await waitText(page, '⚡ 测试 Hello Agent');
  if (overlay) await overlay.waitForFunction(() => document.body.innerText.includes('测试 Hello Agent'), { timeout: 15000 });
  const logged = await app.invoke('get_recent_skill_invokes', { limit: 10 });
  assert.ok(logged.some((r) => r.skill_slug === 'test-hello-agent' && r.tool_id === 'claude-code'));
});

test('dropped files are read, cut and sent; their text stays out of the bubble', async () => {
  const { page } = app;
  const dir = path.join(app.home, 'Documents');
  fs.mkdirSync(dir, { recursive: true });
  const long = path.join(dir, 'long.txt');
  fs.writeFileSync(long, `${'甲'.repeat(4000)}乙`);
  const docx = path.join(dir, 'plan.docx');
  fs.writeFileSync(
    docx,
    storedZip({
      'word/document.xml':
        '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>季度计划正文</w:t></w:r></w:p></w:body></w:document>',
    }),
  );
  const bin = path.join(dir, 'tool.bin');
  fs.writeFileSync(bin, Buffer.from([0, 1, 2]));
  assert.equal(await app.invoke('e2e_drop_files', { label: 'main', paths: [long, docx, bin] }), true);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="pending-attachment"]').length === 3, { timeout: 15000 });
  await waitText(page, '已添加 3 个附件');

  // One more through the 📎 button and the native file dialog.
  const notes = path.join(dir, 'notes.md');
  fs.writeFileSync(notes, '# 备注\n\n第二段');
  await page.click('button[aria-label="添加附件"]');
  assert.ok(await answerFileDialog(app, notes), 'the file dialog never opened');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="pending-attachment"]').length === 4, { timeout: 15000 });
  await waitText(page, '已添加附件');

  const before = provider.requests.length;
  await send(page, '总结这些文件');
  await waitText(page, '截断发送 · 4000 / 4001 字');
  await page.waitForFunction(() => {
    const all = document.querySelectorAll('.chat-assistant .chat-bubble');
    return all.length >= 3 && all[all.length - 1].innerText.includes('测试助手。');
  });
  const body = JSON.parse(provider.requests.slice(before).find((r) => r.url.endsWith('/chat/completions')).body);
  const last = body.messages[body.messages.length - 1];
  const sent = typeof last.content === 'string' ? last.content : JSON.stringify(last.content);
  assert.ok(sent.includes(`--- 文件 long.txt ---\n${'甲'.repeat(4000)}\n\n[… 已截断，原文件共 4001 字，仅发送前 4000 字给 AI]`));
  assert.ok(!sent.includes('乙'));
  assert.ok(sent.includes('--- 文件 plan.docx ---\n季度计划正文'));
  assert.ok(sent.includes('[文件: tool.bin]'));
  assert.ok(sent.includes('--- 文件 notes.md ---\n# 备注\n\n第二段'));
  const bubble = (await bubbles(page)).filter((b) => b.includes('总结这些文件'))[0];
  assert.ok(bubble.includes('附件 · 不会发送给 AI'));
  assert.ok(!bubble.includes('甲甲') && !bubble.includes('季度计划正文') && !bubble.includes('[文件:'), bubble);
  assert.ok(!bubble.includes('第二段'), "a file's text after its first blank line reached the bubble");
  await app.screenshot('frontend-chat-files');
});

test('an answer too deep for markdown leaves the window usable, streamed and stored', async () => {
  const { page } = app;
  const hostile = '>'.repeat(10000);
  await clickText(page, 'button', '+ 新对话');
  // Sessions are ordered by their last change in whole seconds: this one is
  // to be the newest.
  await sleep(1100);
  await send(page, HOSTILE_QUESTION);
  await page.waitForSelector('textarea.chat-input:not([disabled])', { timeout: 30000 });
  assert.deepEqual(await bubbles(page), [HOSTILE_QUESTION, hostile]);

  // The newest session opens at start once it was drawn in full: after a
  // reload it is drawn from the store.
  await page.waitForFunction(() => localStorage.getItem('tarnwick-drawing-session') === null, { timeout: 30000 });
  await page.reload();
  await page.waitForSelector('[data-testid="main"]', { timeout: 40000 });
  await page.waitForFunction((n) => document.body.innerText.includes('>'.repeat(n)), { timeout: 30000 }, 10000);
  assert.deepEqual(await bubbles(page), [HOSTILE_QUESTION, hostile]);
  await app.screenshot('frontend-chat-hostile');
  // And the way to delete it is still there.
  await clickText(page, 'button', '🗑️ 删除');
  await waitText(page, '会话已删除');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-msg"]').length === 0, { timeout: 15000 });
});

test('a refused key shows one error card', async () => {
  const { page } = app;
  await app.invoke('set_provider_api_key', { providerId: 'e2e-loop', apiKey: BAD_KEY });
  await send(page, '再讲一个');
  await waitText(page, '❌ 发送失败');
  // Both the event and the rejection have arrived by the time the input is free again.
  await page.waitForSelector('textarea.chat-input:not([disabled])', { timeout: 30000 });
  await sleep(500);
  const cards = (await bubbles(page)).filter((b) => b.includes('❌ 发送失败'));
  assert.equal(cards.length, 1, JSON.stringify(cards));
  assert.match(cards[0], /401|invalid api key/);
  assert.ok(!app.stderr.includes(BAD_KEY) && !app.stderr.includes(KEY), 'a key reached the log');
  await app.screenshot('frontend-chat-error');

  // The ledger reads the usage rows the three answers left behind.
  await page.click('[data-testid="chat-usage"]');
  await waitText(page, '账本详情');
  await page.waitForSelector('[data-testid="ledger-chart"] .chat-bar-in');
  const mine = await page.$eval('[data-testid="ledger-mine"]', (e) => e.innerText);
  assert.match(mine, /↑ 3\.6k/);
  await app.screenshot('frontend-chat-ledger');
  await page.keyboard.press('Escape');
  await page.evaluate(() => document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));

  // The engine has no speech service here; the button says so instead of listening to nothing.
  await page.click('button[aria-label="语音输入"]');
  await waitText(page, '当前浏览器不支持语音输入', 10000);
});
