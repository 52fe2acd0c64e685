// Started as root with the web engine's sandbox on, the window cannot open:
// the program says so at once, and how to start it after all.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeRoot, programPath, sandboxEnv, startXvfb } from '../harness.mjs';

const line =
  'Tarnwick 无法以 root 身份打开窗口：网页引擎的沙箱不支持 root。请以普通用户运行，' +
  '或设置环境变量 QTWEBENGINE_DISABLE_SANDBOX=1 关闭沙箱（页面将不再隔离）后再启动\n';
const notRoot = process.getuid() !== 0 && 'needs root';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The harness switches the sandbox off for its starts; these leave it on.
function startAsRoot(root, display) {
  const env = { ...sandboxEnv(root), LANG: 'C.UTF-8', QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu' };
  if (display) env.DISPLAY = display;
  const child = spawn(programPath(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '', exit: null };
  child.stdout.on('data', (d) => (run.stdout += d));
  child.stderr.on('data', (d) => (run.stderr += d));
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve((run.exit = { code, signal }))));
  return run;
}

async function within(ms, promise, what) {
  const r = await Promise.race([promise, sleep(ms).then(() => null)]);
  if (!r) throw new Error(`timed out: ${what}`);
  return r;
}

test('without a display: the line on standard error, status 1, nothing written', { skip: notRoot }, async () => {
  const root = makeRoot('root');
  try {
    const run = startAsRoot(root, null);
    assert.deepEqual(await within(10000, run.exited, 'the program ends'), { code: 1, signal: null });
    assert.equal(run.stderr, line);
    assert.equal(run.stdout, '');
    assert.equal(fs.existsSync(path.join(root, 'config', 'com.tarnwick.cn.app')), false);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('with a display: the same line, and a native dialog that holds it', { skip: notRoot }, async () => {
  const root = makeRoot('root');
  const xvfb = await startXvfb();
  const run = startAsRoot(root, xvfb.display);
  try {
    const titled = async () => {
      let tree;
      try {
        tree = execFileSync('xwininfo', ['-root', '-tree', '-display', xvfb.display], { encoding: 'utf8' });
      } catch {
        // A window that goes while xwininfo walks the tree fails its query
        // (BadWindow): the next look sees the tree as it then stands.
        return false;
      }
      return /"Tarnwick CN": \("tarnwick" "tarnwick"\)\s+\d+x\d+/.test(tree);
    };
    const end = Date.now() + 20000;
    while (!(await titled())) {
      assert.equal(run.exit, null, `ended before the dialog: ${run.stderr}`);
      assert.ok(Date.now() < end, `no dialog: ${run.stderr}`);
      await sleep(150);
    }
    assert.equal(run.stderr.split('\n')[0] + '\n', line);
    assert.equal(fs.existsSync(path.join(root, 'config', 'com.tarnwick.cn.app')), false);
    // The dialog waits for the user; nothing else was started behind it.
    assert.equal(run.exit, null);
    assert.doesNotMatch(run.stderr, /Running as root without --no-sandbox/);
  } finally {
    run.child.kill('SIGTERM');
    await within(10000, run.exited, 'the program ends after SIGTERM');
    xvfb.proc.kill('SIGTERM');
    fs.rmSync(root, { recursive: true, force: true });
  }
});
