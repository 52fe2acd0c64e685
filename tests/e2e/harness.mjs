// Starts the real program under its own Xvfb with its own HOME and XDG
// folders, connects puppeteer-core to its web engine over the remote-debugging
// port, and hands the test the page and a few helpers. Nothing here talks to
// anything but loopback.
//
//   const app = await startApp();          // or startApp({ root }) to reuse folders
//   await app.invoke('get_app_version');   // resolves with the reply, rejects with Error(text)
//   await app.page.evaluate(...);
//   const again = await app.restart();     // graceful exit, same folders
//   await app.stop();
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

import { eventually, sleep } from './page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const artifactsDir = path.join(here, 'artifacts');
export const appScheme = 'tarnwick-app:';

export function programPath() {
  return process.env.TARNWICK_BIN || path.join(repoRoot, 'build', 'src', 'main', 'tarnwick');
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// One Xvfb per program run, on a display number drawn at random, so that runs
// side by side on one machine do not take the number one of them has just let
// go. -noreset: by default the server starts over each time its last client
// leaves, and a client that comes meanwhile is refused ("could not connect to
// display"), as after the probe below or a program run that ended. -displayfd
// says when the server has made its socket; startXvfb also waits until a
// client is let in.
function startXvfbOn(n) {
  return new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', [`:${n}`, '-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let buf = '';
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error('Xvfb did not report a display'));
    }, 15000);
    proc.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    // A number in use ends the server at once, before it reports.
    proc.on('exit', () => {
      clearTimeout(timer);
      resolve(null);
    });
    proc.stdio[3].on('data', (d) => {
      buf += d.toString();
      const m = buf.match(/^(\d+)\n/);
      if (m) {
        clearTimeout(timer);
        proc.removeAllListeners('exit');
        resolve({ proc, display: `:${m[1]}` });
      }
    });
  });
}

export async function startXvfb() {
  for (let attempt = 0; attempt < 20; attempt++) {
    const x = await startXvfbOn(1000 + Math.floor(Math.random() * 30000));
    if (!x) continue;
    const end = Date.now() + 15000;
    while (spawnSync('xdpyinfo', ['-display', x.display], { stdio: 'ignore' }).status !== 0) {
      if (Date.now() > end) {
        x.proc.kill('SIGKILL');
        throw new Error(`Xvfb on ${x.display} lets no client in`);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    return x;
  }
  throw new Error('Xvfb found no free display number');
}

// Reads an 8-bit RGB or RGBA PNG (what the program's screen capture writes):
// { width, height, rgb(x, y) -> [r, g, b] }.
export function readPng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let pos = 8;
  let width, height, channels;
  const data = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8];
      const colour = body[9];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || body[12] !== 0) {
        throw new Error(`unsupported PNG: depth ${depth}, colour type ${colour}, interlace ${body[12]}`);
      }
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? px[y * stride + i - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? px[(y - 1) * stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + i] = v & 0xff;
    }
  }
  const rgb = (x, y) => [...px.subarray(y * stride + x * channels, y * stride + x * channels + 3)];
  return { width, height, rgb };
}

export function makeRoot(tag = 'run') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `tarnwick-e2e-${tag}-`));
  for (const d of ['home', 'config', 'data', 'cache', 'runtime', 'tmp']) {
    fs.mkdirSync(path.join(root, d), { recursive: true, mode: 0o700 });
  }
  return root;
}

// The environment that keeps a program inside `root` (see makeRoot): its
// home, XDG folders and temporary folder, and the caller's PATH.
export function sandboxEnv(root) {
  const r = (d) => path.join(root, d);
  return {
    PATH: process.env.PATH,
    HOME: r('home'),
    XDG_CONFIG_HOME: r('config'),
    XDG_DATA_HOME: r('data'),
    XDG_CACHE_HOME: r('cache'),
    XDG_RUNTIME_DIR: r('runtime'),
    TMPDIR: r('tmp'),
  };
}

export class App {
  constructor({ root, args = [], env = {} } = {}) {
    this.root = root || makeRoot();
    this.args = args;
    this.extraEnv = env;
    this.stderr = '';
    this.stdout = '';
    this.exit = null; // { code, signal } once the program ended
  }

  get home() {
    return path.join(this.root, 'home');
  }

  get appDataDir() {
    return path.join(this.root, 'config', 'com.tarnwick.cn.app');
  }

  env() {
    return {
      ...sandboxEnv(this.root),
      LANG: process.env.LANG || 'C.UTF-8',
      DISPLAY: this.display,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      TARNWICK_E2E_HOOKS: '1',
      npm_config_registry: 'http://127.0.0.1:9/',
      ...this.extraEnv,
    };
  }

