// The terminal manager and the data dialog in the real program: a fake
// `claude` on PATH runs in a terminal session that survives leaving the view,
// and the configuration goes out and back in through the real file dialogs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { App, makeRoot } from '../harness.mjs';
import { answerFileDialog, countCommandsFromReload, installFakeClaude, menu, waitText } from '../page.mjs';

let root;
let app;

// claude-code is installed; its command answers --version and otherwise echoes
// what it is sent.
function prepareHome(r) {
  const env = installFakeClaude(r, [
    '#!/bin/sh',
    'if [ "$1" = "--version" ]; then echo 1.0.0; exit 0; fi',
    'echo "FAKE-CLAUDE-READY"',
    'while read line; do echo "fake claude got: $line"; done',
  ]);
  return { ...env, SHELL: '/bin/sh' };
}

// The foot counts the terminal manager's tools: as many as the catalogue gives
// a terminal session, each a button of the list.
async function waitRunning(page, n, timeout) {
  await page.waitForSelector('.tm-tool', { timeout: 30000 });
  const tools = await page.$$eval('.tm-tool', (buttons) => buttons.length);
  await waitText(page, `共 ${n}/${tools} 运行中`, timeout);
}

async function terminalText(page) {
  return page.evaluate(() => document.querySelector('.xterm-rows')?.textContent ?? '');
}

async function waitTerminal(page, text, timeout = 30000) {
  await page.waitForFunction(
    (t) => (document.querySelector('.xterm-rows')?.textContent ?? '').includes(t),
    { timeout },
    text,
  );
}

async function clickButton(page, text) {
  const ok = await page.evaluate((t) => {
    const b = Array.from(document.querySelectorAll('button')).find((e) => e.textContent.trim() === t);
    b?.click();
    return !!b;
  }, text);
  assert.ok(ok, `no button ${text}`);
}

before(async () => {
  root = makeRoot('tools');
  app = new App({ root, env: prepareHome(root) });
  await app.start();
  // A returning user: agreed and detected, landing in the terminal manager.
  const list = await app.invoke('detect_tools_detail');
  await app.invoke('save_detection_cache', { results: list.map((d) => [d.tool_id, d.installed]) });
  await app.page.evaluate(() => {
    localStorage.setItem('tarnwick-risk-agreed', 'true');
    localStorage.setItem('tarnwick-activeView', 'terminal-manager');
  });
  await countCommandsFromReload(app.page);
  await app.page.waitForSelector('[data-testid="main"]', { timeout: 30000 });
});

after(async () => {
  await app?.stop();
  fs.rmSync(root, { recursive: true, force: true });
});

test('the terminal manager runs claude and re-attaches after the view was left', async () => {
  const { page } = app;
  await waitRunning(page, 0);
  await page.click('.tm-tool[data-tool="claude-code"]');
  await waitTerminal(page, '[Tarnwick] Claude Code 已连接');
  await waitTerminal(page, 'FAKE-CLAUDE-READY');
  await page.click('.term-box');
  await page.keyboard.type('hello from the page');
  await page.keyboard.press('Enter');
  await waitTerminal(page, 'fake claude got: hello from the page');
  await waitRunning(page, 1, 10000);
  await app.screenshot('tools-terminal-manager');

  await menu(page, '历史对话');
  await waitText(page, '历史对话');
  assert.equal(await page.$('.xterm-rows'), null);
  await menu(page, '终端管理');
  await waitRunning(page, 1, 10000);
  await page.click('.tm-tool[data-tool="claude-code"]');
  await waitTerminal(page, '[Tarnwick] 重连到 Claude Code (session: term_claude-code_');
  await page.click('.term-box');
  await page.keyboard.type('again');
  await page.keyboard.press('Enter');
  await waitTerminal(page, 'fake claude got: again');

  const sent = await page.evaluate(() => window.__sent);
  assert.equal(sent.filter((n) => n === 'create_terminal_session').length, 1, `sent: ${sent.join(', ')}`);
  const sessions = await app.invoke('list_terminals');
  assert.deepEqual(
    sessions.map((s) => s.tool_id),
    ['claude-code'],
  );
  assert.ok(!(await terminalText(page)).includes('启动失败'));

  // A click on the running tool ends its session.
  await page.click('.tm-tool[data-tool="claude-code"]');
  await waitRunning(page, 0, 10000);
  assert.deepEqual(await app.invoke('list_terminals'), []);
});

// How many lit pixels a screenshot of the clip holds, decoded in the page
// itself (its policy lets data: images in).
async function litPixels(page, clip) {
  const png = await page.screenshot({ clip, encoding: 'base64' });
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if ((d[i] + d[i + 1] + d[i + 2]) / 3 > 90) lit += 1;
    return lit;
  }, png);
}

