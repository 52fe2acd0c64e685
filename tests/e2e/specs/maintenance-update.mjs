import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { programPath, startApp } from '../harness.mjs';
import { sleep } from '../page.mjs';

function serve(files) {
  return new Promise((resolve) => {
    const srv = http.createServer((req, res) => {
      const body = files[req.url];
      if (body === undefined) {
        res.writeHead(404, { 'Content-Type': 'text/html' });
        res.end('<html>404</html>');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
      res.end(body);
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

function canConnect(socketPath) {
  return new Promise((resolve) => {
    const s = net.connect(socketPath);
    s.on('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
  });
}

// The copies of the program that run with this test's folders, by process id.
function copiesOf(root) {
  const bin = fs.realpathSync(programPath());
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`) !== bin) continue;
      const env = fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${path.join(root, 'home')}`)) out.push(Number(name));
    } catch {
      // gone, or not ours
    }
  }
  return out;
}

test('a signed update runs its installer and the program comes back as the running copy', async () => {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const app = await startApp();
  const marker = path.join(app.root, 'installed');
  const installer = Buffer.from(`#!/bin/sh\necho ran > '${marker}'\n`);
  const srv = await serve({
    '/dl/setup.exe': installer,
    '/dl/setup.exe.sig': crypto.sign(null, installer, privateKey),
  });
  const url = `http://127.0.0.1:${srv.address().port}/dl/setup.exe`;
  const oldPid = app.proc.pid;
  let newPid = null;
  try {
    const key = publicKey.export({ format: 'der', type: 'spki' }).toString('base64');
    await app.setSetting('update_public_key', key);
    await app.page.evaluate(() => {
      window.__progress = [];
      return window.__TARNWICK__.listen('tarnwick_download_progress', (e) =>
        window.__progress.push(e.payload ?? e)
      );
    });
    const reply = await app.invoke('download_and_install', { url });
    assert.equal(reply, 'Download complete. Tarnwick will restart shortly.');
    const statuses = await app.page.evaluate(() => window.__progress.map((p) => p.status).filter(Boolean));
    assert.deepEqual(statuses, ['starting', 'installing']);

    // The old copy ends by itself through its normal exit path.
    const exit = await Promise.race([app.exited, sleep(30000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.ok(fs.existsSync(marker), 'the installer did not run');

    // The new copy did not hand its arguments to the old one and end: it holds
    // the single-instance socket now.
    const sock = path.join(app.root, 'runtime', 'tarnwick', `com.tarnwick.cn.app-${process.getuid()}.sock`);
    let listening = false;
    for (let i = 0; i < 100 && !listening; i++) {
      listening = await canConnect(sock);
      if (!listening) await sleep(200);
    }
    const copies = copiesOf(app.root).filter((p) => p !== oldPid);
    newPid = copies[0] ?? null;
    assert.ok(listening, 'no copy of the program is running after the restart');
    assert.equal(copies.length, 1);
  } finally {
    if (newPid) {
      process.kill(newPid, 'SIGTERM');
      for (let i = 0; i < 50 && copiesOf(app.root).includes(newPid); i++) await sleep(100);
    }
    srv.close();
    await app.dispose();
  }
});
