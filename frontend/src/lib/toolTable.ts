/**
 * Every fact the page knows about a managed tool, one record per tool.
 *
 * The views do not all name a tool alike: the overlay's tags are short
 * ("Hermes", "Qoder", "DeepSeek"), agent management says "Hermes", and the
 * terminal manager and the installation dialog say "Codex CLI". Those names are
 * what each view shows, so they are kept as fields of the record; everything
 * else (command, npm package, colour) is one value that every view shares.
 * The cells the core keeps too (names, commands, packages, how a tool is
 * installed, terminal names, memory files, the order of the usage summaries)
 * are checked against the core's tool catalogue through
 * tests/tool_catalogue/page_cells.json. Every list of tools on the page is read
 * off this table, and the per-tool tables elsewhere (slash commands, toolbar)
 * are keyed by `ToolId`, so a new record that they lack fails to compile.
 */
export interface ToolRecord {
  id: string;
  /** The name in the header, chat, detection and every view without its own. */
  name: string;
  icon: string;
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

const TABLE = [
  {
    id: 'claude-code',
    name: 'Claude Code',
    icon: '/icons/claude-code.png',
    color: '#d97706',
    command: 'claude',
    npmPackage: '@anthropic-ai/claude-code',
    overlayName: 'Claude Code',
    agentName: 'Claude Code',
    ledgerPosition: 1,
    terminal: { name: 'Claude Code', position: 1 },
    memory: true,
    install: { name: 'Claude Code', description: 'Anthropic 官方 AI 编程助手' },
  },
  {
    id: 'claude-desktop',
    name: 'Claude Desktop',
    icon: '/icons/claude-desktop.png',
    color: '#f59e0b',
    command: 'claude-desktop',
    npmPackage: '',
    downloadPage: 'https://claude.ai/download',
    offered: true,
    overlayName: 'Claude Desktop',
    agentName: 'Claude Desktop',
    ledgerPosition: 2,
  },
  {
    id: 'codex',
    name: 'Codex',
    icon: '/icons/codex.png',
    color: '#00f0ff',
    command: 'codex',
    npmPackage: '@openai/codex',
    offered: true,
    overlayName: 'Codex',
    agentName: 'Codex',
    ledgerPosition: 3,
    terminal: { name: 'Codex CLI', position: 2 },
    install: { name: 'Codex CLI', description: 'OpenAI 官方命令行工具' },
  },
  {
    id: 'gemini-cli',
    name: 'Gemini CLI',
    icon: '/icons/gemini-cli.png',
    color: '#4285f4',
    command: 'gemini',
    npmPackage: '@google/gemini-cli',
    offered: true,
    overlayName: 'Gemini CLI',
    agentName: 'Gemini CLI',
    ledgerPosition: 4,
    terminal: { name: 'Gemini CLI', position: 3 },
    install: { name: 'Gemini CLI', description: 'Google Gemini 命令行工具' },
  },
  {
    id: 'opencode',
    name: 'OpenCode',
    icon: '/icons/opencode.png',
    color: '#22c55e',
    command: 'opencode',
    npmPackage: 'opencode-ai',
    offered: true,
    overlayName: 'OpenCode',
    agentName: 'OpenCode',
    ledgerPosition: 5,
    terminal: { name: 'OpenCode', position: 6 },
    install: { name: 'OpenCode', description: '开源 AI 编程助手' },
  },
  {
    id: 'deepseek-cli',
    name: 'DeepSeek CLI',
    icon: '/icons/deepseek-cli.png',
    color: '#64748b',
    command: 'deepseek',
    npmPackage: '@deepseek-cli/cli',
    builtIn: true,
    overlayName: 'DeepSeek',
    agentName: 'DeepSeek CLI',
    ledgerPosition: 9,
  },
  {
    id: 'openclaw',
    name: 'OpenClaw',
    icon: '/icons/openclaw.png',
    color: '#a855f7',
    command: 'openclaw',
    npmPackage: 'openclaw',
    overlayName: 'OpenClaw',
    agentName: 'OpenClaw',
    ledgerPosition: 6,
    terminal: { name: 'OpenClaw', position: 5 },
    memory: true,
    install: { name: 'OpenClaw', description: '开源 AI Agent 平台' },
  },
  {
    id: 'hermes-agent',
    name: 'Hermes Agent',
    icon: '/icons/hermes.png',
    color: '#ef4444',
    command: 'hermes',
    npmPackage: 'hermes-agent',
    overlayName: 'Hermes',
    agentName: 'Hermes',
    ledgerPosition: 7,
    terminal: { name: 'Hermes Agent', position: 4 },
    memory: true,
    install: { name: 'Hermes Agent', description: '自主 AI 编程助手' },
  },
  {
    id: 'qoder-cli',
    name: 'Qoder CLI',
    icon: '/icons/qoder.png',
    color: '#06b6d4',
    command: 'qodercli',
    npmPackage: '@qoder-ai/qodercli',
    offered: true,
    overlayName: 'Qoder',
    agentName: 'Qoder CLI',
    ledgerPosition: 8,
  },
] as const satisfies readonly ToolRecord[];

/** The id of a managed tool: tables keyed by it must name every tool. */
export type ToolId = (typeof TABLE)[number]['id'];

export const TOOL_TABLE: readonly ToolRecord[] = TABLE;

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
