// Memory files, skills and MCP servers through the real program: a memory file
// edited and saved and one past the listing's cap left whole by a save, a skill
// ZIP made here uploaded, exported and uninstalled through the views and the
// real file dialogs, and an MCP preset started and stopped over a stand-in npx
// that only stays alive.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { App, makeRoot } from '../harness.mjs';
import { answerFileDialog, menu, waitText, writeZip } from '../page.mjs';

let root;
let app;
let searchService;
const searchRequests = [];

// The names a ZIP's central directory lists, read back from the file.
function zipNames(file) {
  const buf = fs.readFileSync(file);
  const names = [];
  for (let i = buf.indexOf(Buffer.from([0x50, 0x4b, 1, 2])); i >= 0; i = buf.indexOf(Buffer.from([0x50, 0x4b, 1, 2]), i + 4)) {
    const len = buf.readUInt16LE(i + 28);
    names.push(buf.subarray(i + 46, i + 46 + len).toString('utf8'));
  }
  return names;
}

// Clicks the button inside `scope` whose text contains `text`.
async function click(page, text, scope = 'body') {
  await page.waitForFunction(
    (s, t) => Array.from(document.querySelectorAll(`${s} button`)).some((b) => b.textContent.includes(t) && !b.disabled),
    { timeout: 30000 },
    scope,
    text,
  );
  await page.evaluate(
    (s, t) => Array.from(document.querySelectorAll(`${s} button`)).find((b) => b.textContent.includes(t) && !b.disabled).click(),
    scope,
    text,
  );
}

async function inputValue(page, label) {
  return page.evaluate((l) => document.querySelector(`input[aria-label="${l}"]`)?.value, label);
}

function processState(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
}

