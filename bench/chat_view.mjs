// Main-thread time the chat view spends per streamed token as the answer grows.
// A loopback provider sends a prefix of the answer at once, waits until the
// page shows it, then sends 200 more tokens 15 ms apart; the page's task time
// over those 200 (Chromium's own TaskDuration metric) divided by 200 is the cost
// per token. Printed for a 4k-, 16k- and 40k-character prefix, with the ratio
// 40k/4k (flat is the aim: only the growing block is parsed again).
//   session [N…]: a stored session of N short answers (100, 400 and 655 when
//                 none is named) opened from the history view: the time until
//                 the last answer and until every answer the page has drawn
//                 is markdown, how many it drew, and the page's longest task.
//   lists [N]:    a stored session of N answers (30 when none is named) of
//                 13,000 list items each, opened the same way: the time until
//                 the page is still, its longest task, the elements alive and
//                 the renderer's peak memory.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { descendants, rss } from '../tests/e2e/procs.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { App, makeRoot } = await import(path.join(here, '..', 'tests', 'e2e', 'harness.mjs'));
const { startProvider } = await import(path.join(here, '..', 'tests', 'e2e', 'page.mjs'));
const PACED = 200;
const piece = (i) => (i % 10 === 9 ? '\n\n' : `第${i}段文字，包含 **粗体** 与 \`code\`。`);

// The provider's API on loopback: each answer sends its prefix at once, waits
// for the gate, then the paced tokens.
async function provider() {
  let release;
  const s = {
    prefixPieces: 0,
    gate: null,
    open() {
      this.gate = new Promise((r) => (release = r));
    },
    release: () => release(),
  };
  const send = (event, i) => event({ choices: [{ delta: { content: piece(i) } }] });
  Object.assign(
    s,
    await startProvider({
      stream: async (event) => {
        for (let i = 0; i < s.prefixPieces; i++) send(event, i);
        await s.gate;
        for (let i = s.prefixPieces; i < s.prefixPieces + PACED; i++) {
          send(event, i);
          await new Promise((r) => setTimeout(r, 15));
        }
      },
    }),
  );
  return s;
}

const taskMs = async (page) => (await page.metrics()).TaskDuration * 1000;