test('every glyph of a terminal line shows whole, underscores included', async () => {
  const { page } = app;
  await page.waitForSelector('.tm-tool[data-tool="claude-code"]', { timeout: 30000 });
  await page.click('.tm-tool[data-tool="claude-code"]');
  await waitTerminal(page, 'FAKE-CLAUDE-READY');
  await page.click('.term-box');
  await page.keyboard.type('a_b_c|gjpqy');
  await page.keyboard.press('Enter');
  await waitTerminal(page, 'fake claude got: a_b_c|gjpqy');
  // The box of each "_" as laid out, cut to the row that holds it: what the
  // renderer lets show of the glyph. A terminal fitted while the page was
  // still laying out can be narrow enough to wrap the line over two rows, so
  // the line is found as the fewest rows whose joined text holds it.
  const cells = await page.evaluate(() => {
    const target = 'fake claude got: a_b_c|gjpqy';
    const rows = Array.from(document.querySelectorAll('.xterm-rows > div'));
    let span = null;
    for (let first = 0; first < rows.length && !span; ++first) {
      let text = '';
      for (let last = first; last < rows.length && last < first + 4; ++last) {
        text += rows[last].textContent;
        if (text.includes(target)) {
          span = rows.slice(first, last + 1);
          break;
        }
      }
    }
    const out = [];
    for (const row of span ?? []) {
      const rowBox = row.getBoundingClientRect();
      const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (let i = n.data.indexOf('_'); i >= 0; i = n.data.indexOf('_', i + 1)) {
          const range = document.createRange();
          range.setStart(n, i);
          range.setEnd(n, i + 1);
          const r = range.getBoundingClientRect();
          out.push({ x: r.left, y: rowBox.top, width: r.width, height: rowBox.height });
        }
      }
    }
    return { found: !!span, out };
  });
  assert.ok(cells.found, 'no rows hold the line');
  assert.equal(cells.out.length, 2);
  for (const clip of cells.out) assert.ok((await litPixels(page, clip)) > 0, `no underscore drawn in ${JSON.stringify(clip)}`);
  await app.screenshot('tools-terminal-glyphs');
  await page.click('.tm-tool[data-tool="claude-code"]');
  await waitRunning(page, 0, 10000);
});

test('a printed flood of cursor queries is answered whole, in a few writes', async () => {
  const { page } = app;
  const queries = path.join(root, 'queries.txt');
  const replies = path.join(root, 'replies.bin');
  fs.writeFileSync(queries, '\x1b[6n'.repeat(40000));
  const writes = async () => (await page.evaluate(() => window.__sent)).filter((n) => n === 'write_terminal').length;

  await page.waitForSelector('.tm-tool[data-tool="claude-code"]', { timeout: 30000 });
  await page.click('.tm-tool[data-tool="claude-code"]');
  await waitTerminal(page, 'FAKE-CLAUDE-READY');
  await page.click('.term-box');
  // End of input for the fake tool: back to the shell.
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyD');
  await page.keyboard.up('Control');
  // The emulator answers each query with a report of its own; the raw-mode
  // shell's program reads none of them until cat drains them into the file.
  await page.keyboard.type(`stty raw -echo; cat ${queries}; timeout 5 cat > ${replies}; stty sane; echo FLOOD-$((1+1))`);
  await waitTerminal(page, 'FLOOD-$((1+1))');
  const before = await writes();
  await page.keyboard.press('Enter');
  await waitTerminal(page, 'FLOOD-2', 60000);
  const sent = (await writes()) - before - 1;
  const got = fs.readFileSync(replies, 'latin1');
  assert.equal(got.split('R').length - 1, 40000, 'every report reached the shell');
  assert.match(got, /^(\x1b\[\d+;\d+R)+$/);
  assert.ok(sent < 1000, `${sent} write_terminal calls for 40000 reports`);
  console.log(`# 40000 cursor reports in ${sent} write_terminal calls`);

  await page.click('.tm-tool[data-tool="claude-code"]');
  await waitRunning(page, 0, 10000);
});

test('export then import through the file dialogs', async () => {
  const { page } = app;
  await app.invoke('add_provider', {
    id: 'e2e-relay',
    name: 'E2E Relay',
    baseUrl: 'http://127.0.0.1:9/v1',
    icon: '🤖',
    category: 'relay',
  });
  await app.invoke('set_provider_api_key', { providerId: 'e2e-relay', apiKey: 'sk-e2e-export-key' });

  await menu(page, '数据管理');
  await waitText(page, '📥 数据管理');
  await clickButton(page, '导出');
  const target = path.join(app.home, 'backup.json');
  const asked = await answerFileDialog(app, target);
  const today = new Date().toISOString().slice(0, 10);
  assert.equal(asked.save, true);
  // Proposed in the home folder, which the page may write, by a dialog in Chinese.
  assert.equal(asked.proposed, path.join(app.home, `tarnwick-${today}.json`));
  assert.ok(asked.buttons.some((b) => b.includes('取消')), asked.buttons.join(', '));
  assert.match(asked.filter, /json/i);
  await waitText(page, '✅ 导出成功');
  const doc = JSON.parse(fs.readFileSync(target, 'utf8'));
  assert.equal(doc.version, '1.0');
  assert.ok(doc.providers.some((p) => p.id === 'e2e-relay' && p.api_key === 'sk-e2e-export-key'));

  await app.invoke('delete_provider', { id: 'e2e-relay' });
  assert.ok(!(await app.invoke('get_providers')).some((p) => p.id === 'e2e-relay'));

  await clickButton(page, '导入');
  const opened = await answerFileDialog(app, target);
  assert.equal(opened.save, false);
  await waitText(page, '导入完成');
  const back = (await app.invoke('get_providers')).find((p) => p.id === 'e2e-relay');
  assert.ok(back, 'the imported provider is back');
  assert.equal(back.api_key, 'sk-e2e-export-key');
  await app.screenshot('tools-data-imported');
  await page.click('.modal-head .icon-btn');
});

test('agent management reads the installed version and diagnoses the copies on PATH', async () => {
  const { page } = app;
  await menu(page, 'Agent 管理');
  const local = '.ag-card[data-tool="claude-code"] [data-field="local"]';
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === '1.0.0', { timeout: 60000 }, local);
  assert.match(await page.$eval('.ag-card[data-tool="claude-code"]', (e) => e.textContent), /✓ 已安装/);
  // Nothing answers for the registry here, so the latest version stays unknown.
  await page.waitForFunction(
    () => document.querySelector('.ag-card[data-tool="codex"] [data-field="state"]')?.textContent === '—',
    { timeout: 60000 },
  );
  await page.evaluate(() => {
    const card = document.querySelector('.ag-card[data-tool="claude-code"]');
    Array.from(card.querySelectorAll('button')).find((b) => b.textContent.trim() === '🔍 诊断').click();
  });
  await page.waitForFunction(
    () => /无冲突|发现冲突|诊断失败/.test(document.querySelector('.ag-card[data-tool="claude-code"] .ag-diag')?.textContent ?? ''),
    { timeout: 60000 },
  );
  const diag = await page.$eval('.ag-card[data-tool="claude-code"] .ag-diag', (e) => e.textContent);
  assert.ok(diag.includes(path.join(root, 'bin', 'claude')), diag);
  await app.screenshot('tools-agent-management');
});

