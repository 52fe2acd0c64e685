// Measures the program and two bare web views the same way: a first, uncounted
// run creates each one's folders (the store, the web profile), then the kept
// runs start from them as every start but the first does, and the fresh runs
// from new folders every time; each run has its own remote-debugging port; the
// clock runs from spawn until the page answers (the program: a get_app_version
// reply through the bridge; the bare views: the document is complete). Memory
// after load is the summed RSS of the process and its web-engine children once
// the page settled, with the browser process, the renderer and the page's V8
// heap (CDP Runtime.getHeapUsage) shown apart. The reference is the bare view
// as Qt WebEngine draws by default; the second bare view draws the way the
// program chooses to (shell/renderer.h), so the ratios against it are what the
// page itself costs.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { tree } from '../tests/e2e/procs.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'e2e', 'package.json'));
const puppeteer = require('puppeteer-core');
const { freePort, makeRoot, sandboxEnv, startXvfb } = await import(path.join(here, '..', 'tests', 'e2e', 'harness.mjs'));

const [buildDir = 'build', runsArg = '5'] = process.argv.slice(2);
const runs = Math.max(1, Number(runsArg));
const idleMs = 3000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// KiB: all processes, the browser process (the program itself), and the
// renderers (forked by the web engine's zygote, so their parent is not ours).
function rssKiB(pid) {
  const out = { total: 0, browser: 0, renderer: 0 };
  for (const p of tree(pid)) {
    try {
      const m = fs.readFileSync(`/proc/${p}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
      if (!m) continue;
      const kib = Number(m[1]);
      out.total += kib;
      if (p === pid) out.browser += kib;
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (p !== pid && ppid !== pid) out.renderer += kib;
    } catch {
      // gone
    }
  }
  return out;
}

async function once({ bin, args = [], probe }, display, root) {
  const port = await freePort();
  const env = {
    ...sandboxEnv(root),
    DISPLAY: display,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
  };
  const t0 = performance.now();
  const proc = spawn(bin, args, { env, stdio: 'ignore' });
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
  const mem = rssKiB(proc.pid);
  const cdp = await page.createCDPSession();
  const heap = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  browser.disconnect();
  proc.kill('SIGTERM');
  await new Promise((res) => proc.on('exit', res));
  return { ms, rss: mem.total, browserRss: mem.browser, rendererRss: mem.renderer, heapUsed: heap.usedSize, heapTotal: heap.totalSize };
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
    name: 'bare view, drawn as the program',
    bin: path.resolve(buildDir, 'bench', 'bench_bare_view'),
    args: ['--program-renderer'],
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

// STARTUP_BASELINE_BIN: an earlier build of the program, measured in the same
// run for a before-and-after comparison.
if (process.env.STARTUP_BASELINE_BIN) {
  const tarnwick = programs.find((p) => p.name === 'tarnwick');
  programs.push({ ...tarnwick, name: 'baseline build', bin: path.resolve(process.env.STARTUP_BASELINE_BIN) });
}
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
const loadBefore = load();
const xvfb = await startXvfb();
// Two cases: folders kept between runs (every start after the first), and new
// folders every run (a first start: the store is created and seeded, the web
// profile made). The two programs take turns, run by run, in alternating
// order, so a change in the machine's load meets both alike.
const results = { kept: {}, fresh: {} };
const pad = Math.max(...programs.map((p) => p.name.length));
const roots = {};
const turns = (i) => (i % 2 ? [...programs].reverse() : programs);
try {
  for (const p of programs) {
    results.kept[p.name] = [];
    results.fresh[p.name] = [];
    roots[p.name] = makeRoot('bench');
    const first = await once(p, xvfb.display, roots[p.name]);
    console.log(`${p.name.padEnd(pad)} first run (not counted): ${first.ms.toFixed(0)} ms`);
  }
  for (let i = 0; i < runs; i++) {
    for (const p of turns(i)) {
      const r = await once(p, xvfb.display, roots[p.name]);
      results.kept[p.name].push(r);
      console.log(`${p.name.padEnd(pad)} kept folders, run ${i + 1}: ${r.ms.toFixed(0)} ms, ${(r.rss / 1024).toFixed(1)} MiB`);
    }
  }
  for (let i = 0; i < runs; i++) {
    for (const p of turns(i)) {
      const fresh = makeRoot('bench-fresh');
      try {
        const r = await once(p, xvfb.display, fresh);
        results.fresh[p.name].push(r);
        console.log(`${p.name.padEnd(pad)} fresh folders, run ${i + 1}: ${r.ms.toFixed(0)} ms, ${(r.rss / 1024).toFixed(1)} MiB`);
      } finally {
        fs.rmSync(fresh, { recursive: true, force: true });
      }
    }
  }
} finally {
  for (const root of Object.values(roots)) fs.rmSync(root, { recursive: true, force: true });
  xvfb.proc.kill('SIGTERM');
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const med = (set, name, key) => median(set[name].map((r) => r[key]));
const ratio = (set, key, ref = 'bare view') => (med(set, 'tarnwick', key) / med(set, ref, key)).toFixed(2);
const { kept, fresh } = results;
console.log('');
console.log(`median start-up, kept folders: tarnwick ${med(kept, 'tarnwick', 'ms').toFixed(0)} ms, bare view ${med(kept, 'bare view', 'ms').toFixed(0)} ms, ratio ${ratio(kept, 'ms')} (aim <= 1.05)`);
console.log(`median start-up, fresh folders: tarnwick ${med(fresh, 'tarnwick', 'ms').toFixed(0)} ms, bare view ${med(fresh, 'bare view', 'ms').toFixed(0)} ms, ratio ${ratio(fresh, 'ms')} (aim <= 1.15)`);
console.log(`median memory after load, fresh folders: tarnwick ${mib(med(fresh, 'tarnwick', 'rss'))}, bare view ${mib(med(fresh, 'bare view', 'rss'))}, ratio ${ratio(fresh, 'rss')} (aim <= 1.15)`);
console.log(`median memory after load, kept folders: tarnwick ${mib(med(kept, 'tarnwick', 'rss'))}, bare view ${mib(med(kept, 'bare view', 'rss'))}, ratio ${ratio(kept, 'rss')}`);
const same = 'bare view, drawn as the program';
console.log(`against the ${same}: start-up kept ${ratio(kept, 'ms', same)}, fresh ${ratio(fresh, 'ms', same)}, memory after load fresh ${ratio(fresh, 'rss', same)} (${med(kept, same, 'ms').toFixed(0)} ms, ${med(fresh, same, 'ms').toFixed(0)} ms, ${mib(med(fresh, same, 'rss'))})`);
if (results.kept['baseline build']) {
  const b = 'baseline build';
  console.log(`the baseline build against the bare view: start-up kept ${(med(kept, b, 'ms') / med(kept, 'bare view', 'ms')).toFixed(2)}, fresh ${(med(fresh, b, 'ms') / med(fresh, 'bare view', 'ms')).toFixed(2)}, memory after load fresh ${(med(fresh, b, 'rss') / med(fresh, 'bare view', 'rss')).toFixed(2)} (${med(kept, b, 'ms').toFixed(0)} ms, ${med(fresh, b, 'ms').toFixed(0)} ms, ${mib(med(fresh, b, 'rss'))})`);
}
console.log('memory after load, fresh folders, medians (browser process / renderer / V8 heap used of total):');
for (const p of programs) {
  const heap = `${(med(fresh, p.name, 'heapUsed') / 1048576).toFixed(1)} of ${(med(fresh, p.name, 'heapTotal') / 1048576).toFixed(1)} MiB`;
  console.log(`  ${p.name.padEnd(pad)} ${mib(med(fresh, p.name, 'browserRss'))} / ${mib(med(fresh, p.name, 'rendererRss'))} / ${heap}`);
}
console.log(`(${runs} runs each, ${os.cpus().length} CPUs, load average ${loadBefore} before, ${load()} after)`);
