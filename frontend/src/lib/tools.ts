import type { DetectedTool } from '../api';

export interface ToolInfo {
  id: string;
  name: string;
  icon: string;
  color: string;
}

export const TOOLS: ToolInfo[] = [
  { id: 'claude-code', name: 'Claude Code', icon: '/icons/claude-code.png', color: '#d97706' },
  { id: 'claude-desktop', name: 'Claude Desktop', icon: '/icons/claude-desktop.png', color: '#f59e0b' },
  { id: 'codex', name: 'Codex', icon: '/icons/codex.png', color: '#00b8c4' },
  { id: 'gemini-cli', name: 'Gemini CLI', icon: '/icons/gemini-cli.png', color: '#4285f4' },
  { id: 'opencode', name: 'OpenCode', icon: '/icons/opencode.png', color: '#22c55e' },
  { id: 'deepseek-cli', name: 'DeepSeek CLI', icon: '/icons/deepseek-cli.png', color: '#64748b' },
  { id: 'openclaw', name: 'OpenClaw', icon: '/icons/openclaw.png', color: '#a855f7' },
  { id: 'hermes-agent', name: 'Hermes Agent', icon: '/icons/hermes.png', color: '#ef4444' },
  { id: 'qoder-cli', name: 'Qoder CLI', icon: '/icons/qoder.png', color: '#06b6d4' },
];

const ENV_NAMES: Record<string, string> = {
  'env-node': 'Node.js',
  'env-npm': 'npm',
  'env-python': 'Python',
  'env-git': 'Git',
  'env-pnpm': 'pnpm',
  'env-yarn': 'Yarn',
  'env-docker': 'Docker',
};

export function toolInfo(id: string): ToolInfo | undefined {
  return TOOLS.find((t) => t.id === id);
}

/** Cached detection entries carry only the id, so names come from here. */
export function displayName(id: string, fallback?: string): string {
  return toolInfo(id)?.name ?? ENV_NAMES[id] ?? fallback ?? id;
}

export const NPM_PACKAGES: Record<string, string> = {
  'env-yarn': 'yarn',
  'claude-code': '@anthropic-ai/claude-code',
  codex: '@openai/codex',
  'gemini-cli': '@google/gemini-cli',
  opencode: 'opencode-ai',
  openclaw: 'openclaw',
  'hermes-agent': 'hermes-agent',
  'qoder-cli': '@qoder-ai/qodercli',
};

export const DOWNLOAD_PAGES: Record<string, string> = {
  'env-docker': 'https://www.docker.com/products/docker-desktop/',
  'claude-desktop': 'https://claude.ai/download',
};

/** Tools offered for installation when the detection result does not list them. */
export const OFFERED_TOOLS = ['claude-desktop', 'codex', 'gemini-cli', 'opencode', 'qoder-cli'];

export function entriesFromCache(pairs: [string, boolean][]): DetectedTool[] {
  return pairs.map(([id, installed]) => ({
    tool_id: id,
    tool_name: id,
    icon: '',
    installed,
    config_dir: '',
    command: '',
  }));
}

export function installedIds(list: DetectedTool[]): string[] {
  return list.filter((d) => d.installed).map((d) => d.tool_id);
}

export type InstallState = 'installed' | 'missing' | 'unknown';

export function installState(list: DetectedTool[], toolId: string): InstallState {
  const e = list.find((d) => d.tool_id === toolId);
  if (!e) return 'unknown';
  return e.installed ? 'installed' : 'missing';
}

export const OVERLAY_TAGS: Record<string, [string, string]> = {
  'claude-code': ['Claude Code', '#d97706'],
  'claude-desktop': ['Claude Desktop', '#f59e0b'],
  codex: ['Codex', '#00f0ff'],
  'gemini-cli': ['Gemini CLI', '#4285f4'],
  opencode: ['OpenCode', '#22c55e'],
  openclaw: ['OpenClaw', '#a855f7'],
  'hermes-agent': ['Hermes', '#ef4444'],
  'qoder-cli': ['Qoder', '#06b6d4'],
  'deepseek-cli': ['DeepSeek', '#64748b'],
};

export function overlayTag(toolId: string): [string, string] {
  return OVERLAY_TAGS[toolId] ?? [toolId, '#666'];
}
