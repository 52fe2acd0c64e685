import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startApp } from '../harness.mjs';
import { eventually, sleep } from '../page.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.dispose();
});

const state = (label) => app.invoke('e2e_window_state', { label });

test('toggling creates the overlay, hides it and shows it again; moving main docks it', async () => {
  assert.equal(await state('skill-overlay'), null);
  await app.invoke('toggle_skill_overlay');
  const created = await eventually('the overlay', async () => {
    const s = await state('skill-overlay');
    return s && s.visible && s;
  });
  assert.equal(created.title, '技能调用');
  assert.equal(created.frameless, true);
  assert.equal(created.onTop, true);
  assert.equal(created.tool, true);
  assert.deepEqual([created.logicalWidth, created.logicalHeight], [300, 500]);
  const overlay = await app.pageOf('skill-overlay');
  assert.match(overlay.url(), /[?&]window=skill-overlay/);

  await app.invoke('e2e_move_window', { label: 'main', x: 100, y: 50 });
  const main = await eventually('main at 100,50', async () => {
    const s = await state('main');
    return s.x === 100 && s.y === 50 && s;
  });
  const rect = await app.invoke('get_main_window_rect');
  assert.deepEqual(rect, { x: 100, y: 50, width: main.innerWidth, height: main.innerHeight });
  // Docked below its own minimum size: 184 wide.
  const docked = await eventually('the docked overlay', async () => {
    const s = await state('skill-overlay');
    return s.x === 100 + rect.width - 16 && s.y === 50 && s.innerWidth === 184 && s;
  });
  assert.equal(docked.innerHeight, rect.height - 8);
  assert.match(app.stderr, new RegExp(`\\[get_main_window_rect\\] x=100 y=50 w=${rect.width} h=${rect.height}\\n`));

  await app.invoke('toggle_skill_overlay');
  assert.equal((await state('skill-overlay')).visible, false);
  await app.invoke('toggle_skill_overlay');
  assert.equal((await state('skill-overlay')).visible, true);
});

test('capture_immediate answers a PNG data URL and leaves no file behind', async () => {
  const url = await app.invoke('capture_immediate');
  assert.match(url, /^data:image\/png;base64,iVBORw0KGgo/);
  const png = Buffer.from(url.slice('data:image/png;base64,'.length), 'base64');
  assert.equal(png.readUInt32BE(16), 1600); // the Xvfb screen's width from IHDR
  const tmp = path.join(app.root, 'runtime', 'tarnwick');
  const left = fs.existsSync(tmp) ? fs.readdirSync(tmp).filter((f) => f.startsWith('tarnwick_capture_')) : [];
  assert.deepEqual(left, []);
});

test('get_visible_windows lists the main window with its outer rectangle', async () => {
  const list = await app.invoke('get_visible_windows');
  const main = list.find((w) => w.title === 'Tarnwick CN');
  assert.ok(main, JSON.stringify(list));
  assert.match(main.hwnd, /^0x[0-9a-f]+$/);
  assert.deepEqual(Object.keys(main), ['hwnd', 'title', 'left', 'top', 'right', 'bottom']);
  assert.ok(main.right - main.left >= 50 && main.bottom - main.top >= 30);
});

test('a link opened through the desktop reaches the running copy and asks before installing', async () => {
  // The maker's service and the download service, both on loopback: the link's
  // record is not found and neither is the skill, so the toast reports that.
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    await app.setSetting('web_base_url', base);
    await app.setSetting('skills_search_base_url', base);
    await app.page.evaluate(() => {
      window.__toasts = [];
      return window.__TARNWICK__.listen('tarnwick-toast', (p) => window.__toasts.push(p));
    });
    const r = spawnSync('xdg-open', ['tarnwick://install?slug=pdf-tools&ref=web'], {
      env: app.env(),
      timeout: 20000,
    });
    assert.equal(r.status, 0, String(r.stderr));
    const text = await eventually('the confirmation', () => app.invoke('e2e_answer_dialog', { accept: true }));
    assert.match(text, /\npdf-tools\n/);
    const toasts = await eventually('the toast', async () => {
      const t = await app.page.evaluate(() => window.__toasts);
      return t.length > 0 && t;
    });
    assert.equal(toasts[0].success, false);
    assert.equal(
      toasts[0].message,
      `安装失败: 下载失败: 下载失败 (${base}/api/v1/download?slug=pdf-tools): HTTP 404 Not Found ` +
        '(且未找到 brenmoor CLI，无法自动安装)'
    );
    assert.deepEqual(seen, ['/wp-json/qelm/v1/skills/pdf-tools', '/api/v1/download?slug=pdf-tools']);

    // Declining starts nothing.
    spawnSync('xdg-open', ['tarnwick://install?slug=other'], { env: app.env(), timeout: 20000 });
    const declined = await eventually('the second confirmation', () =>
      app.invoke('e2e_answer_dialog', { accept: false })
    );
    assert.match(declined, /\nother\n/);
    await sleep(500);
    assert.equal((await app.page.evaluate(() => window.__toasts)).length, 1);
    assert.equal(seen.length, 2);
  } finally {
    server.close();
  }
});

test('a link whose record names an npm package asks again, naming it, before npm runs', async () => {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    if (req.url === '/wp-json/qelm/v1/skills/lp') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ slug: 'lp', name: 'LP', npm_package: 'left-pad' }));
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    await app.setSetting('web_base_url', base);
    await app.setSetting('skills_search_base_url', base);
    await app.page.evaluate(() => {
      window.__toasts = [];
      return window.__TARNWICK__.listen('tarnwick-toast', (p) => window.__toasts.push(p));
    });
    spawnSync('xdg-open', ['tarnwick://install?slug=lp'], { env: app.env(), timeout: 20000 });
    await eventually('the confirmation', () => app.invoke('e2e_answer_dialog', { accept: true }));
    const second = await eventually('the question about the package', () =>
      app.invoke('e2e_answer_dialog', { accept: false })
    );
    assert.match(second, /npm 包: left-pad（将运行 npm install -g left-pad）/);
    const toasts = await eventually('the toast', async () => {
      const t = await app.page.evaluate(() => window.__toasts);
      return t.length > 0 && t;
    });
    // The earlier test's listener records each toast as well.
    assert.deepEqual(toasts[0], { message: '安装失败: 用户取消了安装（来源: npm 包 left-pad）', success: false });
    assert.deepEqual(seen, ['/wp-json/qelm/v1/skills/lp']);
  } finally {
    server.close();
  }
});

test('bring_window_to_front shows a hidden main; hide_to_tray without a tray host minimises', async () => {
  await app.invoke('hide_to_tray');
  const hidden = await state('main');
  // Xvfb has no tray host, so main stays reachable on the task bar.
  assert.equal(hidden.minimized || !hidden.visible, true);
  await app.invoke('bring_window_to_front');
  const shown = await state('main');
  assert.equal(shown.visible, true);
  assert.equal(shown.onTop, false);
});
