// Runs last: with a known key configured, the program is driven through what
// handles the key (tool files, model lists, the gateway, a chat turn, a
// restart with the gateway starting on its own), then every file it left under
// its folders and everything it printed is searched for the key. Only the
// tools' own files and the database may hold it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { App, freePort } from '../harness.mjs';
import { startProvider } from '../page.mjs';

const KEY = 'sk-sweep-7f3a9c1e5b2d4068a1b3c5d7e9f10293';

// The upstream provider: a model list, a streamed chat answer, and an echo for
// whatever comes through the gateway. It records the credentials it was sent,
// so the sweep is known to have run with the key in play.
function startSweepProvider() {
  return startProvider({
    models: ['sweep-model'],
    route: (r, res) => {
      if (r.url.endsWith('/models') || r.url.endsWith('/chat/completions')) return false;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ ok: true }));
      return true;
    },
    stream: async (event) => {
      event({ choices: [{ delta: { content: 'hello' } }] });
      event({ usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } });
    },
  });
}

function gatewayRequest(port, pathAndQuery) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, path: pathAndQuery, method: 'POST', headers: { host: `127.0.0.1:${port}`, 'content-type': 'application/json', authorization: `Bearer ${KEY}` } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      }
    );
    req.on('error', reject);
    req.end('{"model":"sweep-model","messages":[]}');
  });
}

// Files the key belongs in: each tool's own configuration, and the store.
function allowed(app, file) {
  const home = app.home;
  const toolFiles = [
    '.claude/settings.json',
    '.claude.json',
    '.codex/config.json',
    '.opencode/config.json',
    '.openclaw/config.json',
    '.qoder/credentials.json',
    '.gemini/settings.toml',
    '.hermes/config.yaml',
  ].map((f) => path.join(home, f));
  if (toolFiles.includes(file)) return true;
  return path.dirname(file) === app.appDataDir && /\.db(-journal|-wal|-shm)?$/.test(file);
}

function walk(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else if (e.isFile()) out.push(p);
  }
  return out;
}

test('the key is found only in the tools files and the database', async () => {
  const provider = await startSweepProvider();
  const base = `http://127.0.0.1:${provider.port}/v1`;
  let app = new App();
  const printed = [];
  try {
    await app.start();
    await app.invoke('add_provider', { id: 'sweep', name: 'Sweep', baseUrl: base, icon: 'x', category: 'custom' });
    await app.invoke('set_provider_api_key', { providerId: 'sweep', apiKey: KEY });
    await app.invoke('set_provider_model', { providerId: 'sweep', modelName: 'sweep-model' });
    for (const tool of ['claude-code', 'codex', 'gemini-cli', 'opencode', 'openclaw', 'hermes-agent', 'qoder-cli']) {
      await app.invoke('activate_provider_for_tool', { toolId: tool, providerId: 'sweep' });
    }
    await app.invoke('get_tool_api_config', { toolId: 'claude-code' });
    await app.invoke('get_current_tool_config', { toolId: 'claude-code' });
    await app.invoke('get_all_tool_configs', {});
    await app.invoke('fetch_provider_models', { providerId: 'sweep' });
    await app.invoke('fetch_provider_models_with_key', { providerId: 'sweep', apiKey: KEY });
    await app.invoke('fetch_provider_models_detailed', { providerId: 'sweep', apiKey: KEY });
    await app.invoke('export_all_configs', {});

    const gwPort = await freePort();
    await app.invoke('start_local_gateway', { upstreamBaseUrl: base, apiKey: KEY, port: gwPort });
    assert.equal(await gatewayRequest(gwPort, '/v1/chat/completions'), 200);
    // Some tools carry the key in the query; the diagnostic lines mask it.
    assert.equal(await gatewayRequest(gwPort, `/v1/models?key=${KEY}&alt=json`), 200);

    const session = await app.invoke('create_chat_session', { toolId: 'claude-code' });
    const sessionId = session.id ?? session.sessionId ?? session;
    await app.invoke('stream_chat', { sessionId, toolId: 'claude-code', newMessage: 'hi' });

    await app.stop();
    printed.push(app.stderr, app.stdout);
    // A start with a provider enabled brings the gateway up with the stored key.
    app = await app.restart();
    await app.invoke('local_gateway_status', {});
    await app.stop();
    printed.push(app.stderr, app.stdout);

    assert.ok(provider.requests.some((s) => s.auth === `Bearer ${KEY}`), 'the provider never saw the key');

    const holders = walk(app.root).filter((f) => fs.readFileSync(f).includes(KEY));
    // The logs the key's paths write to must be among what was searched.
    const names = walk(app.root).map((f) => path.basename(f));
    for (const log of ['tarnwick_debug.log', 'tarnwick_stream_debug.log', 'api_log.jsonl']) {
      assert.ok(names.includes(log), `${log} was not written: the sweep would miss it`);
    }
    assert.ok(holders.some((f) => allowed(app, f)), 'the key is in none of the tools files: the sweep saw nothing');
    assert.deepEqual(holders.filter((f) => !allowed(app, f)).map((f) => path.relative(app.root, f)), []);
    const lines = printed.join('\n').split('\n').filter((l) => l.includes(KEY));
    assert.deepEqual(lines, []);
  } finally {
    await app.dispose();
    provider.server.close();
  }
});
