// A data folder or store that another account made first is refused at start:
// one line, status 1, and nothing of the program's goes into it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeRoot, programPath, sandboxEnv, startXvfb } from '../harness.mjs';

const notRoot = process.getuid() !== 0 && 'needs root, to act as the account nobody through setpriv';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// sh -c `script` as the account nobody, with `args` as $1, $2.
function asNobody(script, ...args) {
  execFileSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'sh', '-c', `umask 0; ${script}`, 'sh', ...args]);
}

// The configuration folder others can write, and the data folder's place in it.
function sharedRoot() {
  const root = makeRoot('store');
  fs.chmodSync(root, 0o711);
  fs.chmodSync(path.join(root, 'config'), 0o777);
  const dir = path.join(root, 'config', 'com.tarnwick.cn.app');
  return { root, dir, db: path.join(dir, 'tarnwick.db') };
}

async function runToTheEnd(root) {
  const xvfb = await startXvfb();
  const env = {
    ...sandboxEnv(root),
    LANG: 'C.UTF-8',
    DISPLAY: xvfb.display,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
  };
  const child = spawn(programPath(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    const exit = await Promise.race([exited, sleep(60000).then(() => null)]);
    assert.ok(exit, `the program did not end: ${stderr}`);
    return { exit, stderr };
  } finally {
    child.kill('SIGKILL');
    xvfb.proc.kill('SIGTERM');
  }
}

const theirs = ' belongs to another account (uid 65534), not to this user (uid 0): move it away and start again';

test("another account's data folder: refused before the window, nothing written into it", { skip: notRoot }, async () => {
  const { root, dir, db } = sharedRoot();
  try {
    asNobody('mkdir -m 0777 "$1" && touch "$2" && chmod 0666 "$2"', dir, db);
    const { exit, stderr } = await runToTheEnd(root);
    assert.deepEqual(exit, { code: 1, signal: null });
    assert.ok(stderr.split('\n').includes(`Failed to setup app: Failed to open app data dir: ${dir}${theirs}`), stderr);
    assert.deepEqual(fs.readdirSync(dir), ['tarnwick.db']);
    assert.equal(fs.statSync(db).size, 0);
    assert.equal(fs.statSync(dir).mode & 0o7777, 0o777);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test("another account's store in the user's folder: setup ends with the line, the store unopened", { skip: notRoot }, async () => {
  const { root, dir, db } = sharedRoot();
  try {
    fs.mkdirSync(dir, { mode: 0o777 });
    fs.chmodSync(dir, 0o777);
    asNobody('touch "$1" && chmod 0666 "$1"', db);
    fs.chmodSync(dir, 0o700);
    const { exit, stderr } = await runToTheEnd(root);
    assert.deepEqual(exit, { code: 1, signal: null });
    assert.ok(stderr.split('\n').includes(`Failed to setup app: Failed to open database: ${db}${theirs}`), stderr);
    assert.equal(fs.statSync(db).size, 0);
    assert.equal(fs.existsSync(`${db}-journal`), false);
    assert.equal(fs.statSync(db).uid, 65534);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
