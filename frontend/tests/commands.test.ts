import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { agentsApi } from '../src/agents/agentsApi';
import { chatApi } from '../src/chat/chatApi';
import { cacheApi } from '../src/dialogs/cacheApi';
import { dataApi } from '../src/dialogs/dataApi';
import { feedbackApi } from '../src/dialogs/feedbackApi';
import { updateApi } from '../src/dialogs/updateApi';
import { settingsApi } from '../src/lib/serviceUrls';
import { mcpApi } from '../src/mcp/mcpApi';
import { memoryApi } from '../src/memory/memoryApi';
import { providersApi } from '../src/models/providersApi';
import { skillsApi } from '../src/skills/skillsApi';
import { startupApi } from '../src/startup/startupApi';
import { terminalApi } from '../src/terminal/terminalApi';
import { mockHost } from './support/host';

interface Row {
  name: string;
  mode: string;
  params: { key: string; type: string; optional?: boolean }[];
}

// Written by the core's command-table test; found from this file's place, and a
// missing file fails here rather than passing nothing.
const here = dirname(fileURLToPath(import.meta.url));
const table: Row[] = JSON.parse(readFileSync(resolve(here, '../../tests/lib/command_table.json'), 'utf8'));

// Backend-only names that no view may call: their operations do not exist.
const WITHOUT_BACKEND = ['uninstall_tool'];

type Wrappers = Record<string, (...a: never[]) => Promise<unknown>>;
const MODULES: Record<string, Wrappers> = {
  startupApi,
  providersApi,
  chatApi,
  agentsApi,
  terminalApi,
  updateApi,
  cacheApi,
  dataApi,
  feedbackApi,
  skillsApi,
  mcpApi,
  memoryApi,
  settingsApi,
};
const WRAPPERS = Object.entries(MODULES).flatMap(([mod, fns]) =>
  Object.keys(fns).map((fn) => [`${mod}.${fn}`, fns[fn]!] as const),
);

const SERVER = {
  id: 'x',
  name: 'x',
  transport: 'stdio',
  command: 'x',
  args: null,
  url: null,
  env: null,
  headers: null,
};
// Wrappers that take a record rather than texts.
const ARGS: Record<string, unknown[]> = {
  'mcpApi.addMcpServer': [SERVER],
  'mcpApi.updateMcpServer': [SERVER, true],
};

/** The command each wrapper sends, called with placeholder arguments. */
async function sent(label: string, f: (...a: unknown[]) => Promise<unknown>) {
  const m = mockHost();
  m.host.invoke = async (name: string, args: Record<string, unknown>) => {
    m.calls.push({ name, args });
    return null;
  };
  await f(...(ARGS[label] ?? ['x', 'y', 'z'])).catch(() => undefined);
  return m.calls;
}

describe('command wrappers against the command table', () => {
  const rows = new Map(table.map((r) => [r.name, r]));

  it.each(WRAPPERS)('%s sends a known command with exactly its keys', async (label, f) => {
    const calls = await sent(label, f as (...a: unknown[]) => Promise<unknown>);
    expect(calls).toHaveLength(1);
    const { name, args } = calls[0]!;
    expect(WITHOUT_BACKEND).not.toContain(name);
    const row = rows.get(name);
    expect(row, `command ${name} is not in the table`).toBeDefined();
    const keys = row!.params.filter((p) => !['db', 'state', 'app'].includes(p.type) && !/^\[/.test(p.key));
    const required = keys.filter((p) => !p.optional).map((p) => p.key);
    const allowed = keys.map((p) => p.key);
    for (const k of required) expect(Object.keys(args), `${name} misses ${k}`).toContain(k);
    for (const k of Object.keys(args)) expect(allowed, `${name} sends unknown ${k}`).toContain(k);
  });
});

describe('command wrappers', () => {
  // One wrapper per command, in the module of its backend area.
  it('wrap each command once', async () => {
    const owners = new Map<string, string[]>();
    for (const [label, f] of WRAPPERS) {
      const calls = await sent(label, f as (...a: unknown[]) => Promise<unknown>);
      const name = calls[0]!.name;
      owners.set(name, [...(owners.get(name) ?? []), label]);
    }
    expect([...owners.values()].filter((o) => o.length > 1)).toEqual([]);
  });
});
