// What a long or hostile chat answer costs in the real program under Xvfb,
// against a loopback provider (bench/chat_view.sh answers). Prints figures,
// never fails a test.
//   stream: 40,000 ten-character pieces; the time until the reply is stored
//           and until the page shows all of it, the page's task time, and the
//           program's peak memory (alone, and with its child processes).
//   open:   an answer of 30,000 "[a](" (120 KB) beside an ordinary one; the
//           page's task time from a reload (the newest session opens at
//           start) until it is idle again, three times each.
//   long:   a 20 MiB answer (or as many MiB as the next argument says) in
//           64 KiB pieces; the chat_token events the page
//           got and the text they carried, the time until the reply is stored
//           and until the page has its last event, the longest a command sent
//           meanwhile waited for its answer, and the program's peak memory.
//   reopen: a session of as many stored answers of 8 MiB (the most a turn
//           keeps) as the next argument says (1 when none), the newest one;
//           the program started again as after `long`, with the longest a
//           command from the page waited and the longest the program's UI
//           thread alone was held; then one more turn of that session, which
//           sends the whole history, with the same two figures.
//   heap:   an answer of empty links, `[]()`, streamed five at a time 5 ms
//           apart (4,000 times, or as many as the next argument says); the
//           page's script heap after a full collection once it is shown,
//           and again after a new session is opened.
//   shapes: stored answers of each costly shape (tests/e2e/answer-shapes.mjs),
//           an ordinary one and the largest real document, each opened from
//           the history: the longest wait of a command sent from 300 ms after
//           the click, the time until the answer stops changing, and the
//           renderer's peak memory. `shapes NAME…` opens only those shapes.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

import { rss, tree } from '../tests/e2e/procs.mjs';
const e2e = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'e2e');
const { App, makeRoot } = await import(path.join(e2e, 'harness.mjs'));
const { startProvider } = await import(path.join(e2e, 'page.mjs'));
const mode = ['open', 'long', 'comment', 'reopen', 'shapes', 'heap'].includes(process.argv[2]) ? process.argv[2] : 'stream';
const longPiece = 64 << 10;
const longMiB = Number(process.argv[3]) > 0 ? Number(process.argv[3]) : mode === 'comment' ? 1536 : 20;
const longPieces = longMiB * 16;
const heapPieces = mode === 'heap' && Number(process.argv[3]) > 0 ? Number(process.argv[3]) : 4000;
const { HOSTILE_SHAPES, paddedTable, realDocument } = await import(path.join(e2e, 'answer-shapes.mjs'));
const { menu } = await import(path.join(e2e, 'page.mjs'));
let answer = 'ordinary';
// Written as the socket takes it, so the provider holds no more than a piece.
const write = (res, chunk) =>
  new Promise((resolve) => {
    if (res.destroyed) return resolve(false);
    if (res.write(chunk)) return resolve(true);
    const settle = (open) => () => {
      res.off('drain', onDrain);
      res.off('close', onClose);
      resolve(open);
    };
    const onDrain = settle(true);
    const onClose = settle(false);
    res.on('drain', onDrain);
    res.on('close', onClose);
  });
