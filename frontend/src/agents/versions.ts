export interface AgentTool {
  id: string;
  name: string;
  command: string;
  /** Empty: installed by its vendor's own installer, not through npm. */
  npmPackage: string;
}

export const AGENT_TOOLS: AgentTool[] = [
  { id: 'claude-code', name: 'Claude Code', command: 'claude', npmPackage: '@anthropic-ai/claude-code' },
  { id: 'claude-desktop', name: 'Claude Desktop', command: 'claude-desktop', npmPackage: '' },
  { id: 'codex', name: 'Codex', command: 'codex', npmPackage: '@openai/codex' },
  { id: 'gemini-cli', name: 'Gemini CLI', command: 'gemini', npmPackage: '@google/gemini-cli' },
  { id: 'opencode', name: 'OpenCode', command: 'opencode', npmPackage: 'opencode' },
  { id: 'deepseek-cli', name: 'DeepSeek CLI', command: 'deepseek', npmPackage: 'deepseek-cli' },
  { id: 'openclaw', name: 'OpenClaw', command: 'openclaw', npmPackage: 'openclaw' },
  { id: 'hermes-agent', name: 'Hermes', command: 'hermes', npmPackage: 'hermes-agent' },
  { id: 'qoder-cli', name: 'Qoder CLI', command: 'qodercli', npmPackage: '@qoder-ai/qodercli' },
];

export const ROUTE_LINE =
  '1. Claude Code → 2. Codex → 3. Gemini CLI → 4. OpenCode → 5. DeepSeek CLI → 6. OpenClaw → 7. Hermes Agent';

export interface VersionInfo {
  loading: boolean;
  local: string;
  latest: string;
  canUpgrade: boolean;
}

export const LOADING: VersionInfo = { loading: true, local: '', latest: '', canUpgrade: false };

export function localVersionText(v: VersionInfo, installed: boolean): string {
  if (v.loading) return '检测中...';
  if (v.local) return v.local;
  return installed ? '读取失败' : '—';
}

export function latestVersionText(v: VersionInfo): string {
  if (v.loading) return '检测中...';
  return v.latest || '获取失败';
}

export type StateKind = 'upgrade' | 'unreadable' | 'ok' | 'none' | 'unknown' | 'loading';

export function versionState(v: VersionInfo, installed: boolean): [StateKind, string] {
  if (v.loading) return ['loading', '检测中...'];
  if (!installed) return ['none', '—'];
  if (v.canUpgrade) return ['upgrade', '可升级'];
  if (!v.local) return ['unreadable', '读取失败'];
  if (!v.latest) return ['unknown', '获取失败'];
  return ['ok', '正常'];
}
