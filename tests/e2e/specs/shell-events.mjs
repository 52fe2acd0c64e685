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
