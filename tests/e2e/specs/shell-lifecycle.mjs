import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startApp } from '../harness.mjs';

test('local storage survives exit_app and a new start; exit_app ends with 0 after its line', async () => {
  let app = await startApp();
  try {
    await app.page.evaluate(() => localStorage.setItem('tarnwick-e2e', 'kept'));
    const first = await app.stop();
    assert.deepEqual(first, { code: 0, signal: null });
    assert.equal(app.stderr.split('\n').filter((l) => l === '[exit_app] invoked, calling app.exit(0)').length, 1);

    app = await app.restart();
    assert.equal(await app.page.evaluate(() => localStorage.getItem('tarnwick-e2e')), 'kept');
    assert.match(app.stderr, /\[gateway\] app_data_dir set to: .*com\.tarnwick\.cn\.app\n/);
    assert.match(app.stderr, /\[gateway\] no enabled provider found, skipping auto-start\n/);
  } finally {
    await app.dispose();
  }
});

test('a setup failure ends the program with its text and a non-zero code', async () => {
  const fs = await import('node:fs');
  const path = await import('node:path');
  const { App } = await import('../harness.mjs');
  const app = new App();
  // A file where the data folder must go makes opening the store fail.
  fs.writeFileSync(path.join(app.root, 'config', 'com.tarnwick.cn.app'), 'not a folder');
  await assert.rejects(app.start());
  const r = await app.waitForExit();
  assert.notEqual(r.code, 0);
  assert.match(app.stderr, /^Failed to setup app: /m);
  await app.dispose();
});
