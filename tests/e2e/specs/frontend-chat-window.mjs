// What the chat list's window draws at once, in the real engine with the
// renderer's memory read: a session opened at start stays marked as being
// drawn until its images are decoded, and answers of many nodes in little
// height are drawn from the view outwards within one budget for the window,
// the rest held at their height until scrolled to.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { App, makeRoot } from '../harness.mjs';
import { dataUrl, zeroPng } from '../media-shapes.mjs';
import { eventually, sleep, storeSession, toMain } from '../page.mjs';
import { descendants, rss } from '../procs.mjs';

const LIST = '[data-testid="chat-messages"]';
const MiB = 2 ** 20;
// Each under the characters an answer is parsed within and its nodes: five
// paragraphs of empty links, one element per four characters.
const LINKS = {
  title: '20 answers of empty links',
  answers: Array(20).fill(Array(5).fill('[]()'.repeat(9_999)).join('\n\n')),
};
// Four greyscale images of 16 Mpx together within a message's pixels: a
// quarter of a GiB decoded, a few KB each as data.
const PICTURES = { title: 'four large images', answers: [] };

let root;
let app;

const rendererRss = () => Math.max(0, ...descendants(app.proc.pid).map(rss));

/** Samples the renderer's memory with the time it was read until `stop()`. */
function sampler() {
  const samples = [];
  const timer = setInterval(() => samples.push({ at: Date.now(), rss: rendererRss() }), 25);
  return {
    samples,
    stop: () => clearInterval(timer),
    peak: () => Math.max(...samples.map((s) => s.rss)),
  };
}

async function store(s) {
  s.id = await storeSession(app, s.title, s.answers);
}

/** Makes `s` the newest session, the one a start opens, and starts again by a reload. */
async function reopenAtStart(s, onNewDocument) {
  await sleep(1100);
  await app.invoke('send_chat_message', { sessionId: s.id, role: 'user', content: '再看一次' });
  assert.equal((await app.invoke('get_chat_sessions', { toolId: 'claude-code' }))[0].id, s.id);
  if (onNewDocument) await app.page.evaluateOnNewDocument(onNewDocument);
  await app.page.reload();
  await toMain(app.page);
}

before(async () => {
  root = makeRoot('chat-window');
  app = new App({ root });
  await app.start();
  const sides = [4000, 4001, 4002, 4003];
  const pngs = await Promise.all(sides.map((w) => zeroPng(w, 4000)));
  PICTURES.answers = [pngs.map((p, k) => `图 ${k}\n\n![图 ${k}](${dataUrl('png', p)})`).join('\n\n')];
  await store(PICTURES);
  await store(LINKS);
  await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
});

after(async () => {
  await app?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('a session opened at start stays marked until its images are decoded', async (t) => {
  const mem = sampler();
  const base = rendererRss();
  try {
    await reopenAtStart(PICTURES, () => {
      const w = (window.__mark = { set: 0, cleared: 0 });
      const tick = () => {
        const m = localStorage.getItem('tarnwick-drawing-session');
        if (m !== null && !w.set) w.set = Date.now();
        if (m === null && w.set) {
          w.cleared = Date.now();
          return;
        }
        setTimeout(tick, 5);
      };
      tick();
    });
    await app.page.waitForFunction(() => window.__mark.cleared > 0, { timeout: 30000 });
    await sleep(1000);
    // Every image of the window brought into view: what they cost decoded.
    const box = await app.page.$eval(LIST, (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await app.page.mouse.move(box.x, box.y);
    for (let k = 0; k < 12; k++) {
      await app.page.mouse.wheel({ deltaY: -400 });
      await sleep(250);
    }
    await sleep(2000);
  } finally {
    mem.stop();
  }
  const { cleared } = await app.page.evaluate(() => window.__mark);
  const atClear = Math.max(...mem.samples.filter((s) => s.at <= cleared).map((s) => s.rss));
  const peak = mem.peak();
  t.diagnostic(
    `renderer ${(base / MiB).toFixed(0)} MiB before, ${(atClear / MiB).toFixed(0)} MiB when the mark went, peak ${(peak / MiB).toFixed(0)} MiB`,
  );
  assert.equal(await app.page.$$eval('.chat-bubble img.md-img', (i) => i.length), 4);
  assert.equal(await app.page.$eval(LIST, (el) => el.scrollTop), 0);
  assert.ok(peak - base > 128 * MiB, `the images took ${peak - base} bytes`);
  // The mark outlives the decoding: a renderer that dies of it opens without the session.
  assert.ok(atClear - base >= 0.8 * (peak - base), `the mark went at ${atClear - base} of ${peak - base} bytes`);
});

test('answers of many nodes in little height are drawn from the view outwards within one budget', async (t) => {
  const mem = sampler();
  const base = rendererRss();
  const waits = [];
  try {
    await reopenAtStart(LINKS, () => {
      window.__longest = 0;
      new PerformanceObserver((l) => {
        for (const e of l.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
      }).observe({ type: 'longtask', buffered: true });
    });
    // The page answers commands all the while it draws.
    const t0 = Date.now();
    while (Date.now() - t0 < 8000) {
      const s = Date.now();
      await app.invoke('get_chat_sessions', { toolId: 'claude-code' });
      waits.push(Date.now() - s);
      await sleep(50);
    }
  } finally {
    mem.stop();
  }
  const count = () =>
    app.page.evaluate((q) => {
      const el = document.querySelector(q);
      return {
        elements: document.querySelectorAll('*').length,
        drawn: el.querySelectorAll('.chat-assistant .chat-bubble a').length > 0,
        held: el.querySelectorAll('[data-held]').length,
        first: el.querySelector('.chat-msg')?.dataset.mid ?? null,
        firstHasLinks: !!el.querySelector('.chat-assistant')?.querySelector('.chat-bubble a'),
      };
    }, LIST);
  const now = await count();
  const longest = await app.page.evaluate(() => window.__longest);
  const peak = mem.peak();
  t.diagnostic(
    `${LINKS.title}: ${now.elements} elements, ${now.held} held, longest task ${longest.toFixed(0)} ms, longest command ${Math.max(...waits)} ms, renderer ${(base / MiB).toFixed(0)} MiB before, peak ${(peak / MiB).toFixed(0)} MiB`,
  );
  assert.ok(now.drawn, 'no answer drawn');
  assert.ok(now.held > 0, 'nothing held');
  // All twenty drawn were a million elements and 1.9 GB.
  assert.ok(now.elements < 300_000, `${now.elements} elements`);
  assert.ok(peak - base < 768 * MiB, `renderer grew by ${peak - base} bytes`);
  assert.ok(Math.max(...waits) < 3000, `a command waited ${Math.max(...waits)} ms`);

  // Wheeled up to the top, what the view comes to is drawn, within the same budget.
  const box = await app.page.$eval(LIST, (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await app.page.mouse.move(box.x, box.y);
  let most = 0;
  await eventually(
    'the top drawn',
    async () => {
      await app.page.mouse.wheel({ deltaY: -1200 });
      await sleep(150);
      const c = await count();
      most = Math.max(most, c.elements);
      const top = await app.page.$eval(LIST, (el) => el.scrollTop);
      return top === 0 && c.firstHasLinks && c.first !== null;
    },
    150000,
    0,
  );
  t.diagnostic(`at most ${most} elements on the way to the top`);
  assert.ok(most < 300_000, `${most} elements on the way`);
});
