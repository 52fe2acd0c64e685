// What the specs (and the page benchmarks) do to the running program's page
// and around it: waiting (a pause, a condition, text), clicking by text, the
// menu rail, the native file dialog, counting the commands the page sends, a
// home where a tool counts as installed, a provider's API on loopback, and
// small ZIP archives.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it answers something truthy and answers that. A throw counts
// as "not yet", since the program may still be coming up; after `timeoutMs`
// it fails with `what` and the last answer or error, so a timeout says what
// was awaited instead of failing the assertion after it.
export async function eventually(what, fn, timeoutMs = 15000, everyMs = 150) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(everyMs);
  }
  const seen = last instanceof Error ? last.message : JSON.stringify(last);
  throw new Error(`timed out waiting for ${what}${seen === undefined ? '' : `: ${seen}`}`);
}

// claude-code counts as installed when its folder and its command are there.
// Writes both into the run's folders, the command as the given script lines,
// and answers the environment in which the program finds the command.
export function installFakeClaude(root, scriptLines) {
  fs.mkdirSync(path.join(root, 'home', '.claude'), { recursive: true });
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'claude'), [...scriptLines, ''].join('\n'), { mode: 0o755 });
  return { PATH: `${bin}:${process.env.PATH}` };
}

export async function waitText(page, text, timeout = 30000) {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
}

// Clicks the first `selector` element whose trimmed text is `text`. Views and
// dialogs are fetched when first opened, so it may take a moment to appear.
export async function clickText(page, selector, text, timeout = 10000) {
  await page
    .waitForFunction(
      (sel, t) => Array.from(document.querySelectorAll(sel)).some((e) => e.textContent.trim() === t),
      { timeout },
      selector,
      text,
    )
    .catch(() => undefined);
  const ok = await page.evaluate(
    (sel, t) => {
      const el = Array.from(document.querySelectorAll(sel)).find((e) => e.textContent.trim() === t);
      if (!el) return false;
      el.click();
      return true;
    },
    selector,
    text,
  );
  assert.ok(ok, `no ${selector} with text ${text}`);
}

// Opens the menu rail if it is closed and picks the item labelled `label`
// once it can be clicked.
export async function menu(page, label) {
  await page.waitForSelector('nav.rail');
  await page.evaluate(() => {
    const nav = document.querySelector('nav.rail');
    if (!nav.classList.contains('rail-open')) nav.click();
  });
  await page
    .waitForFunction(
      (t) =>
        Array.from(document.querySelectorAll('nav.rail button')).some(
          (b) => b.querySelector('.rail-label')?.textContent.trim() === t && !b.disabled,
        ),
      { timeout: 30000 },
      label,
    )
    .catch(() => undefined);
  const ok = await page.evaluate((t) => {
    const b = Array.from(document.querySelectorAll('nav.rail button')).find(
      (e) => e.querySelector('.rail-label')?.textContent.trim() === t && !e.disabled,
    );
    b?.click();
    return !!b;
  }, label);
  assert.ok(ok, `no menu item ${label}`);
}

// Waits until a (re)loaded page has its bridge and shows the main view.
export async function toMain(page) {
  await page.waitForFunction(() => !!window.__TARNWICK__, { timeout: 30000 });
  await page.waitForSelector('[data-testid="main"]', { timeout: 40000 });
}

// Opens the session titled `title` from the history view.
export async function openFromHistory(page, title) {
  await menu(page, '历史对话');
  await page.waitForFunction(
    (t) => Array.from(document.querySelectorAll('.session-title')).some((e) => e.textContent === t),
    { timeout: 30000 },
    title,
  );
  await page.evaluate((t) => {
    const b = Array.from(document.querySelectorAll('.session-main')).find((e) => e.querySelector('.session-title').textContent === t);
    b.click();
  }, title);
}

// The commands the page sends, counted at the web-channel transport so the
// page's own code is untouched; installed before a reload so the start-up is
// seen. The names gather in window.__sent.
export async function countCommandsFromReload(page) {
  await page.evaluateOnNewDocument(() => {
    window.__sent = [];
    const hook = () => {
      const t = window.qt && window.qt.webChannelTransport;
      if (!t || t.__hooked) return !!t;
      const send = t.send.bind(t);
      t.send = (msg) => {
        try {
          const m = JSON.parse(msg);
          if (m && Array.isArray(m.args) && typeof m.args[1] === 'string') window.__sent.push(m.args[1]);
        } catch {
          /* not ours */
        }
        send(msg);
      };
      t.__hooked = true;
      return true;
    };
    if (!hook()) {
      const timer = setInterval(() => hook() && clearInterval(timer), 0);
    }
  });
  await page.reload();
}

