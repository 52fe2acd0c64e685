// What a new user meets first: windows that come back from the task bar, the
// console's way to set a setting, and the page's own confirmations.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';

import { programPath, startApp } from '../harness.mjs';
import { eventually, sleep } from '../page.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.dispose();
});

const state = () => app.invoke('e2e_window_state', { label: 'main' });

// The program started again with the running copy's environment.
function launchAgain(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(programPath(), args, { env: app.env(), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

async function minimise() {
  await app.invoke('e2e_minimize_window', { label: 'main' });
  const s = await state();
  assert.equal(s.minimized && s.windowMinimized, true, 'main is minimised');
}

const restored = (s) => s.visible && !s.minimized && !s.windowMinimized && s;

for (const [how, bringBack] of [
  ['the tray item', () => app.invoke('e2e_use_tray', { action: '显示 Tarnwick' })],
  ['a click on the tray icon', () => app.invoke('e2e_use_tray', { action: 'click' })],
  [
    'a second launch',
    async () => {
      const r = await launchAgain([]);
      assert.equal(r.code, 0, r.stderr);
    },
  ],
]) {
  test(`a minimised main comes back through ${how}`, async () => {
    await minimise();
    await bringBack();
    await eventually('main restored', async () => restored(await state()));
  });
}

test('--set-setting writes the store from the console without reaching the running copy', async () => {
  await minimise();
  const r = await launchAgain(['--set-setting', 'skills_search_base_url=https://skills.local.test']);
  assert.deepEqual(r, { code: 0, stdout: 'skills_search_base_url 已保存\n', stderr: '' });
  assert.equal(await app.invoke('get_setting', { key: 'skills_search_base_url' }), 'https://skills.local.test');
  // Nothing was handed over: main stays where the user put it.
  await sleep(500);
  assert.equal((await state()).minimized, true);
  await app.invoke('bring_window_to_front');

  const bad = await launchAgain(['--set-setting', 'novalue']);
  assert.equal(bad.code, 2);
  assert.match(bad.stderr, /用法: tarnwick --set-setting KEY=VALUE/);
});

test("the page's confirm() is the program's own box, and its answer reaches the page", async () => {
  for (const accept of [true, false]) {
    await app.invoke('e2e_arm_confirmation', { accept });
    // Held until the armed answer comes.
    const answer = await app.page.evaluate(() => window.confirm('确定要清除缓存吗？'));
    assert.equal(answer, accept);
    assert.deepEqual(await app.invoke('e2e_last_confirmation'), {
      title: 'Tarnwick CN',
      text: '确定要清除缓存吗？',
      buttons: ['确定', '取消'],
    });
  }
});
