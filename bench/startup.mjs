// Measures both programs the same way: a first, uncounted run creates each
// one's folders (the store, the web profile), the counted runs start from them
// as every start but the first does; each run has its own remote-debugging port; the clock runs from spawn until the page answers (the
// program: a get_app_version reply through the bridge; the bare view: its
// document is complete). Idle memory is the summed RSS of the process and its
// web-engine children after the page settled.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'e2e', 'package.json'));
const puppeteer = require('puppeteer-core');
const { freePort, makeRoot } = await import(path.join(here, '..', 'tests', 'e2e', 'harness.mjs'));

const [buildDir = 'build', runsArg = '5'] = process.argv.slice(2);
const runs = Math.max(1, Number(runsArg));
const idleMs = 3000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function startXvfb() {
  return new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    proc.on('error', reject);
    proc.stdio[3].on('data', (d) => {
      const m = d.toString().match(/^(\d+)/);
      if (m) resolve({ proc, display: `:${m[1]}` });
    });
  });
}

function descendants(pid) {
  const parent = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parent.set(Number(d), ppid);
    } catch {
      // the process ended meanwhile
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [p, pp] of parent) if (pp === out[i]) out.push(p);
  return out;
}

function rssKiB(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const m = fs.readFileSync(`/proc/${p}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
      if (m) total += Number(m[1]);
    } catch {
      // gone
    }
  }
  return total;
}

async function once(bin, display, probe, root) {
  const port = await freePort();
  const r = (d) => path.join(root, d);
  const env = {
    PATH: process.env.PATH,
    HOME: r('home'),
    XDG_CONFIG_HOME: r('config'),
    XDG_DATA_HOME: r('data'),
    XDG_CACHE_HOME: r('cache'),
    XDG_RUNTIME_DIR: r('runtime'),
    TMPDIR: r('tmp'),
    DISPLAY: display,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
  };
  const t0 = performance.now();
  const proc = spawn(bin, [], { env, stdio: 'ignore' });
  const browserURL = `http://127.0.0.1:${port}`;
  for (;;) {
    try {
      if ((await fetch(`${browserURL}/json/version`)).ok) break;
    } catch {
      // not listening yet
    }
    await sleep(5);
  }
  const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
  let page;
  while (!page) {
    for (const t of browser.targets()) if (t.type() === 'page' && t.url().startsWith('tarnwick-app:')) page = await t.page();
    if (!page) await sleep(5);
  }
  await page.waitForFunction(probe, { polling: 5, timeout: 60000 });
  const ms = performance.now() - t0;
  await sleep(idleMs);
  const rss = rssKiB(proc.pid);
  browser.disconnect();
  proc.kill('SIGTERM');
  await new Promise((res) => proc.on('exit', res));
  return { ms, rss };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const programs = [
  {
    name: 'bare view',
    bin: path.resolve(buildDir, 'bench', 'bench_bare_view'),
    probe: () => document.readyState === 'complete',
  },
  {
    name: 'tarnwick',
    bin: path.resolve(buildDir, 'src', 'main', 'tarnwick'),
    probe: () =>
      window.__TARNWICK__ &&
      (window.__benchAnswer ||= window.__TARNWICK__.invoke('get_app_version').then((v) => (window.__benchDone = v))) &&
      window.__benchDone === '0.1.2',
  },
];

const xvfb = await startXvfb();
// Two cases: folders kept between runs (every start after the first), and new
// folders every run (a first start: the store is created and seeded, the web
// profile made). The two programs take turns, run by run, in alternating
// order, so a change in the machine's load meets both alike.
const results = { kept: {}, fresh: {} };
const roots = {};
const turns = (i) => (i % 2 ? [...programs].reverse() : programs);
try {
  for (const p of programs) {
    results.kept[p.name] = [];
    results.fresh[p.name] = [];
    roots[p.name] = makeRoot('bench');
    const first = await once(p.bin, xvfb.display, p.probe, roots[p.name]);
    console.log(`${p.name.padEnd(10)} first run (not counted): ${first.ms.toFixed(0)} ms`);
  }
  for (let i = 0; i < runs; i++) {
    for (const p of turns(i)) {
      const r = await once(p.bin, xvfb.display, p.probe, roots[p.name]);
      results.kept[p.name].push(r);
      console.log(`${p.name.padEnd(10)} kept folders, run ${i + 1}: ${r.ms.toFixed(0)} ms, ${(r.rss / 1024).toFixed(1)} MiB`);
    }
  }
  for (let i = 0; i < runs; i++) {
    for (const p of turns(i)) {
      const fresh = makeRoot('bench-fresh');
      try {
        const r = await once(p.bin, xvfb.display, p.probe, fresh);
        results.fresh[p.name].push(r);
        console.log(`${p.name.padEnd(10)} fresh folders, run ${i + 1}: ${r.ms.toFixed(0)} ms`);
      } finally {
        fs.rmSync(fresh, { recursive: true, force: true });
      }
    }
  }
} finally {
  for (const root of Object.values(roots)) fs.rmSync(root, { recursive: true, force: true });
  xvfb.proc.kill('SIGTERM');
}

const summary = (set) => ({
  bare: { ms: median(set['bare view'].map((r) => r.ms)), rss: median(set['bare view'].map((r) => r.rss)) },
  app: { ms: median(set.tarnwick.map((r) => r.ms)), rss: median(set.tarnwick.map((r) => r.rss)) },
});
const kept = summary(results.kept);
const fresh = summary(results.fresh);
console.log('');
console.log(`median start-up, kept folders: tarnwick ${kept.app.ms.toFixed(0)} ms, bare view ${kept.bare.ms.toFixed(0)} ms, ratio ${(kept.app.ms / kept.bare.ms).toFixed(2)} (aim <= 1.05)`);
console.log(`median start-up, fresh folders: tarnwick ${fresh.app.ms.toFixed(0)} ms, bare view ${fresh.bare.ms.toFixed(0)} ms, ratio ${(fresh.app.ms / fresh.bare.ms).toFixed(2)} (aim <= 1.15)`);
console.log(
  `median idle RSS (kept folders): tarnwick ${(kept.app.rss / 1024).toFixed(1)} MiB, bare view ${(kept.bare.rss / 1024).toFixed(1)} MiB, ratio ${(kept.app.rss / kept.bare.rss).toFixed(2)} (aim <= 1.20)`
);
console.log(`(${runs} runs each, ${os.cpus().length} CPUs)`);
