// The overlay window shows the skill-call list, not the application.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { artifactsDir, startApp } from '../harness.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.dispose();
});

test('the overlay window renders the skill-call list', async (t) => {
  try {
    await app.invoke('toggle_skill_overlay');
  } catch (e) {
    // A shell build without the overlay window says so; there is nothing to drive then.
    if (e.message === 'windows are not available') return t.skip(e.message);
    throw e;
  }
  const overlay = await app.pageOf('skill-overlay');
  await overlay.waitForSelector('[data-testid="overlay"]', { timeout: 30000 });
  await overlay.waitForFunction(() => document.body.innerText.includes('暂无调用记录'), { timeout: 30000 });
  const seen = await overlay.evaluate(() => ({
    title: document.querySelector('.overlay-title')?.textContent,
    splash: !!document.querySelector('[data-testid="splash"]'),
  }));
  assert.deepEqual(seen, { title: '技能调用记录', splash: false });
  fs.mkdirSync(artifactsDir, { recursive: true });
  await overlay.screenshot({ path: path.join(artifactsDir, 'frontend-overlay.png') });
});
