import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { readPng, startApp } from '../harness.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.dispose();
});

test('the page comes from the embedded assets and runs its module script', async () => {
  const url = await app.page.evaluate(() => location.href);
  assert.match(url, /^tarnwick-app:\/\/localhost\/index\.html/);
  await app.page.waitForFunction(
    () => document.querySelector('script[type="module"]') && document.getElementById('root')?.childElementCount > 0,
    { timeout: 30000 }
  );
  const shot = await app.screenshot('main-window');
  assert.ok(shot.endsWith('.png'));
});

test('the page runs under a policy that refuses inline scripts it injects', async () => {
  const r = await app.page.evaluate(() => {
    const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
    const s = document.createElement('script');
    s.textContent = 'window.__injected = true;';
    document.head.appendChild(s);
    return { policy: meta && meta.content, injected: window.__injected === true };
  });
  assert.match(r.policy, /default-src 'self'/);
  assert.match(r.policy, /object-src 'none'/);
  assert.equal(r.injected, false);
});

test('commands are answered by the backend', async () => {
  assert.equal(await app.invoke('get_app_version'), '0.1.2');
  await assert.rejects(app.invoke('x'), { message: 'Command x not found' });
  await assert.rejects(app.invoke('Get_app_version'), { message: 'Command Get_app_version not found' });
});

const gpuPresent =
  fs.existsSync('/dev/nvidiactl') ||
  (fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => /^(renderD|card)/.test(n)));

test('without a GPU the window is drawn in software, with no OpenGL rasterizer loaded', { skip: gpuPresent }, async () => {
  const maps = fs.readFileSync(`/proc/${app.proc.pid}/maps`, 'utf8');
  assert.doesNotMatch(maps, /swrast_dri|libLLVM/);
  // The setting that turned OpenGL off is not handed on to child processes.
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let stat, environ;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== app.proc.pid) continue;
      environ = fs.readFileSync(`/proc/${pid}/environ`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    assert.doesNotMatch(environ, /QT_XCB_GL_INTEGRATION/, `child ${pid}`);
  }

  // What the page shows reaches the screen: one colour over the whole page,
  // read back from a capture of the screen at the window's centre.
  await app.page.evaluate(() => {
    const d = document.createElement('div');
    d.id = 'paint-probe';
    d.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgb(255,0,255)';
    document.body.appendChild(d);
  });
  try {
    const main = (await app.invoke('get_visible_windows')).find((w) => w.title === 'Tarnwick CN');
    assert.ok(main);
    const x = Math.round((main.left + main.right) / 2);
    const y = Math.round((main.top + main.bottom) / 2);
    let seen;
    for (let i = 0; i < 50; i++) {
      const url = await app.invoke('capture_immediate');
      seen = readPng(Buffer.from(url.slice('data:image/png;base64,'.length), 'base64')).rgb(x, y);
      if (seen.join() === '255,0,255') break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(seen, [255, 0, 255]);
  } finally {
    await app.page.evaluate(() => document.getElementById('paint-probe')?.remove());
  }
});

test('text files: inside home allowed and private, outside refused', async () => {
  const fs = await import('node:fs');
  const path = await import('node:path');
  const target = path.join(app.home, 'export.json');
  await app.call('fs.writeTextFile', target, '{"api_key":"k"}');
  assert.equal(fs.statSync(target).mode & 0o777, 0o600);
  assert.equal(await app.call('fs.readTextFile', target), '{"api_key":"k"}');
  await assert.rejects(app.call('fs.writeTextFile', '/etc/tarnwick-e2e.txt', 'x'), {
    message: '路径不在允许的文件夹内: /etc/tarnwick-e2e.txt',
  });
  await assert.rejects(app.call('fs.readTextFile', path.join(app.home, '..', 'config', 'x')), /路径不在允许的文件夹内/);
});

test('navigation off our scheme is refused', async () => {
  await app.page.evaluate(() => {
    location.href = 'http://127.0.0.1:9/elsewhere';
  });
  await new Promise((r) => setTimeout(r, 1000));
  assert.match(await app.page.evaluate(() => location.href), /^tarnwick-app:/);
});
