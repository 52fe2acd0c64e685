// The chat list scrolled as a user scrolls it, in the real engine: long
// answers chatted through the composer stay in view while they stream and
// when they end, a stored session of hundreds of answers goes from its end to
// its top and back a screen or less at a time (wheel, PageUp/PageDown, the
// scrollbar's thumb), and the message under the pointer stays put while tall
// answers whose guessed heights were far too small are measured above it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { manyShortAnswers } from '../answer-shapes.mjs';
import { App, makeRoot } from '../harness.mjs';
import { clickText, openFromHistory, sleep, startProvider, storeSession, toMain, useLoopProvider } from '../page.mjs';

const LIST = '[data-testid="chat-messages"]';
const TURNS = 6;
const SLOW = TURNS + 1;
const SHORT = { title: '120 short answers', answers: manyShortAnswers(120) };
// 150 short paragraphs: guessed at the cap of 1,200 px, drawn several times that.
const TALL = {
  title: '8 tall answers',
  answers: Array.from({ length: 8 }, (_, i) =>
    Array.from({ length: 150 }, (_, k) => `第 ${i} 个回答，第 ${k} 段。`).join('\n\n'),
  ),
};

// About three screens: a heading, six paragraphs, a table of 20 rows and a code block of 20 lines.
function longAnswer(turn) {
  const para = (k) => `第 ${turn} 轮第 ${k} 段：${'这是一段用来占据几行的文字，'.repeat(8)}结束。`;
  const rows = Array.from({ length: 20 }, (_, k) => `| ${k} | 值 ${k} | 说明 ${k} |`);
  const code = Array.from({ length: 20 }, (_, k) => `const line${k} = ${k};`);
  return [
    `## 第 ${turn} 轮回答`,
    ...Array.from({ length: 6 }, (_, k) => para(k)),
    ['| 序号 | 值 | 说明 |', '| --- | --- | --- |', ...rows].join('\n'),
    ['```js', ...code, `// 第 ${turn} 轮的最后一行`, '```'].join('\n'),
  ].join('\n\n');
}

// Streams an answer in pieces about 25 ms apart, the SLOW turn's 80 ms apart.
function startLongProvider() {
  return startProvider({
    stream: async (event, r) => {
      const turn = Number(/(\d+)/.exec(JSON.parse(r.body).messages.at(-1).content)?.[1] ?? 0);
      const text = longAnswer(turn);
      const step = Math.ceil(text.length / 40);
      for (let k = 0; k < text.length; k += step) {
        event({
          choices: [{ index: 0, delta: { content: text.slice(k, k + step) } }],
        });
        await sleep(turn === SLOW ? 80 : 25);
      }
      event({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] });
    },
  });
}

let root;
let app;
let provider;

before(async () => {
  provider = await startLongProvider();
  root = makeRoot('chat-scroll');
  app = new App({ root });
  await app.start();
  await useLoopProvider(app, provider.port, 'sk-e2e-scroll-0123456789');
  for (const s of [SHORT, TALL]) {
    s.id = await storeSession(app, s.title, s.answers);
    s.order = new Map((await app.invoke('get_chat_messages', { sessionId: s.id })).map((m, i) => [String(m.id), i]));
  }
  await app.page.evaluate(() => localStorage.setItem('tarnwick-risk-agreed', 'true'));
  await app.page.reload();
  await toMain(app.page);
});

