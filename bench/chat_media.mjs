// What a picture or a long text in a stored answer costs the real program
// under Xvfb (bench/chat_view.sh media [NAME…]). Each case runs in a program
// of its own: the SVG answer (tests/e2e/media-shapes.mjs) in the newest
// session, which a start opens, watched for 100 s (or as many seconds as
// BENCH_WATCH_S says); the others opened from the history until the page has
// stayed still for 3 s. For each: the longest the page's main thread did not
// run a 50 ms timer and the longest a question to the page waited (which also
// counts a block that ended in a crash), the renderer's peak memory, how often the renderer ended,
// and what the answer shows. Prints figures, never fails a test.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { descendants, rss } from '../tests/e2e/procs.mjs';

const e2e = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'e2e');
const { App, makeRoot } = await import(path.join(e2e, 'harness.mjs'));
const { menu, sleep } = await import(path.join(e2e, 'page.mjs'));
const { dataUrl, svgAnswer, tinyGifs, zeroPng } = await import(path.join(e2e, 'media-shapes.mjs'));

const watchS = Number(process.env.BENCH_WATCH_S) > 0 ? Number(process.env.BENCH_WATCH_S) : 100;
const MiB = 2 ** 20;


// The answer's text is made in the page, so tens of MiB do not cross the debugging connection.
const cases = [
  { name: 'SVG answer at start', atStart: true, answer: async () => ({ text: svgAnswer() }) },
  { name: 'PNG 20000×20000', answer: async () => ({ text: `![大图](${dataUrl('png', await zeroPng(20000, 20000))})` }) },
  // Each answer within its own pixel bound, many of them drawn at once.
  { name: '12 answers of 8192×8192', answer: async () => ({ text: `![大图](${dataUrl('png', await zeroPng(8192, 8192))})`, answers: 12 }) },
  // Each picture nothing, their number all of the cost.
  { name: '100,000 1×1 GIFs at start', atStart: true, answer: async () => ({ text: tinyGifs(100_000) }) },
  { name: '10 MiB line', answer: async () => ({ repeat: ['lorem ipsum ', Math.ceil((10 * MiB) / 12)] }) },
  { name: '50 MiB line', answer: async () => ({ repeat: ['lorem ipsum ', Math.ceil((50 * MiB) / 12)] }) },
  { name: '2,000,000 short lines', answer: async () => ({ repeat: ['ab\n', 2_000_000] }) },
].filter((c) => process.argv.length <= 2 || process.argv.slice(2).some((w) => c.name.includes(w)));

// A 50 ms timer in the page; the longest it was held back.
const watchGaps = (page) =>
  page
    .evaluate(() => {
      window.__gap = 0;
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        window.__gap = Math.max(window.__gap, now - last - 50);
        last = now;
      }, 50);
      window.__lastChange = performance.now();
      new MutationObserver(() => (window.__lastChange = performance.now())).observe(document.body, { subtree: true, childList: true, characterData: true });
    })
    .catch(() => undefined);

for (const c of cases) {
  const root = makeRoot('bench-media');
  const app = new App({ root });
  await app.start();
  try {
    const { text, repeat, answers = 1 } = await c.answer();
    const session = await app.invoke('create_chat_session', { toolId: 'claude-code' });
    await app.invoke('rename_chat_session', { sessionId: session.id, title: c.name });
    for (let k = 0; k < answers; k++) {
      await app.invoke('send_chat_message', { sessionId: session.id, role: 'user', content: c.name });
      await app.page.evaluate(
        (id, t, r) => window.__TARNWICK__.invoke('send_chat_message', { sessionId: id, role: 'assistant', content: t ?? r[0].repeat(r[1]) }),
        session.id,
        text ?? null,
        repeat ?? null,
      );
    }
    await sleep(1100);
    if (!c.atStart) await app.invoke('create_chat_session', { toolId: 'claude-code' });
    await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
    const ends = () => app.stderr.split('\n').filter((l) => l.startsWith('[shell] the page of main ended')).length;
    let peak = 0;
    const timer = setInterval(() => (peak = Math.max(peak, ...descendants(app.proc.pid).map(rss))), 100);
    let page = app.page;
    let gap = 0;
    const t0 = Date.now();
    if (c.atStart) {
      await page.reload();
      await page.waitForFunction(() => !!document.body, { timeout: 60000 });
      await watchGaps(page);
    } else {
      await page.reload();
      await page.waitForSelector('[data-testid="main"]', { timeout: 60000 });
      await menu(page, '历史对话');
      await page.waitForFunction((t) => Array.from(document.querySelectorAll('.session-title')).some((e) => e.textContent === t), { timeout: 30000 }, c.name);
      await watchGaps(page);
      await page.evaluate((t) => Array.from(document.querySelectorAll('.session-main')).find((b) => b.querySelector('.session-title').textContent === t).click(), c.name);
    }
    // A question to the page every 250 ms: how long the longest waited for its
    // answer, or for the renderer to end (the timer above dies with it).
    let probing = true;
    let waited = 0;
    const probe = (async () => {
      while (probing) {
        const q0 = Date.now();
        await page.evaluate(() => 1).catch(() => undefined);
        waited = Math.max(waited, Date.now() - q0);
        await sleep(250);
      }
    })();
    // Read every second; a page that ended is found again and watched afresh.
    let seenEnds = 0;
    let still = 0;
    let lastChange = -1;
    const limit = (c.atStart ? watchS : 120) * 1000;
    while (Date.now() - t0 < limit) {
      await sleep(1000);
      if (ends() > seenEnds) {
        seenEnds = ends();
        page = await app.pageOf('main', 60000).catch(() => page);
        await watchGaps(page);
        continue;
      }
      const r = await Promise.race([page.evaluate(() => [window.__gap, window.__lastChange]).catch(() => null), sleep(60000).then(() => null)]);
      if (!r) continue;
      gap = Math.max(gap, r[0] ?? 0);
      still = r[1] === lastChange ? still + 1 : 0;
      lastChange = r[1];
      if (!c.atStart && still >= 3) break;
    }
    clearInterval(timer);
    probing = false;
    await probe;
    const shown = await page
      .evaluate(() => {
        const b = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble')).pop();
        if (!b) return 'no answer shown';
        const texts = Array.from(b.querySelectorAll('*')).flatMap((e) => Array.from(e.childNodes).filter((n) => n.nodeType === 3).map((n) => n.length));
        const all = document.querySelectorAll('.chat-bubble img').length;
        return `${b.querySelectorAll('*').length} elements, ${b.querySelectorAll('img').length} images (${all} in the list), longest text node ${texts.reduce((a, n) => Math.max(a, n), 0)} chars, ${b.textContent.length} chars shown`;
      })
      .catch((e) => `not read: ${e.message}`);
    console.log(
      `${c.name.padEnd(24)} page held back at most ${(gap / 1000).toFixed(2)} s (a question to it waited at most ${(waited / 1000).toFixed(2)} s); renderer peak ${(peak / MiB).toFixed(0)} MiB; renderer ended ${ends()} times in ${((Date.now() - t0) / 1000).toFixed(0)} s; ${shown}`,
    );
  } finally {
    await app.stop().catch(() => undefined);
    fs.rmSync(root, { recursive: true, force: true });
  }
}
