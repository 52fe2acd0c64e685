// The front end in the real program: first run through the agreement and the
// detection, a restart straight into the main layout, a key set and a provider
// switched for claude-code, and the stored theme applied before the bundle.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makeRoot, startApp } from '../harness.mjs';
import { clickText, countCommandsFromReload, installFakeClaude, waitText } from '../page.mjs';

const KEY = 'sk-e2e-frontend-0123456789abcdef';
let root;
let app;

const textOf = (page) => page.evaluate(() => document.body.innerText);

before(async () => {
  root = makeRoot('frontend');
  app = await startApp({ root, env: installFakeClaude(root, ['#!/bin/sh', 'echo 1.0.0']) });
});

after(async () => {
  await app?.stop();
  fs.rmSync(root, { recursive: true, force: true });
});

test('first run: splash, agreement, detection, main', async () => {
  const { page } = app;
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  await page.waitForSelector('[data-testid="splash"]', { timeout: 30000 });
  await waitText(page, '🔍 开始检测工具安装状态');
  await app.screenshot('frontend-welcome');
  await clickText(page, 'button', '🔍 开始检测工具安装状态');
  await waitText(page, '风险提示与使用协议');
  await page.evaluate(() => document.querySelectorAll('.check input')[0].click());
  assert.equal(await page.evaluate(() => document.querySelector('.modal-foot .btn-primary').disabled), true);
  await page.evaluate(() => document.querySelectorAll('.check input')[1].click());
  await app.screenshot('frontend-agreement');
  await clickText(page, 'button', '✔ 同意上述协议');
  await waitText(page, '正在检测');
  await app.screenshot('frontend-detecting');
  await waitText(page, '✅ 环境检测完成', 30000);
  assert.match(await textOf(page), /Claude Code[\s\S]*✅ 已安装/);
  await app.screenshot('frontend-detected');
  await clickText(page, 'button', '下一步');
  await page.waitForSelector('[data-testid="main"]');
  // One tab per tool of the store, which seeds every tool of the catalogue.
  const tools = (await app.invoke('get_cli_tools')).length;
  assert.ok(tools > 0);
  await page.waitForFunction((n) => document.querySelectorAll('[role="tab"]').length === n, {}, tools);
  await waitText(page, '已安装');
  await app.screenshot('frontend-main');
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick-risk-agreed')), 'true');
  const cache = await app.invoke('load_detection_cache');
  assert.ok(cache.some(([id, installed]) => id === 'claude-code' && installed === true));
});

test('restart goes straight to the main layout without detecting again', async () => {
  app = await app.restart();
  const { page } = app;
  await page.waitForSelector('[data-testid="main"]', { timeout: 30000 });
  assert.doesNotMatch(await textOf(page), /开始检测工具安装状态/);

  await countCommandsFromReload(page);
  await page.waitForSelector('[data-testid="main"]', { timeout: 30000 });
  const sent = await page.evaluate(() => window.__sent);
  assert.ok(sent.includes('has_detected_before'), `commands seen: ${sent.join(', ')}`);
  assert.ok(sent.includes('load_detection_cache'));
  assert.ok(!sent.includes('detect_tools_detail'));
  assert.ok(!sent.includes('save_detection_cache'));
});

test('a key set in the dialog switches claude-code and writes its settings', async () => {
  const { page } = app;
  const providers = await app.invoke('get_providers');
  const target = providers.find((p) => !p.api_key && p.category !== 'domestic') || providers.find((p) => !p.api_key);
  assert.ok(target, 'a provider without key');
  await clickText(page, 'button', '切换模型');
  await waitText(page, 'Claude Code - 切换供应商');
  await app.screenshot('frontend-providers');

  const card = `[data-provider="${target.id}"]`;
  await page.evaluate((c) => {
    const b = Array.from(document.querySelectorAll(`${c} button`)).find((e) => e.textContent.trim() === '切换');
    b.click();
  }, card);
  await waitText(page, '🔑 配置 API Key');
  const input = await page.$('.modal input[aria-label="API Key"]');
  assert.equal(await input.evaluate((e) => e.type), 'password');
  await input.type(KEY);
  await app.screenshot('frontend-key-dialog');
  await clickText(page, 'button', '保存并切换');
  await page.waitForFunction((c) => document.querySelector(c)?.innerText.includes('使用中'), { timeout: 30000 }, card);
  await waitText(page, '✅ API Key 已保存,Provider 已切换');
  await app.screenshot('frontend-switched');

  const settings = JSON.parse(fs.readFileSync(path.join(app.home, '.claude', 'settings.json'), 'utf8'));
  assert.equal(settings.env.ANTHROPIC_BASE_URL, target.base_url);
  assert.equal(settings.env.ANTHROPIC_API_KEY, KEY);
  const tools = await app.invoke('get_cli_tools');
  assert.equal(tools.find((t) => t.id === 'claude-code').active_provider_id, target.id);
  assert.ok(!app.stderr.includes(KEY), 'the key reached the log');
});

test('the menu dialogs open over the main layout', async () => {
  const { page } = app;
  await page.evaluate(() => document.querySelector('nav').click());
  await clickText(page, '.rail-label', '一键配置');
  await waitText(page, '🚀 一键拉取所有模型');
  await app.screenshot('frontend-quick-config');
  await page.evaluate(() => document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
  await clickText(page, '.rail-label', '一键切换');
  await waitText(page, '当前: ');
  await app.screenshot('frontend-quick-switch');
  await page.evaluate(() => document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
});

test('a stored light theme is applied before the bundle runs', async () => {
  const { page } = app;
  await clickText(page, '.rail-label', '外观');
  await clickText(page, '.theme-choice span', '浅色模式');
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick-theme')), 'light');
  app = await app.restart();
  // The theme script is a classic script ahead of the deferred module, so the
  // attribute is already set while the splash is still up.
  const seen = await app.page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    order: Array.from(document.querySelectorAll('script')).map((s) => (s.type === 'module' ? 'module' : s.src.split('/').pop())),
  }));
  assert.equal(seen.theme, 'light');
  assert.deepEqual(seen.order.slice(0, 2), ['theme-init.js', 'module']);
  await app.page.waitForSelector('[data-testid="main"]', { timeout: 30000 });
  await app.screenshot('frontend-main-light');
});