after(async () => {
  await app?.stop();
  provider?.server.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

// Resolves once the list has neither scrolled nor changed its height for
// three frames (at most 3 s): a smooth scroll and the drawing it brings are over.
const settle = (page) =>
  page.evaluate(
    (sel) =>
      new Promise((resolve) => {
        const el = document.querySelector(sel);
        let last = '';
        let still = 0;
        const end = performance.now() + 3000;
        const tick = () => {
          const now = `${el.scrollTop}/${el.scrollHeight}`;
          still = now === last ? still + 1 : 0;
          last = now;
          if (still >= 3 || performance.now() > end) resolve();
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    LIST,
  );

// Still, and with the answers of its window drawn as markdown: on a busy
// machine an answer can still stand as its plain text (or wait for its
// blocks) a few frames after the list stopped moving.
async function drawn(page) {
  await settle(page);
  await page.waitForFunction(
    (sel) => !document.querySelector(`${sel} .md-pending, ${sel} [data-md-waiting]`),
    { timeout: 30000 },
    LIST,
  );
  await settle(page);
}

// The list's box, scroll position, and every message drawn: its id, its top
// on the screen and whether any of it is in view.
const look = (page) =>
  page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const box = el.getBoundingClientRect();
    const msgs = Array.from(el.querySelectorAll('[data-mid]')).map((m) => {
      const r = m.getBoundingClientRect();
      return {
        id: m.dataset.mid,
        top: r.top,
        bottom: r.bottom,
        shown: r.bottom > box.top && r.top < box.bottom,
      };
    });
    return {
      top: el.scrollTop,
      height: el.clientHeight,
      scrollHeight: el.scrollHeight,
      box: {
        top: box.top,
        bottom: box.bottom,
        left: box.left,
        right: box.right,
      },
      msgs,
    };
  }, LIST);

const atEnd = (v) => v.top + v.height >= v.scrollHeight - 8;
const atTop = (v) => v.top <= 0;

// Scrolls by `act` until `done` (or `maxSteps`), checking each step: what is
// shown touches what was shown before, so no message of the session goes by
// unseen, and the messages drawn both before and after moved by at most a
// screen and a half. Answers the biggest jump in messages and in pixels, the
// steps taken, the first and last message shown and what went wrong.
async function walk(page, session, act, done, maxSteps = 400) {
  const index = (id) => session.order.get(id);
  let before = await look(page);
  const seen = new Set(before.msgs.filter((m) => m.shown).map((m) => index(m.id)));
  const faults = [];
  let jump = 0;
  let moved = 0;
  let steps = 0;
  while (!done(before) && steps < maxSteps) {
    steps += 1;
    await act(before);
    await settle(page);
    const now = await look(page);
    const was = before.msgs.filter((m) => m.shown).map((m) => index(m.id));
    const is = now.msgs.filter((m) => m.shown).map((m) => index(m.id));
    if (is.length === 0) {
      faults.push(`step ${steps}: nothing in view at scrollTop ${now.top}`);
      before = now;
      continue;
    }
    jump = Math.max(jump, Math.abs(Math.min(...is) - Math.min(...was)), Math.abs(Math.max(...is) - Math.max(...was)));
    if (Math.min(...is) > Math.max(...was) + 1 || Math.max(...is) < Math.min(...was) - 1)
      faults.push(
        `step ${steps}: showed ${Math.min(...is)}–${Math.max(...is)} after ${Math.min(...was)}–${Math.max(...was)}`,
      );
    const tops = new Map(before.msgs.map((m) => [m.id, m.top]));
    const common = now.msgs.filter((m) => tops.has(m.id));
    const shift = common.length ? Math.max(...common.map((m) => Math.abs(m.top - tops.get(m.id)))) : Infinity;
    moved = Math.max(moved, shift);
    if (shift > 1.5 * now.height)
      faults.push(`step ${steps}: moved the view by ${Math.round(shift)} px (a screen is ${now.height} px)`);
    is.forEach((i) => seen.add(i));
    before = now;
  }
  if (!done(before)) faults.push(`not done after ${steps} steps (scrollTop ${before.top} of ${before.scrollHeight})`);
  const lo = Math.min(...seen);
  const hi = Math.max(...seen);
  if (seen.size !== hi - lo + 1) faults.push(`${hi - lo + 1 - seen.size} messages between ${lo} and ${hi} never shown`);
  return { jump, moved: Math.round(moved), steps, lo, hi, faults };
}

async function ask(page, turn) {
  await page.waitForSelector('textarea.chat-input:not([disabled])', { timeout: 30000 });
  await page.focus('textarea.chat-input');
  await page.keyboard.type(`第 ${turn} 个问题`);
  await page.keyboard.press('Enter');
  await page.waitForSelector('textarea.chat-input[disabled]', { timeout: 10000 });
}

// Whether the last answer's last line is in view, or how far below it is.
const lastLine = (page, turn) =>
  page.evaluate(
    (sel, n) => {
      const box = document.querySelector(sel).getBoundingClientRect();
      const bubble = Array.from(document.querySelectorAll('.chat-assistant .chat-bubble')).pop();
      const line = Array.from(bubble.querySelectorAll('pre')).pop();
      const r = (line ?? bubble).getBoundingClientRect();
      const ok =
        bubble.textContent.includes(`第 ${n} 轮的最后一行`) && r.bottom <= box.bottom + 1 && r.bottom > box.top;
      return ok ? 'in view' : `${Math.round(r.bottom - box.bottom)} px below`;
    },
    LIST,
    turn,
  );

test('answers chatted through the composer are followed while they stream and end in view', async (t) => {
  const { page } = app;
  await clickText(page, 'button', '+ 新对话');
  let near = 0;
  let looks = 0;
  const ended = [];
  for (let turn = 1; turn <= TURNS; turn++) {
    await ask(page, turn);
    // Looks while it streams: is the view within a screen of the list's end?
    while (await page.$('textarea.chat-input[disabled]')) {
      const v = await look(page);
      looks += 1;
      if (v.scrollHeight - v.top - v.height <= v.height) near += 1;
      await sleep(150);
    }
    await settle(page);
    ended.push(await lastLine(page, turn));
  }
  t.diagnostic(
    `turns ending with the answer's last line in view: ${ended.filter((e) => e === 'in view').length} of ${TURNS} (${ended.join(', ')}); looks within a screen of the end while streaming: ${near} of ${looks}`,
  );
  assert.deepEqual(ended, Array(TURNS).fill('in view'));
  assert.equal(near, looks, `${looks - near} of ${looks} looks were more than a screen from the end`);
});

test('a wheel turn up while an answer streams leaves the view where the user took it, and the next question brings the end back', async () => {
  const { page } = app;
  await ask(page, SLOW);
  await page.waitForFunction(
    (n) =>
      Array.from(document.querySelectorAll('.chat-assistant .chat-bubble'))
        .pop()
        ?.textContent.includes(`第 ${n} 轮回答`),
    { timeout: 10000 },
    SLOW,
  );
  const v = await look(page);
  const [x, y] = [(v.box.left + v.box.right) / 2, (v.box.top + v.box.bottom) / 2];
  await page.mouse.move(x, y);
  for (let k = 0; k < 3; k++) await page.mouse.wheel({ deltaY: -300 });
  await settle(page);
  // What the user reads now, under the pointer, and where it is.
  const under = () =>
    page.evaluate(() => {
      const e = window.__under;
      return e?.isConnected ? Math.round(e.getBoundingClientRect().top) : null;
    });
  await page.evaluate((px, py) => (window.__under = document.elementFromPoint(px, py)), x, y);
  const left = await under();
  const tops = [];
  while (await page.$('textarea.chat-input[disabled]')) {
    tops.push(await under());
    await sleep(100);
  }
  await settle(page);
  tops.push(await under());
  assert.ok(tops.length > 3, `the answer streamed for ${tops.length} looks only`);
  assert.ok(
    tops.every((top) => top !== null && Math.abs(top - left) <= 2),
    `what was read was at ${left}, then at ${JSON.stringify(tops)}`,
  );
  assert.ok(!atEnd(await look(page)), 'the view went back to the end');
  await ask(page, SLOW + 1);
  while (await page.$('textarea.chat-input[disabled]')) await sleep(100);
  await settle(page);
  assert.equal(await lastLine(page, SLOW + 1), 'in view');
});

test('a long stored session scrolls from its end to its top and back with the wheel, the keys and the thumb', async (t) => {
  const { page } = app;
  await openFromHistory(page, SHORT.title);
  await page.waitForFunction(
    (sel) => document.querySelectorAll(`${sel} [data-mid]`).length > 0,
    { timeout: 30000 },
    LIST,
  );
  await settle(page);
  let v = await look(page);
  assert.ok(atEnd(v), 'the session opens at its end');
  const cx = (v.box.left + v.box.right) / 2;
  const cy = (v.box.top + v.box.bottom) / 2;
  const results = {};

  await page.mouse.move(cx, cy);
  results['wheel up'] = await walk(page, SHORT, () => page.mouse.wheel({ deltaY: -300 }), atTop);
  results['wheel down'] = await walk(page, SHORT, () => page.mouse.wheel({ deltaY: 300 }), atEnd);

  // Keys go to the list once it has been clicked (on a gap between messages, not on a button).
  await page.mouse.click(v.box.right - 30, cy);
  results.PageUp = await walk(page, SHORT, () => page.keyboard.press('PageUp'), atTop);
  results.PageDown = await walk(page, SHORT, () => page.keyboard.press('PageDown'), atEnd);

  // The thumb, held where it is drawn, moved three quarters of a screen's worth a step.
  v = await look(page);
  const barX = v.box.right - 4;
  const track = v.box.bottom - v.box.top;
  const thumbY = (s) => s.box.top + ((s.top + s.height / 2) / s.scrollHeight) * track;
  const dy = (s) => Math.max(1, Math.floor((0.75 * s.height * track) / s.scrollHeight));
  let y = thumbY(v);
  await page.mouse.move(barX, y);
  await page.mouse.down();
  results['drag up'] = await walk(
    page,
    SHORT,
    (s) => page.mouse.move(barX, (y -= dy(s))),
    (s) => atTop(s) || y < s.box.top,
  );
  results['drag down'] = await walk(
    page,
    SHORT,
    (s) => page.mouse.move(barX, (y += dy(s))),
    (s) => atEnd(s) || y > s.box.bottom,
  );
  await page.mouse.up();

  const shownAll = (r) => r.lo === 0 && r.hi === SHORT.order.size - 1;
  t.diagnostic(
    Object.entries(results)
      .map(
        ([k, r]) => `${k}: ${r.steps} steps, biggest jump ${r.jump} messages and ${r.moved} px, shown ${r.lo}–${r.hi}`,
      )
      .join('; '),
  );
  for (const [k, r] of Object.entries(results)) {
    assert.deepEqual(r.faults, [], `${k}: ${r.faults.slice(0, 5).join('; ')}`);
    assert.ok(shownAll(r), `${k} showed messages ${r.lo}–${r.hi} of ${SHORT.order.size}`);
  }
});

test('the message under the pointer stays put while tall answers above it are measured', async (t) => {
  const { page } = app;
  await openFromHistory(page, TALL.title);
  await page.waitForFunction(
    (sel) => document.querySelectorAll(`${sel} [data-mid] p`).length > 0,
    { timeout: 30000 },
    LIST,
  );
  await drawn(page);
  const v = await look(page);
  assert.ok(atEnd(v), 'the session opens at its end');
  const cx = (v.box.left + v.box.right) / 2;
  const cy = (v.box.top + v.box.bottom) / 2;
  await page.mouse.move(cx, cy);
  // The paragraph under the pointer, by its text, and where it is.
  const under = () =>
    page.evaluate(
      (sel, y) => {
        const dist = (r) => (y < r.top ? r.top - y : y > r.bottom ? y - r.bottom : 0);
        let best = null;
        for (const p of document.querySelectorAll(`${sel} p`)) {
          const r = p.getBoundingClientRect();
          if (!best || dist(r) < best.d) best = { text: p.textContent, top: r.top, d: dist(r) };
        }
        return best && best.d < 40 ? best : null;
      },
      LIST,
      cy,
    );
  const at = (text) =>
    page.evaluate(
      (sel, s) => {
        const p = Array.from(document.querySelectorAll(`${sel} p`)).find((e) => e.textContent === s);
        return p ? p.getBoundingClientRect().top : null;
      },
      LIST,
      text,
    );
  let worst = 0;
  let steps = 0;
  // Up through the answers, whose measured heights replace the guesses above the view.
  const firstAnswer = () =>
    page.evaluate(
      (sel) => !!Array.from(document.querySelectorAll(`${sel} p`)).find((e) => e.textContent.startsWith('第 4 个回答')),
      LIST,
    );
  while (!(await firstAnswer()) && steps < 150) {
    steps += 1;
    const p = await under();
    if (!p) {
      worst = Infinity;
      break;
    }
    await page.mouse.wheel({ deltaY: -300 });
    await drawn(page);
    if (atTop(await look(page))) break;
    // It moved down by what the wheel scrolled, give or take a few pixels.
    const top = await at(p.text);
    worst = Math.max(worst, top === null ? Infinity : Math.abs(top - p.top - 300));
  }
  t.diagnostic(
    `${steps} wheel turns up through tall answers: the paragraph under the pointer strayed by at most ${worst.toFixed(1)} px`,
  );
  assert.ok(await firstAnswer(), `the fifth answer not reached after ${steps} wheel turns`);
  assert.ok(worst <= 4, `the paragraph under the pointer strayed by ${worst} px from where the wheel took it`);
});
