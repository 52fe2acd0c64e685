import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { LEDGER_TOOLS, MEMORY_TOOLS, TERMINAL_TOOLS, TOOL_TABLE, toolRecord } from '../../src/lib/toolTable';

/** The cells of the core's tool catalogue that the page keeps as well. */
interface Cells {
  id: string;
  name: string;
  command: string;
  npm_package: string;
  install: 'npm' | 'built_in' | 'vendor_page';
  download_page: string;
  terminal_name: string;
  memory: boolean;
}

// The core's own test checks its catalogue against the same file; it is found
// from this file's place, and a missing file fails here rather than passing nothing.
const here = dirname(fileURLToPath(import.meta.url));
const rows: Cells[] = JSON.parse(readFileSync(resolve(here, '../../../tests/tool_catalogue/page_cells.json'), 'utf8'));

// Agent management shows Claude Desktop's command as its id, while the core
// searches for no command of it.
const PAGE_COMMAND: Record<string, string> = { 'claude-desktop': 'claude-desktop' };

describe("the page's tool table against the core's catalogue", () => {
  it('knows the same tools', () => {
    expect(TOOL_TABLE.map((t) => t.id).sort()).toEqual(rows.map((c) => c.id).sort());
  });

  it.each(rows)('$id has the core cells', (c) => {
    const t = toolRecord(c.id)!;
    expect(t.name).toBe(c.name);
    expect(t.command).toBe(PAGE_COMMAND[c.id] ?? c.command);
    expect(t.npmPackage).toBe(c.npm_package);
    expect(t.builtIn ?? false).toBe(c.install === 'built_in');
    expect(t.downloadPage ?? '').toBe(c.download_page);
    expect(t.terminal?.name ?? '').toBe(c.terminal_name);
  });

  it('walks the ledger in the order of the usage summaries and offers memory where the core keeps it', () => {
    expect(LEDGER_TOOLS).toEqual(rows.map((c) => c.id));
    expect(MEMORY_TOOLS).toEqual(rows.filter((c) => c.memory).map((c) => c.id));
  });

  it('runs every tool the core gives a terminal session in the terminal manager', () => {
    expect(TERMINAL_TOOLS.map((t) => t.id).sort()).toEqual(
      rows
        .filter((c) => c.terminal_name)
        .map((c) => c.id)
        .sort(),
    );
  });
});
