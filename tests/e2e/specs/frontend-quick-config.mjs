// The quick configuration in the real program: an edited address is stored
// and nothing else of its provider moves, so the list keeps its order and the
// gateway starts with the same provider after a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { App, makeRoot } from '../harness.mjs';
import { menu, waitText } from '../page.mjs';

const ADDRESS = 'http://127.0.0.1:9/v2';
let root;
let app;

before(async () => {
  root = makeRoot('quick-config');
  app = new App({ root });
  await app.start();
  // Keys stored before the page reads the providers, as a returning user has them.
  await app.invoke('set_provider_api_key', { providerId: 'deepseek', apiKey: 'sk-e2e-deepseek-0123456789ab' });
  await app.invoke('set_provider_api_key', { providerId: 'kimi', apiKey: 'sk-e2e-kimi-0123456789abcdef' });
  await app.invoke('set_provider_pricing', { providerId: 'kimi', inputPrice: 1.5, outputPrice: 3 });
  await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await app.page.reload();
  await app.page.waitForSelector('[data-testid="main"]', { timeout: 40000 });
});

after(async () => {
  await app?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('an edited address leaves its provider in place and the gateway on the provider it had', async () => {
  const { page } = app;
  const before = await app.invoke('get_providers');

  await menu(page, '一键配置');
  await waitText(page, '🚀 一键拉取所有模型');
  const field = await page.waitForSelector('.qc-item[data-provider="kimi"] input[aria-label="API 地址"]');
  await field.evaluate((e) => e.select());
  await field.type(ADDRESS);
  await page.click('.qc-item[data-provider="kimi"] .qc-actions button');
  await waitText(page, '✅ Kimi (月之暗面) 配置已保存');

  const after = await app.invoke('get_providers');
  assert.deepEqual(
    after.map((p) => p.id),
    before.map((p) => p.id),
  );
  const was = before.find((p) => p.id === 'kimi');
  const now = after.find((p) => p.id === 'kimi');
  assert.equal(now.base_url, ADDRESS);
  assert.deepEqual({ ...now, base_url: was.base_url, updated_at: was.updated_at }, was);

  app = await app.restart();
  await app.page.waitForSelector('[data-testid="main"]', { timeout: 40000 });
  assert.match(app.stderr, /\[gateway\] auto-starting on 127\.0\.0\.1:7899 \(upstream: https:\/\/api\.deepseek\.com\/v1\)/);
});
