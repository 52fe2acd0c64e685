import { TOOL_CELLS } from './catalogueCells.generated';

/**
 * Every fact the page knows about a managed tool, one record per tool.
 *
 * The cells the core keeps too (names, commands, packages, how a tool is
 * installed, terminal names, memory files, the order of the usage summaries)
 * come from the core's tool catalogue through catalogueCells.generated.ts;
 * what only the page shows is kept below, one entry per tool of that module.
 * The views do not all name a tool alike: the overlay's tags are short
 * ("Hermes", "Qoder", "DeepSeek"), agent management says "Hermes", and the
 * terminal manager and the installation dialog say "Codex CLI". Those names are
 * what each view shows, so they are kept as fields of the record; everything
 * else (command, npm package, colour) is one value that every view shares.
 * Every list of tools on the page is read off this table, and the per-tool
 * tables (the page's entries below, slash commands, toolbar) are keyed by
 * `ToolId`, so a tool of the catalogue that one of them lacks fails to compile.
 */
export interface ToolRecord {
  id: string;
  /** The name in the header, chat, detection and every view without its own. */
  name: string;
  /** The tool's mark in badges and the overlay's tags. */
  color: string;
  /** The command that starts it, typed into its terminal. */
  command: string;
  /** Empty: installed by its vendor's own installer, not through npm. */
  npmPackage: string;
  /** Shipped with the program: the backend refuses to install it. */
  builtIn?: boolean;
  /** Installed from its vendor's page rather than through npm. */
  downloadPage?: string;
  /** Offered during detection when the detection does not list it. */
  offered?: boolean;
  overlayName: string;
  agentName: string;
  /** Its place in the ledger, which follows the core's usage summaries. */
  ledgerPosition: number;
  /** Present for the tools the terminal manager runs: its name there and its place in the list. */
  terminal?: { name: string; position: number };
  /** The memory view edits its memory files. */
  memory?: boolean;
  /** Present for the tools the installation dialog offers. */
  install?: { name: string; description: string };
}

type Cells = (typeof TOOL_CELLS)[number];

/** The id of a managed tool: tables keyed by it must name every tool. */
export type ToolId = Cells['id'];

/** What only the page keeps of a tool. */
interface PageCells {
  color: string;
  overlayName: string;
  agentName: string;
  offered?: boolean;
  /** Shown in place of the core's command. */
  command?: string;
  /** Its place in the terminal manager's list. */
  terminalPosition?: number;
  install?: { name: string; description: string };
}

/** A tool the core gives a terminal session needs its place in the terminal manager, and no other has one. */
type PageCellsOf<C extends Cells> = PageCells &
  (C['terminalName'] extends '' ? { terminalPosition?: never } : { terminalPosition: number });

const PAGE: { [C in Cells as C['id']]: PageCellsOf<C> } = {
  'claude-code': {
    color: '#d97706',
    overlayName: 'Claude Code',
    agentName: 'Claude Code',
    terminalPosition: 1,
    install: { name: 'Claude Code', description: 'Anthropic 官方 AI 编程助手' },
  },
  'claude-desktop': {
    color: '#f59e0b',
    // Agent management shows its id as its command; the core searches for none.
    command: 'claude-desktop',
    offered: true,
    overlayName: 'Claude Desktop',
    agentName: 'Claude Desktop',
  },
  codex: {
    color: '#00f0ff',
    offered: true,
    overlayName: 'Codex',
    agentName: 'Codex',
    terminalPosition: 2,
    install: { name: 'Codex CLI', description: 'OpenAI 官方命令行工具' },
  },
  'gemini-cli': {
    color: '#4285f4',
    offered: true,
    overlayName: 'Gemini CLI',
    agentName: 'Gemini CLI',
    terminalPosition: 3,
    install: { name: 'Gemini CLI', description: 'Google Gemini 命令行工具' },
  },
  opencode: {
    color: '#22c55e',
    offered: true,
    overlayName: 'OpenCode',
    agentName: 'OpenCode',
    terminalPosition: 6,
    install: { name: 'OpenCode', description: '开源 AI 编程助手' },
  },
  'deepseek-cli': {
    color: '#64748b',
    overlayName: 'DeepSeek',
    agentName: 'DeepSeek CLI',
  },
  openclaw: {
    color: '#a855f7',
    overlayName: 'OpenClaw',
    agentName: 'OpenClaw',
    terminalPosition: 5,
    install: { name: 'OpenClaw', description: '开源 AI Agent 平台' },
  },
  'hermes-agent': {
    color: '#ef4444',
    overlayName: 'Hermes',
    agentName: 'Hermes',
    terminalPosition: 4,
    install: { name: 'Hermes Agent', description: '自主 AI 编程助手' },
  },
  'qoder-cli': {
    color: '#06b6d4',
    offered: true,
    overlayName: 'Qoder',
    agentName: 'Qoder CLI',
  },
};

