// Main-thread time the chat view spends per streamed token as the answer grows.
// A loopback provider sends a prefix of the answer at once, waits until the
// page shows it, then sends 200 more tokens 15 ms apart; the page's task time
// over those 200 (Chromium's own TaskDuration metric) divided by 200 is the cost
// per token. Printed for a 4k-, 16k- and 40k-character prefix, with the ratio
// 40k/4k (flat is the aim: only the growing block is parsed again).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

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
