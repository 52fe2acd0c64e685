import { describe, expect, it } from 'vitest';
import { INSTALL_TOOLS } from '../../src/dialogs/envItems';
import { AGENT_TOOLS, overlayTag, TERMINAL_TOOLS, TOOL_TABLE } from '../../src/lib/toolTable';
import { displayName, NPM_PACKAGES, OFFERED_TOOLS } from '../../src/lib/tools';

const named = (list: { id: string; name: string }[]) => Object.fromEntries(list.map((t) => [t.id, t.name]));

describe('the tool table', () => {
  // Each view names some tools its own way; these are the cells where views differ.
  it.each([
    // id, display, overlay tag, agent management, terminal manager, installation dialog
    ['codex', 'Codex', 'Codex', 'Codex', 'Codex CLI', 'Codex CLI'],
    ['hermes-agent', 'Hermes Agent', 'Hermes', 'Hermes', 'Hermes Agent', 'Hermes Agent'],
    ['qoder-cli', 'Qoder CLI', 'Qoder', 'Qoder CLI', undefined, undefined],
    ['deepseek-cli', 'DeepSeek CLI', 'DeepSeek', 'DeepSeek CLI', undefined, undefined],
  ])('names %s per view', (id, display, overlay, agents, terminal, install) => {
    expect(displayName(id)).toBe(display);
    expect(overlayTag(id)[0]).toBe(overlay);
    expect(named(AGENT_TOOLS)[id]).toBe(agents);
    expect(named(TERMINAL_TOOLS)[id]).toBe(terminal);
    expect(named(INSTALL_TOOLS)[id]).toBe(install);
  });

  it('gives each view its list in its own order', () => {
    expect(TERMINAL_TOOLS.map((t) => [t.id, t.command])).toEqual([
      ['claude-code', 'claude'],
      ['codex', 'codex'],
      ['gemini-cli', 'gemini'],
      ['hermes-agent', 'hermes'],
      ['openclaw', 'openclaw'],
      ['opencode', 'opencode'],
    ]);
    expect(AGENT_TOOLS.map((t) => t.id)).toEqual(TOOL_TABLE.map((t) => t.id));
    expect(INSTALL_TOOLS.map((t) => t.id)).toEqual([
      'claude-code',
      'codex',
      'gemini-cli',
      'opencode',
      'openclaw',
      'hermes-agent',
    ]);
    expect(OFFERED_TOOLS).toEqual(['claude-desktop', 'codex', 'gemini-cli', 'opencode', 'qoder-cli']);
  });

  // The lists are sorted by these cells, so a shared place would leave the order to chance.
  it('gives each tool its own place in the ledger and each terminal its own in the terminal manager', () => {
    const distinct = (xs: number[]) => new Set(xs).size === xs.length;
    expect(distinct(TOOL_TABLE.map((t) => t.ledgerPosition))).toBe(true);
    expect(distinct(TOOL_TABLE.flatMap((t) => (t.terminal ? [t.terminal.position] : [])))).toBe(true);
  });

  it('installs each tool by the same package in every view; built-in and vendor-installed ones are not offered', () => {
    const agentPackage = Object.fromEntries(AGENT_TOOLS.map((t) => [t.id, t.npmPackage]));
    expect(agentPackage.opencode).toBe('opencode-ai');
    expect(NPM_PACKAGES.opencode).toBe('opencode-ai');
    for (const e of INSTALL_TOOLS) {
      expect(e.command).toBe(`npm install -g ${agentPackage[e.id]}`);
      expect(e.page).toBe(`https://www.npmjs.com/package/${agentPackage[e.id]}`);
    }
    expect(NPM_PACKAGES['deepseek-cli']).toBeUndefined();
    expect(NPM_PACKAGES['claude-desktop']).toBeUndefined();
    expect(agentPackage['claude-desktop']).toBe('');
  });

  it('tags the overlay with the tool colour, and an unknown id with grey', () => {
    expect(overlayTag('codex')).toEqual(['Codex', '#00f0ff']);
    expect(overlayTag('vim')).toEqual(['vim', '#666']);
  });
});
