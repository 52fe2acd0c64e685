// See scripts/check-real-tools. Everything the tools are pointed at is on
// 127.0.0.1; only the installation reaches the npm registry.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startApp, makeRoot } from '../tests/e2e/harness.mjs';

const KEY = 'sk-check-real-tools-7f3a9c';
const MODEL = 'standin-model';
const PROMPT = 'Answer with the single word: ready';
const LIMIT_MS = Number(process.env.CHECK_TIME_LIMIT_MS || 90000);

// id in the program, npm package, command and its non-interactive prompt form.
const TOOLS = [
  { id: 'claude-code', pkg: '@anthropic-ai/claude-code', cmd: 'claude', args: ['-p', PROMPT] },
  { id: 'codex', pkg: '@openai/codex', cmd: 'codex', args: ['exec', '--skip-git-repo-check', PROMPT] },
  { id: 'gemini-cli', pkg: '@google/gemini-cli', cmd: 'gemini', args: ['-p', PROMPT] },
  { id: 'opencode', pkg: 'opencode-ai', cmd: 'opencode', args: ['run', PROMPT] },
  { id: 'openclaw', pkg: 'openclaw', cmd: 'openclaw', args: ['agent', '--message', PROMPT] },
  { id: 'hermes-agent', pkg: 'hermes-agent', cmd: 'hermes', args: ['-p', PROMPT] },
  { id: 'qoder-cli', pkg: '@qoder-ai/qodercli', cmd: 'qodercli', args: ['-p', PROMPT] },
];

function standIn() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const h = req.headers;
      const auth = [h.authorization, h['x-api-key'], h['api-key'], h['x-goog-api-key']].filter(Boolean).join(' ');
      seen.push({ method: req.method, url: req.url, withKey: auth.includes(KEY) || req.url.includes(KEY) });
      let parsed = {};
      try {
        parsed = JSON.parse(body || '{}');
      } catch {}
      const stream = parsed.stream === true;
      if (/\/messages(\?|$)/.test(req.url)) {
        const msg = { id: 'msg_1', type: 'message', role: 'assistant', model: MODEL, content: [{ type: 'text', text: 'ready' }], stop_reason: 'end_turn', usage: { input_tokens: 1, output_tokens: 1 } };
        if (!stream) return json(res, msg);
        return sse(res, [
          ['message_start', { type: 'message_start', message: { ...msg, content: [] } }],
          ['content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }],
          ['content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'ready' } }],
          ['content_block_stop', { type: 'content_block_stop', index: 0 }],
          ['message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 1 } }],
          ['message_stop', { type: 'message_stop' }],
        ]);
      }
      if (/\/chat\/completions/.test(req.url)) {
        if (!stream) return json(res, { id: 'c1', object: 'chat.completion', model: MODEL, choices: [{ index: 0, message: { role: 'assistant', content: 'ready' }, finish_reason: 'stop' }], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } });
        return sse(res, [
          [null, { id: 'c1', object: 'chat.completion.chunk', model: MODEL, choices: [{ index: 0, delta: { role: 'assistant', content: 'ready' } }] }],
          [null, { id: 'c1', object: 'chat.completion.chunk', model: MODEL, choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }],
        ], true);
      }
      if (/\/responses/.test(req.url)) {
        const out = { id: 'r1', object: 'response', status: 'completed', model: MODEL, output: [{ type: 'message', id: 'm1', role: 'assistant', content: [{ type: 'output_text', text: 'ready' }] }], usage: { input_tokens: 1, output_tokens: 1, total_tokens: 2 } };
        return sse(res, [
          ['response.created', { type: 'response.created', response: { ...out, status: 'in_progress', output: [] } }],
          ['response.output_item.done', { type: 'response.output_item.done', output_index: 0, item: out.output[0] }],
          ['response.completed', { type: 'response.completed', response: out }],
        ]);
      }
      if (/\/models/.test(req.url)) return json(res, { object: 'list', data: [{ id: MODEL, object: 'model' }] });
      json(res, { error: { message: 'not served by the stand-in' } }, 404);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, port: server.address().port })));
}

function json(res, v, status = 200) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(v));
}

function sse(res, events, done = false) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  for (const [name, data] of events) res.write(`${name ? `event: ${name}\n` : ''}data: ${JSON.stringify(data)}\n\n`);
  if (done) res.write('data: [DONE]\n\n');
  res.end();
}

function run(cmd, args, env, cwd) {
  return new Promise((resolve) => {
    let out = '';
    const p = spawn(cmd, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => {
      try {
        process.kill(-p.pid, 'SIGKILL');
      } catch {}
    }, LIMIT_MS);
    p.on('error', (e) => {
      clearTimeout(timer);
      resolve({ code: null, out: String(e) });
    });
    p.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: code ?? signal, out });
    });
  });
}

const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-real-tools-'));
console.log(`[check] installing into ${prefix}`);
const installed = {};
for (const t of TOOLS) {
  const r = spawnSync('npm', ['install', '--prefix', prefix, '--no-audit', '--no-fund', '--loglevel=error', `${t.pkg}@latest`], { encoding: 'utf8' });
  const pj = path.join(prefix, 'node_modules', t.pkg, 'package.json');
  installed[t.id] = r.status === 0 && fs.existsSync(pj) ? JSON.parse(fs.readFileSync(pj, 'utf8')).version : null;
  console.log(`[check] ${t.pkg}: ${installed[t.id] ? installed[t.id] : `not installed (${(r.stderr || '').trim().split('\n').pop()})`}`);
}

const { server, seen, port } = await standIn();
const root = makeRoot('real-tools');
const bin = path.join(prefix, 'node_modules', '.bin');
const app = await startApp({ root });
try {
  await app.invoke('add_provider', { id: 'standin', name: 'Stand-in', baseUrl: `http://127.0.0.1:${port}/v1`, icon: '', category: 'custom' });
  await app.invoke('set_provider_api_key', { providerId: 'standin', apiKey: KEY });
  await app.invoke('set_provider_model', { providerId: 'standin', modelName: MODEL });
  for (const t of TOOLS) {
    try {
      await app.invoke('activate_provider_for_tool', { toolId: t.id, providerId: 'standin' });
    } catch (e) {
      t.switchError = e.message;
    }
  }
} finally {
  await app.stop();
}

const env = { ...process.env, HOME: app.home, PATH: `${bin}:${process.env.PATH}`, NO_COLOR: '1', CI: '1' };
const work = fs.mkdtempSync(path.join(root, 'work-'));
const rows = [];
for (const t of TOOLS) {
  if (!installed[t.id]) {
    rows.push([t.id, '-', 'not installed']);
    continue;
  }
  if (t.switchError) {
    rows.push([t.id, installed[t.id], `switch failed: ${t.switchError}`]);
    continue;
  }
  const before = seen.length;
  const r = await run(path.join(bin, t.cmd), t.args, env, work);
  const mine = seen.slice(before);
  const verdict = mine.some((s) => s.withKey)
    ? `reached with the key (${mine.map((s) => `${s.method} ${s.url}`).filter((v, i, a) => a.indexOf(v) === i).join(', ')})`
    : mine.length
      ? `reached without the key (${mine[0].method} ${mine[0].url})`
      : `not reached (exit ${r.code}: ${r.out.trim().split('\n').slice(-2).join(' | ').slice(0, 200)})`;
  rows.push([t.id, installed[t.id], verdict]);
}
server.close();
console.log('\ntool | version | result');
for (const r of rows) console.log(r.join(' | '));
fs.rmSync(prefix, { recursive: true, force: true });