function record(c: Cells): ToolRecord {
  const page: PageCells = PAGE[c.id];
  return {
    id: c.id,
    name: c.name,
    color: page.color,
    command: page.command ?? c.command,
    npmPackage: c.npmPackage,
    ...(c.installWay === 'built_in' && { builtIn: true }),
    ...(c.downloadPage && { downloadPage: c.downloadPage }),
    ...(page.offered && { offered: true }),
    overlayName: page.overlayName,
    agentName: page.agentName,
    ledgerPosition: c.ledgerPosition,
    ...(page.terminalPosition !== undefined && {
      terminal: { name: c.terminalName, position: page.terminalPosition },
    }),
    ...(c.memory && { memory: true }),
    ...(page.install && { install: page.install }),
  };
}

/** In the store's seeding order, which agent management, detection and the installation dialog follow. */
export const TOOL_TABLE: readonly ToolRecord[] = TOOL_CELLS.map(record);

export function isToolId(id: string): id is ToolId {
  return TOOL_TABLE.some((t) => t.id === id);
}

export function toolRecord(id: string): ToolRecord | undefined {
  return TOOL_TABLE.find((t) => t.id === id);
}

const byPosition = <T>(rows: T[], position: (row: T) => number): T[] =>
  [...rows].sort((a, b) => position(a) - position(b));

export interface ViewTool {
  id: string;
  name: string;
  command: string;
  npmPackage: string;
}

// The terminal manager lists its tools in an order of its own.
export const TERMINAL_TOOLS: ViewTool[] = byPosition(
  TOOL_TABLE.filter((t) => t.terminal),
  (t) => t.terminal!.position,
).map((t) => ({ id: t.id, name: t.terminal!.name, command: t.command, npmPackage: t.npmPackage }));

/** The ledger's tools, in the order of the core's usage summaries. */
export const LEDGER_TOOLS: string[] = byPosition([...TOOL_TABLE], (t) => t.ledgerPosition).map((t) => t.id);

/** The tools whose memory files the memory view edits. */
export const MEMORY_TOOLS: string[] = TOOL_TABLE.filter((t) => t.memory).map((t) => t.id);

export const AGENT_TOOLS: ViewTool[] = TOOL_TABLE.map((t) => ({
  id: t.id,
  name: t.agentName,
  command: t.command,
  npmPackage: t.npmPackage,
}));

export interface InstallEntry {
  id: string;
  name: string;
  description: string;
  command: string;
  page: string;
}

export const INSTALL_TOOLS: InstallEntry[] = TOOL_TABLE.flatMap((t) =>
  t.install
    ? [
        {
          id: t.id,
          name: t.install.name,
          description: t.install.description,
          command: `npm install -g ${t.npmPackage}`,
          page: `https://www.npmjs.com/package/${t.npmPackage}`,
        },
      ]
    : [],
);

/** The overlay's tag for a tool: its short name on its colour. */
export function overlayTag(toolId: string): [string, string] {
  const t = toolRecord(toolId);
  return t ? [t.overlayName, t.color] : [toolId, '#666'];
}