// The native file dialog opens inside the page's call, a moment after the
// click: once it is up, notes what it proposes ({title, save, proposed,
// filter, buttons}), then picks `filePath` as a user would type it.
export async function answerFileDialog(app, filePath, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const state = await app.invoke('e2e_file_dialog_state');
      await app.invoke('e2e_answer_file_dialog', { path: filePath });
      return state;
    } catch (e) {
      if (!/no file dialog is open/.test(e.message)) throw e;
      if (Date.now() > end) throw new Error('no file dialog appeared');
      await sleep(100);
    }
  }
}

// A provider's API on 127.0.0.1. Every request is recorded as {method, url,
// auth, body}. `route(request, res)` sees each one first and returns true when
// it answered it; then a model list answers the ids in `models` (when given),
// and a chat completion streams as server-sent events: `stream(event,
// request)` writes its chunks with event(object), and [DONE] follows.
// Anything else is a 404.
export function startProvider({ route = () => false, models = null, stream = async () => {} } = {}) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    let body = '';
    for await (const c of req) body += c;
    const r = { method: req.method, url: req.url, auth: req.headers.authorization || '', body };
    requests.push(r);
    if (await route(r, res)) return;
    if (models && req.url.endsWith('/models')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ data: models.map((id) => ({ id })) }));
    } else if (req.method === 'POST' && req.url.endsWith('/chat/completions')) {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      await stream((o) => res.write(`data: ${JSON.stringify(o)}\n\n`), r);
      res.end('data: [DONE]\n\n');
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port })),
  );
}

// Points Claude Code's chat at a loopback provider, stored through the
// commands as a user's quick configuration would store it.
export async function useLoopProvider(app, port, apiKey) {
  const id = 'e2e-loop';
  const baseUrl = `http://127.0.0.1:${port}/v1`;
  await app.invoke('add_provider', { id, name: 'E2E Loop', baseUrl, icon: '🤖', category: 'relay' });
  await app.invoke('set_provider_api_key', { providerId: id, apiKey });
  await app.invoke('activate_provider_for_tool', { toolId: 'claude-code', providerId: id });
}

// Stores a session of Claude Code titled `title` through the commands, each
// answer after a question of its own, and answers its id.
export async function storeSession(app, title, answers) {
  const { id } = await app.invoke('create_chat_session', { toolId: 'claude-code' });
  await app.invoke('rename_chat_session', { sessionId: id, title });
  for (const [i, a] of answers.entries()) {
    await app.invoke('send_chat_message', { sessionId: id, role: 'user', content: `问题 ${i}` });
    await app.invoke('send_chat_message', { sessionId: id, role: 'assistant', content: a });
  }
  return id;
}

// A ZIP archive of stored (uncompressed) members with UTF-8 names: enough for
// a skill package or a Word document.
export function storedZip(members) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(members)) {
    const n = Buffer.from(name, 'utf8');
    const data = Buffer.from(text, 'utf8');
    const crc = zlib.crc32(data);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(0x0800, 6);
    head.writeUInt32LE(crc, 14);
    head.writeUInt32LE(data.length, 18);
    head.writeUInt32LE(data.length, 22);
    head.writeUInt16LE(n.length, 26);
    locals.push(head, n, data);
    const c = Buffer.alloc(46);
    c.writeUInt32LE(0x02014b50, 0);
    c.writeUInt16LE(20, 4);
    c.writeUInt16LE(20, 6);
    c.writeUInt16LE(0x0800, 8);
    c.writeUInt32LE(crc, 16);
    c.writeUInt32LE(data.length, 20);
    c.writeUInt32LE(data.length, 24);
    c.writeUInt16LE(n.length, 28);
    c.writeUInt32LE(offset, 42);
    centrals.push(c, n);
    offset += head.length + n.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

export function writeZip(file, members) {
  fs.writeFileSync(file, storedZip(members));
}