const p = await startProvider({
  route: async (r, res) => {
    if (answer !== 'comment' || !r.url.endsWith('/chat/completions')) return false;
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    const piece = Buffer.alloc(longPiece, 'x');
    let open = await write(res, ':');
    for (let i = 0; open && i < longPieces; i++) open = await write(res, piece);
    if (open) res.end('\n\ndata: [DONE]\n\n');
    return true;
  },
  stream: async (event) => {
    if (answer === 'pieces') {
      for (let i = 0; i < 40000; i++) {
        event({ choices: [{ delta: { content: String(i % 100000).padStart(9, '0') + ' ' } }] });
      }
    } else if (answer === 'long') {
      for (let i = 0; i < longPieces; i++) {
        event({ choices: [{ delta: { content: String.fromCharCode(97 + (i % 26)).repeat(longPiece) } }] });
      }
    } else if (answer === 'empty links') {
      for (let i = 0; i < heapPieces; i++) {
        event({ choices: [{ delta: { content: '[]()'.repeat(5) } }] });
        await new Promise((r) => setTimeout(r, 5));
      }
      event({ choices: [{ delta: { content: '\n\n链接之后。' } }] });
    } else if (answer === 'links') {
      event({ choices: [{ delta: { content: '[a]('.repeat(30000) } }] });
    } else {
      event({ choices: [{ delta: { content: '一段普通的回答，带 **粗体** 与 `code`。\n\n- 一\n- 二' } }] });
    }
  },
});
// CPU seconds a process has used so far.
const cpu = (pid) => {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch { return 0; }
};
// The program's RSS and that of its whole process tree, sampled every 100 ms
// until stop(), which answers the peaks.
function peakRss(pid) {
  let peakMain = 0, peakAll = 0;
  const timer = setInterval(() => {
    peakMain = Math.max(peakMain, rss(pid));
    peakAll = Math.max(peakAll, tree(pid).reduce((a, q) => a + rss(q), 0));
  }, 100);
  return {
    stop() {
      clearInterval(timer);
      return { peakMain, peakAll };
    },
  };
}
const root = makeRoot('bench-chat-answers-' + mode);
let app = new App({ root });
await app.start();
let { page } = app;
const taskMs = async () => (await page.metrics()).TaskDuration * 1000;
// A command sent every 250 ms until stop(), which answers how long the
// longest waited for its answer.
function probeCommands() {
  let longest = 0, probing = true;
  const loop = (async () => {
    while (probing) {
      const q0 = Date.now();
      await page.evaluate(() => window.__TARNWICK__.invoke('get_chat_sessions', { toolId: 'claude-code' })).catch(() => {});
      longest = Math.max(longest, Date.now() - q0);
      await new Promise((r) => setTimeout(r, 250));
    }
  })();
  return {
    async stop() {
      probing = false;
      await loop;
      return longest;
    },
  };
}
// The program's UI thread alone, asked every 20 ms until stop(), which answers
// the longest wait: the web engine's browser side runs its DevTools handlers
// there, so a Browser.getVersion waits for nothing else (the page's own
// thread, parsing a reply, does not hold it).
function probeUiThread() {
  let longest = 0, probing = true;
  const loop = (async () => {
    while (probing) {
      const q0 = Date.now();
      await app.browser.version().catch(() => {});
      longest = Math.max(longest, Date.now() - q0);
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  return {
    async stop() {
      probing = false;
      await loop;
      return longest;
    },
  };
}
// A frozen page answers no remote call for minutes: keep asking until a deadline.
async function until(check, arg, ms = 1200000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await page.evaluate(check, arg)) return;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    if (Date.now() > end) throw new Error('deadline');
    await new Promise((r) => setTimeout(r, 200));
  }
}
// Read beside the program, which may hold the store's lock at that moment.
const storedAnswers = () => {
  try {
    const db = path.join(app.appDataDir, 'tarnwick.db');
    const q = "SELECT COUNT(*) FROM chat_messages WHERE role='assistant'";
    return Number(execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 1000', db, q], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim());
  } catch {
    return 0;
  }
};
const send = async (text) => {
  await page.waitForSelector('textarea.chat-input:not([disabled])', { timeout: 600000 });
  await page.focus('textarea.chat-input');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
};
// Renderers are forked from the web engine's zygote and keep its command
// line: the largest of the program's child processes is the page's renderer.
const renderers = () => tree(app.proc.pid).filter((q) => q !== app.proc.pid);
async function openShapes() {
  const wanted = process.argv.slice(3);
  const doc = realDocument();
  const shapes = [
    { name: 'ordinary', text: '一段普通的回答，带 **粗体** 与 `code`。\n\n- 一\n- 二\n\n| a | b |\n| - | - |\n| 1 | 2 |' },
    ...HOSTILE_SHAPES,
    ...(process.env.BENCH_HUGE_TABLE ? [{ name: 'table 2,500×4,990', text: paddedTable(2500, 4990) }] : []),
    ...(doc ? [{ name: `real document ${doc.length} chars`, text: doc }] : []),
  ].filter((s) => wanted.length === 0 || wanted.some((w) => s.name.includes(w)));
  for (const s of shapes) {
    const session = await app.invoke('create_chat_session', { toolId: 'claude-code' });
    await app.invoke('rename_chat_session', { sessionId: session.id, title: s.name });
    await app.invoke('send_chat_message', { sessionId: session.id, role: 'user', content: s.name });
    await app.invoke('send_chat_message', { sessionId: session.id, role: 'assistant', content: s.text });
  }
  // The newest session opens at start: an empty one, so a reload draws nothing.
  await new Promise((r) => setTimeout(r, 1100));
  await app.invoke('create_chat_session', { toolId: 'claude-code' });
  for (const s of shapes) {
    await page.reload();
    await page.waitForSelector('[data-testid="main"]', { timeout: 60000 });
    await menu(page, '历史对话');
    await page.waitForFunction((t) => Array.from(document.querySelectorAll('.session-title')).some((e) => e.textContent === t), { timeout: 30000 }, s.name);
    await new Promise((r) => setTimeout(r, 1000));
    let peak = 0;
    const sample = () => (peak = Math.max(peak, ...renderers().map(rss)));
    sample();
    const base = peak;
    const timer = setInterval(sample, 100);
    const clicked = await page.evaluate((t) => {
      window.__lastChange = performance.now();
      new MutationObserver(() => (window.__lastChange = performance.now())).observe(document.body, { subtree: true, childList: true, characterData: true });
      Array.from(document.querySelectorAll('.session-main')).find((b) => b.querySelector('.session-title').textContent === t).click();
      return performance.now();
    }, s.name);
    const w0 = Date.now();
    await new Promise((r) => setTimeout(r, 300));
    // Commands one after another until the page has stayed still for 2 s (or 120 s pass).
    let blocked = 0;
    let still = 0;
    let last = -1;
    while (Date.now() - w0 < 120000) {
      const q0 = Date.now();
      const probe = app.invoke('get_chat_sessions', { toolId: 'claude-code' });
      const r = await Promise.race([probe, new Promise((res) => setTimeout(() => res('late'), 120000 - (Date.now() - w0)))]);
      blocked = Math.max(blocked, Date.now() - q0);
      if (r === 'late') break;
      const changed = await page.evaluate(() => window.__lastChange);
      still = changed === last ? still + 1 : 0;
      last = changed;
      if (still >= 10) break;
      await new Promise((res) => setTimeout(res, 200));
    }
    clearInterval(timer);
    const done = Date.now() - w0 < 120000;
    const open = done ? (await page.evaluate(() => window.__lastChange)) - clicked : NaN;
    const shown = done ? await page.evaluate(() => {
      const b = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble')).pop();
      return b ? `${b.querySelectorAll('*').length} elements, ${b.querySelectorAll('td,th').length} cells, ${b.querySelectorAll('.md-plain').length} plain parts` : 'nothing';
    }) : 'not finished in 120 s';
    console.log(
      `${s.name.padEnd(34)} longest command wait ${(blocked / 1000).toFixed(2)} s; drawn after ${(open / 1000).toFixed(2)} s; renderer ${(base / 2 ** 20).toFixed(0)} MiB before, peak ${(peak / 2 ** 20).toFixed(0)} MiB; ${shown}`,
    );
    if (!done) break;
  }
}
// The program started again on the same folders: after the splash the newest
// session opens by itself. From the start until the main screen is up and
// five commands in a row are answered at once (with the answer drawn, or
// 30 s after the main screen when it is not).
async function reopen() {
  await app.stop();
  app = new App({ root });
  const t0 = Date.now();
  await app.start();
  page = app.page;
  const uiProbe = probeUiThread();
  let longest = 0, quick = 0, mainAt = 0, bubble = 0;
  while (Date.now() - t0 < 600000) {
    const q0 = Date.now();
    const state = await page
      .evaluate(() => {
        const b = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble')).pop();
        return window.__TARNWICK__.invoke('get_chat_sessions', { toolId: 'claude-code' }).then(() => ({
          main: !!document.querySelector('[data-testid="main"]'),
          bubble: b ? b.textContent.length : 0,
        }));
      })
      .catch(() => ({ main: false, bubble: 0 }));
    const wait = Date.now() - q0;
    longest = Math.max(longest, wait);
    if (state.main && !mainAt) mainAt = Date.now() - t0;
    bubble = state.bubble;
    quick = wait < 100 && mainAt && (bubble > 0 || Date.now() - t0 - mainAt > 30000) ? quick + 1 : 0;
    if (quick >= 5) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  const idle = Date.now() - t0;
  const uiLongest = await uiProbe.stop();
  // The command the page opens a session with, alone.
  const [newest] = await app.invoke('get_chat_sessions', { toolId: 'claude-code' });
  const m0 = Date.now();
  const messages = await app.invoke('get_chat_messages', { sessionId: newest.id });
  const read = Date.now() - m0;
  const held = messages.reduce((a, m) => a + m.content.length, 0);
  return `get_chat_messages of that session (${messages.length} messages, ${(held / 2 ** 20).toFixed(1)} Mi characters) answered in ${(read / 1000).toFixed(2)} s; started again: the main screen after ${(mainAt / 1000).toFixed(1)} s, the window answered at once again after ${(idle / 1000).toFixed(1)} s, a command waited at most ${(longest / 1000).toFixed(1)} s, the UI thread held at most ${(uiLongest / 1000).toFixed(2)} s; the answer drawn holds ${bubble} characters`;
}
try {
  await app.invoke('add_provider', { id: 'm', name: 'M', baseUrl: `http://127.0.0.1:${p.port}/v1`, icon: 'm', category: 'relay' });
  await app.invoke('set_provider_api_key', { providerId: 'm', apiKey: 'sk-measure-000000000000' });
  await app.invoke('activate_provider_for_tool', { toolId: 'claude-code', providerId: 'm' });
  await page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await page.reload();
  await page.waitForSelector('[data-testid="main"]', { timeout: 60000 });
  const newSession = () => page.evaluate(() => Array.from(document.querySelectorAll('button')).find((b) => ['+ 新对话', '+ 新建对话'].includes(b.textContent.trim())).click());
  if (mode === 'long') {
    await newSession();
    await new Promise((r) => setTimeout(r, 1000));
    answer = 'long';
    await page.evaluate(() => {
      const b = (window.__bench = { events: 0, chars: 0, done: false });
      window.__TARNWICK__.listen('chat_token', (p) => {
        b.events += 1;
        b.chars += p.content.length;
      });
      window.__TARNWICK__.listen('chat_done', () => {
        b.done = true;
      });
    });
    const peaks = peakRss(app.proc.pid);
    const base = rss(app.proc.pid);
    const cpuOf = () => {
      const pids = tree(app.proc.pid);
      return [cpu(app.proc.pid), pids.slice(1).reduce((a, q) => a + cpu(q), 0)];
    };
    const cpu0 = cpuOf();
    const task0 = await taskMs();
    const t0 = Date.now();
    await send('go');
    let stored = 0;
    const poll = setInterval(() => {
      if (!stored && storedAnswers() > 0) stored = Date.now() - t0;
    }, 200);
    const probe = probeCommands();
    // A page whose renderer ended is loaded again, without the listeners.
    await until(() => !window.__bench || window.__bench.done);
    const wall = Date.now() - t0;
    while (!stored) await new Promise((r) => setTimeout(r, 100));
    const longestWait = await probe.stop();
    clearInterval(poll);
    const { peakMain, peakAll } = peaks.stop();
    const got = (await page.evaluate(() => window.__bench)) || { events: NaN, chars: NaN };
    if (Number.isNaN(got.events)) console.log("the page's renderer ended on the way and the page was loaded again");
    const cpu1 = cpuOf();
    const task = (await taskMs()) - task0;
    const mib = (n) => (n / 2 ** 20).toFixed(0);
    console.log(`${longMiB} MiB in 64 KiB pieces: ${got.events} chat_token events carrying ${mib(got.chars)} MiB (${(got.chars / (longPiece * longPieces)).toFixed(2)}x the answer); reply stored after ${(stored / 1000).toFixed(1)} s, the page's last event after ${(wall / 1000).toFixed(1)} s; a command sent meanwhile waited at most ${(longestWait / 1000).toFixed(1)} s; program RSS ${mib(base)} MiB before, peak ${mib(peakMain)} MiB, with its child processes peak ${mib(peakAll)} MiB; CPU ${(cpu1[0] - cpu0[0]).toFixed(1)} s in the program, ${(cpu1[1] - cpu0[1]).toFixed(1)} s in its child processes, page task time ${(task / 1000).toFixed(1)} s`);
    console.log(await reopen());
  } else if (mode === 'reopen') {
    const turns = Number(process.argv[3]) > 0 ? Number(process.argv[3]) : 1;
    const session = await app.invoke('create_chat_session', { toolId: 'claude-code' });
    const text = 'a'.repeat(8 << 20) + '\n\n[… 回答过长，已在 8 MiB 处截断]';
    for (let i = 0; i < turns; i++) {
      await app.invoke('send_chat_message', { sessionId: session.id, role: 'user', content: 'go ' + i });
      await app.invoke('send_chat_message', { sessionId: session.id, role: 'assistant', content: text });
    }
    console.log(`a session of ${turns} answer(s) of 8 MiB: ${await reopen()}`);
    // One more turn of it: the whole history goes to the provider.
    const ui = probeUiThread();
    const probe = probeCommands();
    const asked = p.requests.length;
    const t0 = Date.now();
    const outcome = await page.evaluate(
      (sessionId) => window.__TARNWICK__.invoke('stream_chat', { sessionId, toolId: 'claude-code', newMessage: 'again' }).then(() => 'ended', (e) => `failed: ${e}`),
      session.id,
    );
    const wall = Date.now() - t0;
    const [uiLongest, longestWait] = [await ui.stop(), await probe.stop()];
    const sent = p.requests.length > asked ? p.requests.at(-1).body.length : 0;
    console.log(`a turn of that session sent ${(sent / 2 ** 20).toFixed(0)} MB and ${outcome} after ${(wall / 1000).toFixed(1)} s; a command sent meanwhile waited at most ${(longestWait / 1000).toFixed(2)} s, the UI thread held at most ${(uiLongest / 1000).toFixed(2)} s`);
  } else if (mode === 'comment') {
    await newSession();
    await new Promise((r) => setTimeout(r, 1000));
    answer = 'comment';
    await page.evaluate(() => {
      const b = (window.__bench = { ended: null });
      window.__TARNWICK__.listen('chat_done', (p) => (b.ended = `chat_done with ${p.content.length} characters`));
      window.__TARNWICK__.listen('chat_error', (p) => (b.ended = `chat_error "${p.error}"`));
    });
    const peaks = peakRss(app.proc.pid);
    const base = rss(app.proc.pid);
    const t0 = Date.now();
    await send('go');
    const probe = probeCommands();
    await until(() => window.__bench.ended !== null);
    const wall = Date.now() - t0;
    const longestWait = await probe.stop();
    const { peakMain } = peaks.stop();
    const ended = await page.evaluate(() => window.__bench.ended);
    const mib = (n) => (n / 2 ** 20).toFixed(0);
    console.log(`a ${longMiB} MiB comment line: the turn ended after ${(wall / 1000).toFixed(1)} s with ${ended}; answers stored ${storedAnswers()}; a command sent meanwhile waited at most ${(longestWait / 1000).toFixed(1)} s; program RSS ${mib(base)} MiB before, peak ${mib(peakMain)} MiB`);
  } else if (mode === 'heap') {
    await newSession();
    await new Promise((r) => setTimeout(r, 1000));
    answer = 'empty links';
    const cdp = await page.createCDPSession();
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize / 2 ** 20;
    };
    const before = await heap();
    const t0 = Date.now();
    await send('go');
    await until(() => document.body.innerText.includes('链接之后') && !document.querySelector('textarea.chat-input[disabled]'));
    const wall = Date.now() - t0;
    await new Promise((r) => setTimeout(r, 2000));
    const shown = await heap();
    await newSession();
    await new Promise((r) => setTimeout(r, 2000));
    const other = await heap();
    console.log(`${heapPieces * 5} empty links streamed in ${(wall / 1000).toFixed(1)} s: script heap after a full collection ${before.toFixed(0)} MiB before, ${shown.toFixed(0)} MiB with the answer shown, ${other.toFixed(0)} MiB after a new session is opened`);
  } else if (mode === 'shapes') {
    await openShapes();
  } else if (mode === 'stream') {
    await newSession();
    await new Promise((r) => setTimeout(r, 1000));
    answer = 'pieces';
    const peaks = peakRss(app.proc.pid);
    const base = rss(app.proc.pid);
    const t0 = Date.now();
    const task0 = await taskMs();
    await send('go');
    let stored = 0;
    const poll = setInterval(() => {
      if (!stored && storedAnswers() > 0) stored = Date.now() - t0;
    }, 200);
    await until(() => document.body.innerText.includes('000039999') && !document.querySelector('textarea.chat-input[disabled]'));
    clearInterval(poll);
    const wall = Date.now() - t0;
    const task = (await taskMs()) - task0;
    const { peakMain, peakAll } = peaks.stop();
    console.log(`40,000 pieces: reply stored after ${(stored / 1000).toFixed(1)} s, ${(wall / 1000).toFixed(1)} s until the page shows it all, page task time ${(task / 1000).toFixed(1)} s, program RSS ${(base / 2 ** 20).toFixed(0)} MiB before, peak ${(peakMain / 2 ** 20).toFixed(0)} MiB, with its child processes peak ${(peakAll / 2 ** 20).toFixed(0)} MiB`);
  } else {
    for (const kind of ['ordinary', 'links']) {
      await newSession();
      await new Promise((r) => setTimeout(r, 1000));
      answer = kind;
      await send('go ' + kind);
      await until((k) => document.body.innerText.includes(k === 'links' ? '[a]([a]([a](' : '一段普通') && !document.querySelector('textarea.chat-input[disabled]'), kind);
      // The newest session opens at start: reload and time until the page is idle again.
      const runs = [];
      for (let i = 0; i < 3; i++) {
        const t0 = await taskMs();
        const w0 = Date.now();
        await page.reload({ timeout: 0 });
        await until((k) => document.body.innerText.includes(k === 'links' ? '[a]([a]([a](' : '一段普通'), kind);
        const wall = Date.now() - w0;
        // Idle again: three probes in a row answered at once.
        for (let quick = 0; quick < 3; ) {
          await new Promise((r) => setTimeout(r, 500));
          const q0 = Date.now();
          await until(() => true);
          quick = Date.now() - q0 < 100 ? quick + 1 : 0;
        }
        const after = await taskMs();
        runs.push([after >= t0 ? after - t0 : after, wall]);
      }
      console.log(`opening the session with the ${kind} answer: reload to answer shown ${runs.map((x) => (x[1] / 1000).toFixed(2) + ' s').join(', ')}; page task time ${runs.map((x) => (x[0] / 1000).toFixed(2) + ' s').join(', ')}`);
    }
  }
} finally {
  await app.stop();
  p.server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
