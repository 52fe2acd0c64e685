import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { api } from '../src/api';
import { mockHost } from './host';

interface Row {
  name: string;
  mode: string;
  params: { key: string; type: string; optional?: boolean }[];
}

const fixture = resolve(process.cwd(), '../tests/lib/command_table.json');
const table: Row[] | null = existsSync(fixture) ? JSON.parse(readFileSync(fixture, 'utf8')) : null;

// Backend-only names that no view may call: their operations do not exist.
const WITHOUT_BACKEND = ['uninstall_tool'];

describe.skipIf(!table)('command wrappers against the command table', () => {
  const rows = new Map((table ?? []).map((r) => [r.name, r]));

  it.each(Object.keys(api))('%s sends a known command with exactly its keys', async (fn) => {
    const m = mockHost();
    m.host.invoke = async (name: string, args: Record<string, unknown>) => {
      m.calls.push({ name, args });
      return null;
    };
    const f = api[fn as keyof typeof api] as (...a: unknown[]) => Promise<unknown>;
    await f('x', 'y', 'z').catch(() => undefined);
    expect(m.calls).toHaveLength(1);
    const { name, args } = m.calls[0];
    expect(WITHOUT_BACKEND).not.toContain(name);
    const row = rows.get(name);
    expect(row, `command ${name} is not in the table`).toBeDefined();
    const sent = row!.params.filter((p) => !['db', 'state', 'app'].includes(p.type) && !/^\[/.test(p.key));
    const required = sent.filter((p) => !p.optional).map((p) => p.key);
    const allowed = sent.map((p) => p.key);
    for (const k of required) expect(Object.keys(args), `${name} misses ${k}`).toContain(k);
    for (const k of Object.keys(args)) expect(allowed, `${name} sends unknown ${k}`).toContain(k);
  });
});
