import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startApp } from '../harness.mjs';
import { eventually } from '../page.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.dispose();
});

function record(page, event) {
  return page.evaluate((ev) => {
    window.__got = window.__got || {};
    window.__got[ev] = [];
    return window.__TARNWICK__.listen(ev, (p) => window.__got[ev].push(p)).then(() => true);
  }, event);
}

function received(page, event) {
  return page.evaluate((ev) => (window.__got && window.__got[ev]) || [], event);
}

test('an event emitted from a worker reaches both windows, in order, including one emitted before the second window subscribed', async () => {
  await record(app.page, 'e2e-early');
  await app.invoke('e2e_open_second_window');
  // Emitted while the second page is still loading and has no listener yet.
  await app.invoke('e2e_emit_from_worker', { event: 'e2e-early', payload: { n: 1 } });
  const overlay = await app.pageOf('skill-overlay');
  // The built front end subscribes on its own as soon as it runs, which lets
  // held events go before this test can listen; the stand-in page never does.
  const standIn = await overlay.evaluate(() => window.__moduleRan === true);
  await record(overlay, 'e2e-early');
  if (standIn) {
    assert.deepEqual(
      await eventually('the held event on the overlay', async () => {
        const g = await received(overlay, 'e2e-early');
        return g.length > 0 && g;
      }, 10000, 100),
      [{ n: 1 }]
    );
  }
  assert.deepEqual(await received(app.page, 'e2e-early'), [{ n: 1 }]);

  await record(app.page, 'e2e-ping');
  await record(overlay, 'e2e-ping');
  for (let i = 0; i < 5; i++) {
    await app.invoke('e2e_emit_from_worker', { event: 'e2e-ping', payload: { i, text: '技能' } });
  }
  const want = [0, 1, 2, 3, 4].map((i) => ({ i, text: '技能' }));
  for (const page of [app.page, overlay]) {
    const got = await eventually('five pings', async () => {
      const g = await received(page, 'e2e-ping');
      return g.length >= 5 && g;
    }, 10000, 100);
    assert.deepEqual(got, want);
  }
});

test('an unlistened callback gets nothing more', async () => {
  const n = await app.page.evaluate(async () => {
    let count = 0;
    const off = await window.__TARNWICK__.listen('e2e-off', () => count++);
    off();
    await window.__TARNWICK__.invoke('e2e_emit_from_worker', { event: 'e2e-off', payload: null });
    await new Promise((r) => setTimeout(r, 500));
    return count;
  });
  assert.equal(n, 0);
});

// A reply past a megabyte travels in pieces that the page joins, and an event
// posted after it still reaches the page after the reply has settled.
test('a long reply arrives whole, and an event posted after it comes after it', async () => {
  const session = await app.invoke('create_chat_session', { toolId: 'claude-code' });
  const r = await app.page.evaluate(async (sessionId) => {
    let unit = '回答"\\\n😀a';
    let content = '';
    while (content.length < 1.5 * 2 ** 20) content += unit;
    const order = [];
    await window.__TARNWICK__.listen('e2e-after-reply', () => order.push('event'));
    // Sync: its reply is posted before the next call is even dispatched.
    const sent = window.__TARNWICK__
      .invoke('send_chat_message', { sessionId, role: 'assistant', content })
      .then((m) => (order.push('reply'), m));
    const emitted = window.__TARNWICK__.invoke('e2e_emit_from_worker', { event: 'e2e-after-reply', payload: null });
    const [m] = await Promise.all([sent, emitted]);
    while (order.length < 2) await new Promise((res) => setTimeout(res, 20));
    const [stored] = await window.__TARNWICK__.invoke('get_chat_messages', { sessionId });
    return { order, same: m.content === content && stored.content === content, length: stored.content.length };
  }, session.id);
  assert.deepEqual(r.order, ['reply', 'event']);
  assert.ok(r.same, `the content came back changed (${r.length} characters)`);
});