  async start() {
    const bin = programPath();
    if (!fs.existsSync(bin)) throw new Error(`the program is not built: ${bin}`);
    this.xvfb = await startXvfb();
    this.display = this.xvfb.display;
    this.port = await freePort();
    this.exit = null;
    this.stderr = '';
    this.proc = spawn(bin, this.args, { env: this.env(), stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => (this.stdout += d.toString()));
    this.proc.stderr.on('data', (d) => (this.stderr += d.toString()));
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      });
    });

    const browserURL = `http://127.0.0.1:${this.port}`;
    await eventually('the remote-debugging port', async () => {
      if (this.exit) throw new Error(`program ended early: ${JSON.stringify(this.exit)}\n${this.stderr}`);
      const res = await fetch(`${browserURL}/json/version`);
      return res.ok;
    }, 30000, 100);
    this.browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    this.page = await this.pageOf('main');
    return this;
  }

  // The page of a window, by label: `main` starts at index.html, the second
  // window carries the overlay flag.
  async pageOf(label, timeoutMs = 30000) {
    const page = await eventually(`the page of ${label}`, async () => {
      for (const t of this.browser.targets()) {
        if (t.type() !== 'page' || !t.url().startsWith(appScheme)) continue;
        const p = await t.page();
        if (!p) continue;
        const isOverlay = await p.evaluate(() => window.__IS_SKILL_OVERLAY__ === true).catch(() => null);
        if (isOverlay === null) continue;
        if ((label === 'skill-overlay') === isOverlay) return p;
      }
      return null;
    }, timeoutMs, 100);
    await page.waitForFunction(() => !!window.__TARNWICK__, { timeout: timeoutMs });
    return page;
  }

  // Resolves with the reply; rejects with an Error whose message is the
  // rejection text (the error value itself is kept as `rejection`).
  async invoke(name, args = {}, page = this.page) {
    const r = await page.evaluate(
      (n, a) =>
        window.__TARNWICK__.invoke(n, a).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error })
        ),
      name,
      args
    );
    if (r.ok) return r.value;
    const e = new Error(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
    e.rejection = r.error;
    throw e;
  }

  // set_setting as the user at the desktop would have it: a key that steers
  // where a secret goes or what code runs opens a native confirmation first,
  // answered here with `accept`. Resolves with the confirmation's text (null
  // when none was shown); rejects as set_setting does.
  async setSetting(key, value, { accept = true } = {}) {
    let settled = false;
    const pending = this.invoke('set_setting', { key, value });
    pending.then(
      () => (settled = true),
      () => (settled = true)
    );
    let shown = null;
    while (!settled) {
      try {
        shown = await this.invoke('e2e_answer_dialog', { accept });
        break;
      } catch {
        await sleep(50);
      }
    }
    try {
      await pending;
    } catch (e) {
      e.dialog = shown;
      throw e;
    }
    return shown;
  }

  // Same, for the framework operations: call('fs.writeTextFile', path, text).
  async call(op, ...args) {
    const r = await this.page.evaluate(
      (o, a) => {
        const [ns, fn] = o.split('.');
        const target = fn ? window.__TARNWICK__[ns] : window.__TARNWICK__;
        return target[fn || ns](...a).then(
          (value) => ({ ok: true, value: value === undefined ? null : value }),
          (error) => ({ ok: false, error })
        );
      },
      op,
      args
    );
    if (r.ok) return r.value;
    const e = new Error(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
    e.rejection = r.error;
    throw e;
  }

  async screenshot(name) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, `${name}.png`);
    await this.page.screenshot({ path: file });
    return file;
  }

  // Waits for the program to end by itself.
  async waitForExit(timeoutMs = 20000) {
    const timer = sleep(timeoutMs).then(() => null);
    const r = await Promise.race([this.exited, timer]);
    if (!r) throw new Error('the program did not end');
    await this.cleanup();
    return r;
  }

  // Asks the program to end the way the user would (exit_app), so local
  // storage is written; falls back to signals if it does not end.
  async stop() {
    if (this.proc && !this.exit) {
      try {
        this.page
          ?.evaluate(() => {
            window.__TARNWICK__.invoke('exit_app', {}).catch(() => {});
          })
          .catch(() => {});
      } catch {
        // the page may be gone already
      }
      const r = await Promise.race([this.exited, sleep(15000).then(() => null)]);
      if (!r) {
        this.proc.kill('SIGTERM');
        const r2 = await Promise.race([this.exited, sleep(5000).then(() => null)]);
        if (!r2) this.proc.kill('SIGKILL');
        await this.exited;
      }
    }
    await this.cleanup();
    return this.exit;
  }

  async restart() {
    await this.stop();
    const next = new App({ root: this.root, args: this.args, env: this.extraEnv });
    return next.start();
  }

  async cleanup() {
    try {
      this.browser?.disconnect();
    } catch {
      // already gone with the program
    }
    this.browser = null;
    if (this.xvfb && this.xvfb.proc.exitCode === null) {
      this.xvfb.proc.kill('SIGTERM');
    }
    this.xvfb = null;
  }

  // Removes the folders; call once no restart is needed any more.
  async dispose() {
    await this.stop();
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

export async function startApp(opts) {
  return new App(opts).start();
}
