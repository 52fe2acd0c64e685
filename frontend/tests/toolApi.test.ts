import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { toolApi } from '../src/toolApi';
import { mockHost } from './host';

interface Row {
  name: string;
  params: { key: string; type: string; optional?: boolean }[];
}

const fixture = resolve(process.cwd(), '../tests/lib/command_table.json');
const table: Row[] | null = existsSync(fixture) ? JSON.parse(readFileSync(fixture, 'utf8')) : null;

describe.skipIf(!table)('terminal, agent, data, cache and feedback wrappers against the command table', () => {
  const rows = new Map((table ?? []).map((r) => [r.name, r]));

  it.each(Object.keys(toolApi))('%s sends a known command with exactly its keys', async (fn) => {
    const m = mockHost();
    m.host.invoke = async (name: string, args: Record<string, unknown>) => {
      m.calls.push({ name, args });
      return null;
    };
    const f = toolApi[fn as keyof typeof toolApi] as (...a: unknown[]) => Promise<unknown>;
    await f('x', 'y', 'z').catch(() => undefined);
    expect(m.calls).toHaveLength(1);
    const { name, args } = m.calls[0]!;
    const row = rows.get(name);
    expect(row, `command ${name} is not in the table`).toBeDefined();
    const sent = row!.params.filter((p) => !['db', 'state', 'app'].includes(p.type));
    for (const k of sent.filter((p) => !p.optional).map((p) => p.key)) expect(Object.keys(args)).toContain(k);
    for (const k of Object.keys(args)) expect(sent.map((p) => p.key)).toContain(k);
  });
});