// Stores one session per entry of `sessions` ({ title, answers }), then opens
// each from the history view after a reload and hands the page to `measure`.
async function openStored(sessions, measure) {
  const { menu } = await import(path.join(here, '..', 'tests', 'e2e', 'page.mjs'));
  const root = makeRoot('bench-chat-session');
  const app = new App({ root });
  await app.start();
  try {
    for (const s of sessions) {
      const session = await app.invoke('create_chat_session', { toolId: 'claude-code' });
      await app.invoke('rename_chat_session', { sessionId: session.id, title: s.title });
      for (const [i, a] of s.answers.entries()) {
        await app.invoke('send_chat_message', { sessionId: session.id, role: 'user', content: `问题 ${i}` });
        await app.invoke('send_chat_message', { sessionId: session.id, role: 'assistant', content: a });
      }
    }
    // The newest session opens at start: an empty one, so a reload draws nothing.
    await new Promise((r) => setTimeout(r, 1100));
    await app.invoke('create_chat_session', { toolId: 'claude-code' });
    const { page } = app;
    await page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
    for (const s of sessions) {
      await page.reload();
      await page.waitForSelector('[data-testid="main"]', { timeout: 60000 });
      await menu(page, '历史对话');
      await page.waitForFunction((t) => Array.from(document.querySelectorAll('.session-title')).some((e) => e.textContent === t), { timeout: 30000 }, s.title);
      await new Promise((r) => setTimeout(r, 1000));
      await page.evaluate(() => {
        window.__longest = 0;
        new PerformanceObserver((l) => l.getEntries().forEach((e) => (window.__longest = Math.max(window.__longest, e.duration)))).observe({ entryTypes: ['longtask'] });
      });
      await measure(app, s, () =>
        page.evaluate((t) => {
          Array.from(document.querySelectorAll('.session-main')).find((b) => b.querySelector('.session-title').textContent === t).click();
        }, s.title),
      );
    }
  } finally {
    await app.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

if (process.argv[2] === 'session') {
  const counts = process.argv.slice(3).map(Number).filter((n) => n > 0);
  const { manyShortAnswers } = await import(path.join(here, '..', 'tests', 'e2e', 'answer-shapes.mjs'));
  const sessions = (counts.length ? counts : [100, 400, 655]).map((n) => ({ title: `${n} short answers`, n, answers: manyShortAnswers(n) }));
  await openStored(sessions, async (app, s, click) => {
    const { page } = app;
    // Checked every frame in the page: when the last answer and when every
    // answer drawn holds its markdown.
    await page.evaluate(() => {
      const w = (window.__session = { start: performance.now(), last: 0, all: 0, drawn: 0 });
      const tick = () => {
        const bubbles = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble'));
        const marked = bubbles.filter((b) => b.querySelector('strong')).length;
        if (!w.last && bubbles.length && bubbles[bubbles.length - 1].querySelector('strong')) w.last = performance.now() - w.start;
        if (bubbles.length && marked === bubbles.length) {
          w.all = performance.now() - w.start;
          w.drawn = marked;
          return;
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await click();
    await page.waitForFunction(() => window.__session.all > 0, { timeout: 300000, polling: 500 });
    const w = await page.evaluate(() => ({ ...window.__session, longest: window.__longest }));
    // Then at the top: the time until the first answer is markdown there.
    const top = await page.evaluate(() => {
      const t0 = performance.now();
      document.querySelector('[data-testid="chat-messages"]').scrollTo({ top: 0 });
      return new Promise((resolve) => {
        const tick = () => {
          const b = document.querySelector('.chat-assistant .chat-bubble');
          if (b && b.textContent.startsWith('第 0 个') && b.querySelector('strong')) resolve(performance.now() - t0);
          else requestAnimationFrame(tick);
        };
        tick();
      });
    });
    console.log(`${String(s.n).padStart(4)} short answers: the last is markdown after ${(w.last / 1000).toFixed(2)} s, every answer drawn (${w.drawn} of ${s.n}) after ${(w.all / 1000).toFixed(2)} s; longest task ${(w.longest / 1000).toFixed(2)} s; scrolled to the top, the first is markdown after ${(top / 1000).toFixed(2)} s`);
  });
  process.exit(0);
}

if (process.argv[2] === 'lists') {
  const n = Number(process.argv[3]) > 0 ? Number(process.argv[3]) : 30;
  const answer = '- a\n'.repeat(13000);
  await openStored([{ title: `${n} answers of 13,000 items`, answers: Array(n).fill(answer) }], async (app, s, click) => {
    const { page } = app;
    let peak = 0;
    const sample = () => (peak = Math.max(peak, ...descendants(app.proc.pid).map(rss)));
    sample();
    const base = peak;
    const timer = setInterval(sample, 100);
    await page.evaluate(() => {
      window.__changed = performance.now();
      new MutationObserver(() => (window.__changed = performance.now())).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const t0 = await page.evaluate(() => performance.now());
    await click();
    // Done: every answer drawn holds its list, and nothing changed for 3 s (or 240 s gone).
    const w0 = Date.now();
    let still = null;
    while (Date.now() - w0 < 240000) {
      await new Promise((r) => setTimeout(r, 500));
      const r = await page.evaluate(() => {
        const bubbles = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble'));
        const lists = bubbles.length > 0 && bubbles.every((b) => b.querySelector('ul'));
        return { lists, changed: window.__changed, now: performance.now() };
      });
      if (r.lists && r.now - r.changed > 3000) {
        still = r.changed - t0;
        break;
      }
    }
    clearInterval(timer);
    const w = await page.evaluate(() => ({
      longest: window.__longest,
      elements: document.querySelectorAll('*').length,
      items: document.querySelectorAll('.chat-assistant li').length,
      answers: document.querySelectorAll('.chat-assistant .chat-bubble').length,
    }));
    console.log(`${s.title}: ${still === null ? 'not drawn after 240 s' : `drawn after ${(still / 1000).toFixed(1)} s`}; longest task ${(w.longest / 1000).toFixed(2)} s; ${w.elements} elements alive (${w.answers} answers drawn, ${w.items} list items); renderer ${(base / 2 ** 20).toFixed(0)} MiB before, peak ${(peak / 2 ** 20).toFixed(0)} MiB`);
  });
  process.exit(0);
}

const p = await provider();
const root = makeRoot('bench-chat-view');
const app = new App({ root });
await app.start();
try {
  await app.invoke('add_provider', { id: 'bench', name: 'Bench', baseUrl: `http://127.0.0.1:${p.server.address().port}/v1`, icon: 'b', category: 'relay' });
  await app.invoke('set_provider_api_key', { providerId: 'bench', apiKey: 'sk-bench-0000000000000' });
  await app.invoke('activate_provider_for_tool', { toolId: 'claude-code', providerId: 'bench' });
  const { page } = app;
  await page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await page.reload();
  await page.waitForSelector('[data-testid="main"]', { timeout: 60000 });
  const results = [];
  for (const chars of [4000, 16000, 40000]) {
    await page.evaluate(() => Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === '+ 新对话' || b.textContent.trim() === '+ 新建对话').click());
    await page.waitForSelector('textarea.chat-input:not([disabled])');
    await new Promise((r) => setTimeout(r, 500));
    // A multiple of ten, so the awaited piece is text rather than a paragraph break.
    p.prefixPieces = Math.round(chars / 195) * 10;
    p.open();
    await page.focus('textarea.chat-input');
    await page.keyboard.type('go');
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.body.innerText.includes(`第${n}段`), { timeout: 120000, polling: 50 }, p.prefixPieces - 2);
    await new Promise((r) => setTimeout(r, 300));
    const before = await taskMs(page);
    p.release();
    await page.waitForFunction((n) => document.body.innerText.includes(`第${n}段`), { timeout: 120000, polling: 200 }, p.prefixPieces + PACED - 2);
    const ms = (await taskMs(page)) - before;
    results.push({ chars, perToken: ms / PACED });
    await page.waitForSelector('textarea.chat-input:not([disabled])', { timeout: 60000 });
  }
  for (const r of results) console.log(`answer of ${String(r.chars).padStart(5)} chars: ${r.perToken.toFixed(2)} ms of page task time per token`);
  console.log(`ratio 40k/4k: ${(results[2].perToken / results[0].perToken).toFixed(2)}`);
} finally {
  await app.stop();
  p.server.close();
}