test('feedback goes through the backend with the account from the settings', async () => {
  const { page } = app;
  const seen = [];
  const site = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization, body });
      res.writeHead(201, { 'Content-Type': 'application/json' });
      res.end('{"id":1}');
    });
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  try {
    await app.setSetting('web_base_url', `http://127.0.0.1:${site.address().port}`);
    await app.setSetting('feedback_user', 'site-bot');
    await app.setSetting('feedback_password', 'e2e-app-password');

    await menu(page, '反馈');
    await waitText(page, '💬 反馈');
    await page.type('.modal textarea', '终端很好用');
    await clickButton(page, '提交反馈');
    await waitText(page, '感谢反馈！');
    assert.equal(seen.length, 1);
    assert.equal(seen[0].method, 'POST');
    assert.equal(seen[0].url, '/wp-json/wp/v2/comments');
    assert.equal(seen[0].auth, `Basic ${Buffer.from('site-bot:e2e-app-password').toString('base64')}`);
    const body = JSON.parse(seen[0].body);
    assert.equal(body.content, '终端很好用');
    assert.equal(body.post, 2177);
    assert.equal(body.author_email, 'noreply@tarnwick.example');
    const pageText = await page.evaluate(() => document.documentElement.outerHTML);
    assert.ok(!pageText.includes('e2e-app-password'));
    await page.click('.modal-head .icon-btn');
  } finally {
    site.close();
  }
});

// The page's confirm() would block the page behind a modal box; the test
// answers yes and keeps the questions.
async function answerConfirmsYes(page) {
  await page.evaluate(() => {
    window.__confirms = [];
    window.confirm = (text) => {
      window.__confirms.push(text);
      return true;
    };
  });
}

test('the cache dialog clears the detection cache and cleans the session folders', async () => {
  const { page } = app;
  await menu(page, '清除缓存');
  await waitText(page, '🧹 缓存清理');
  await answerConfirmsYes(page);
  await clickButton(page, '🗑️ 清除缓存');
  await waitText(page, '✅ 缓存已清除');
  assert.equal(await app.invoke('has_detected_before'), false);

  const sessions = path.join(app.home, '.vazor', 'agents', 'main', 'sessions');
  fs.mkdirSync(sessions, { recursive: true });
  fs.writeFileSync(path.join(sessions, 's1.jsonl.bak'), Buffer.alloc(1_048_576));
  fs.writeFileSync(path.join(sessions, 's1.lock'), Buffer.alloc(524_288));
  fs.writeFileSync(path.join(sessions, 's1.jsonl'), 'kept');
  await clickButton(page, '🧹 清理存储空间');
  await waitText(page, '✅ 清理完成：删了 2 个文件，释放 1.5 MB');
  assert.deepEqual(fs.readdirSync(sessions), ['s1.jsonl']);
  assert.deepEqual(await page.evaluate(() => window.__confirms), [
    '确定要清除所有缓存数据吗？操作不可逆。',
    '将清理 VAzor session 缓存中的残留文件和旧 checkpoint。确定继续？',
  ]);
  await app.screenshot('tools-cache');
  await page.click('.modal-head .icon-btn');
});