// The skills search service on loopback: one hit, and its archive.
function startSearchService(zipFile) {
  return new Promise((resolve) => {
    const srv = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      searchRequests.push(url.pathname + url.search);
      if (url.pathname === '/api/v1/search') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(
          JSON.stringify({
            results: [
              { slug: 'md-tables', name: 'Markdown 表格', description: '整理表格', category: 'document', author: 'e2e', version: '1.2.0', source: 'e2e' },
            ],
          }),
        );
      } else if (url.pathname === '/api/v1/download' && url.searchParams.get('slug') === 'md-tables') {
        res.writeHead(200, { 'content-type': 'application/zip' });
        res.end(fs.readFileSync(zipFile));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

before(async () => {
  root = makeRoot('skills-mcp');
  const marketZip = path.join(root, 'md-tables.zip');
  writeZip(marketZip, { 'SKILL.md': '---\nname: Markdown 表格\ndescription: 整理表格\n---\n' });
  searchService = await startSearchService(marketZip);
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, '.claude'), { recursive: true });
  fs.writeFileSync(path.join(home, 'CLAUDE.md'), '# 规则\n使用空格缩进\n');
  // Past the listing's 8 MiB cap: listed without its text.
  fs.writeFileSync(path.join(home, '.claude', 'MEMORY.md'), '# 笔记\n'.repeat(1_080_000) + 'end\n');
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  // What node runs in place of npm's npx: it stays up like a server would.
  fs.writeFileSync(path.join(bin, 'npx-cli.js'), 'setInterval(() => {}, 1000);\n');
  app = new App({ root });
  await app.start();
  // Outside services point at a closed loopback port; the npx stand-in is ours.
  await app.setSetting('web_base_url', 'http://127.0.0.1:9');
  await app.setSetting('code_search_base_url', 'http://127.0.0.1:9');
  await app.invoke('set_setting', { key: 'npx_cli_path', value: path.join(bin, 'npx-cli.js') });
  await app.setSetting('skills_search_base_url', `http://127.0.0.1:${searchService.address().port}`);
  await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await app.page.reload();
  await app.page.waitForSelector('[data-testid="main"]', { timeout: 60000 });
});

after(async () => {
  await app?.stop();
  searchService?.close();
  fs.rmSync(root, { recursive: true, force: true });
});

test('a memory file is edited and saved with its change summary', async () => {
  const { page } = app;
  await menu(page, '记忆管理');
  await waitText(page, '🧠 记忆管理 — claude-code');
  await waitText(page, '使用空格缩进');
  await click(page, '✏️ 编辑', '.memory-pane');
  await page.waitForSelector('textarea[aria-label="编辑内容"]');
  await page.evaluate(() => {
    const area = document.querySelector('textarea[aria-label="编辑内容"]');
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    set.call(area, '# 规则\n使用 Tab 缩进\n\n- 新增一条\n');
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await click(page, '💾 保存', '.memory-pane');
  await waitText(page, '✅ 保存成功（1 行修改, +2 行）');
  await app.screenshot('memory-saved');
  assert.equal(fs.readFileSync(path.join(app.home, 'CLAUDE.md'), 'utf8'), '# 规则\n使用 Tab 缩进\n\n- 新增一条\n');
  await page.evaluate(() => document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
  await page.waitForFunction(() => !document.querySelector('.memory'));
});

test('a memory file the listing could not read is left whole by a save', async () => {
  const { page } = app;
  const memory = path.join(app.home, '.claude', 'MEMORY.md');
  const before = fs.readFileSync(memory);
  await menu(page, '记忆管理');
  await waitText(page, '🧠 记忆管理 — claude-code');
  await page.evaluate(() => document.querySelector('.memory-files li:nth-child(2) .memory-file-main').click());
  await page.waitForFunction(() => document.querySelector('.memory-pane')?.innerText.includes('(空文件)'));
  assert.match(await page.evaluate(() => document.querySelector('.memory-files li:nth-child(2)').innerText), /^MEMORY\.md\s+0B · \d{4}-/);
  await click(page, '✏️ 编辑', '.memory-pane');
  await page.waitForSelector('textarea[aria-label="编辑内容"]');
  await page.evaluate(() => {
    const area = document.querySelector('textarea[aria-label="编辑内容"]');
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    set.call(area, '一行\n');
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await click(page, '💾 保存', '.memory-pane');
  await waitText(page, '❌ 保存失败: 保存失败: 现有文件无法作为文本完整读取（file larger than 8 MiB），未覆盖以免丢失其内容');
  await app.screenshot('memory-refused');
  assert.equal(await page.evaluate(() => document.querySelector('textarea[aria-label="编辑内容"]').value), '一行\n');
  assert.ok(fs.readFileSync(memory).equals(before));
  await page.evaluate(() => document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
  await page.waitForFunction(() => !document.querySelector('.memory'));
});

test('a skill ZIP is uploaded, exported and uninstalled through the market', async () => {
  const { page } = app;
  const zip = path.join(app.home, 'pdf-helper.zip');
  writeZip(zip, {
    'SKILL.md': '---\nname: PDF Helper\ndescription: 读取 PDF 文件\n---\n\n# PDF Helper\n',
    'scripts/run.sh': '#!/bin/sh\necho ok\n',
  });

  await menu(page, '技能市场');
  await waitText(page, '🧩 技能市场');
  // The route's address is a closed loopback port: the section says so and the rest works.
  await waitText(page, '❌ 加载技能市场失败');
  await click(page, '📤 上传技能');
  await click(page, '选择文件');
  // Qt's own title, in Chinese like the rest.
  assert.equal((await answerFileDialog(app, zip)).title, '打开');
  await page.waitForFunction(() => document.querySelector('input[aria-label="技能名称"]').value === 'PDF Helper', { timeout: 30000 });
  // The slug is the one the package's preview suggests.
  const slug = await inputValue(page, '技能 Slug');
  assert.match(slug, /^[a-z0-9][a-z0-9_-]*$/);
  await app.screenshot('skills-upload');
  await click(page, '✅ 安装技能');
  await waitText(page, `✅ 技能 '${slug}' 安装成功`);
  await page.waitForSelector(`.skills-installed [data-slug="${slug}"]`);
  assert.match(await page.evaluate((s) => document.querySelector(`.skills-installed [data-slug="${s}"]`).innerText, slug), /PDF Helper/);
  assert.deepEqual(await app.invoke('get_installed_skills'), [{ slug, savedOnly: false }]);

  const out = path.join(app.home, 'exported');
  await click(page, '⬇ 下载', `.skills-installed [data-slug="${slug}"]`);
  await answerFileDialog(app, out);
  await waitText(page, `📦 ${slug} 已导出`);
  assert.ok(fs.existsSync(`${out}.zip`), 'the export carries the .zip it was given');
  assert.ok(zipNames(`${out}.zip`).some((n) => n.endsWith('SKILL.md')));
  await app.screenshot('skills-exported');

  await click(page, '卸载', `.skills-installed [data-slug="${slug}"]`);
  await waitText(page, `✅ ${slug} 已卸载`);
  await page.waitForFunction((s) => !document.querySelector(`.skills-installed [data-slug="${s}"]`), {}, slug);
  assert.deepEqual(await app.invoke('get_installed_skills'), []);
  await page.evaluate(() => document.querySelector('.modal [aria-label="关闭"]').click());
});

test('a search hit installs from the market, is recorded as called, and uninstalls', async () => {
  const { page } = app;
  await menu(page, '技能市场');
  await waitText(page, '🧩 技能市场');
  await page.waitForSelector('input[aria-label="搜索技能"]');
  await page.type('input[aria-label="搜索技能"]', '表格');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.skills-grid [data-slug="md-tables"]', { timeout: 30000 });
  assert.ok(searchRequests.some((r) => r.startsWith('/api/v1/search?q=%E8%A1%A8%E6%A0%BC&limit=50')), searchRequests.join(' '));
  await waitText(page, '🌐 技能市场 (1)');
  await click(page, '安装', '.skills-grid [data-slug="md-tables"]');
  await waitText(page, '✅ Markdown 表格 安装成功', 60000);
  await page.waitForSelector('.skills-installed [data-slug="md-tables"]');
  await app.screenshot('skills-market-installed');
  assert.ok(searchRequests.includes('/api/v1/download?slug=md-tables'));
  const calls = await app.invoke('get_recent_skill_invokes', { limit: 5 });
  assert.ok(calls.some((c) => c.skill_slug === 'md-tables' && c.tool_id === 'claude-code'), JSON.stringify(calls));

  await click(page, '已安装', '.skills-grid [data-slug="md-tables"]');
  await waitText(page, '✅ md-tables 已卸载');
  await page.waitForFunction(() => !document.querySelector('.skills-installed [data-slug="md-tables"]'));
  await page.evaluate(() => document.querySelector('.modal [aria-label="关闭"]').click());
});

test('an MCP preset is added, started and stopped', async () => {
  const { page } = app;
  await menu(page, 'MCP 服务');
  await waitText(page, '🔌 MCP 管理');
  await click(page, '📦 预设模板');
  await click(page, '+ 添加到服务器列表', '[data-preset="everything"]');
  await waitText(page, '✅ 已添加 Everything');
  // The store comes with servers of its own; the preset joins them.
  await click(page, '📋 我的服务器 (');
  await click(page, '▶ 启动', '[data-server="everything"]');
  await page.waitForFunction(() => document.querySelector('[data-server="everything"]')?.innerText.includes('●运行中'), { timeout: 30000 });
  await waitText(page, '已启动 (PID');
  await app.screenshot('mcp-running');
  const server = (await app.invoke('get_mcp_servers')).find((s) => s.id === 'everything');
  assert.equal(server.running, true);
  assert.ok(server.pid > 0);
  assert.ok(['R', 'S'].includes(processState(server.pid)), `the server process runs (${processState(server.pid)})`);

  await click(page, '⏹ 停止', '[data-server="everything"]');
  await waitText(page, '✅ 已停止');
  await page.waitForFunction(() => !document.querySelector('[data-server="everything"]').innerText.includes('●运行中'));
  for (let i = 0; i < 50 && ['R', 'S'].includes(processState(server.pid)); i++) await sleep(100);
  assert.ok(!['R', 'S'].includes(processState(server.pid)), 'the server process has ended');
});
