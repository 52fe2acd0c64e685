// Typed wrappers for the terminal, agent-management, data, cache and feedback
// views. As in api.ts, the argument keys are exactly what the backend decodes.
import { invoke } from './bridge';

export interface TerminalInfo {
  session_id: string;
  tool_id: string;
  tool_name: string;
}

export interface ToolInstallation {
  source: string;
  path: string;
  version: string;
  is_default?: boolean;
  runnable?: boolean;
}

export interface ConflictReport {
  has_conflict: boolean;
  items: ToolInstallation[];
  default_path: string | null;
}

export interface CleanupReport {
  deleted_files: number;
  freed_bytes: number;
  [key: string]: unknown;
}

export interface ImportSummary {
  message?: string;
  [key: string]: unknown;
}

export const toolApi = {
  // terminals
  createTerminalSession: (toolId: string, cwd?: string | null) =>
    invoke<string>('create_terminal_session', cwd === undefined ? { toolId } : { toolId, cwd }),
  writeTerminal: (sessionId: string, data: string) => invoke<null>('write_terminal', { sessionId, data }),
  closeTerminal: (sessionId: string) => invoke<null>('close_terminal', { sessionId }),
  listTerminals: () => invoke<TerminalInfo[]>('list_terminals'),

  // agent management
  checkToolUpgrade: (toolId: string) => invoke<[string, string, boolean]>('check_tool_upgrade', { toolId }),
  getToolLocalVersion: (toolId: string) => invoke<string>('get_tool_local_version', { toolId }),
  getToolNpmVersion: (toolId: string) => invoke<string>('get_tool_npm_version', { toolId }),
  diagnoseToolConflicts: (toolId: string) => invoke<ConflictReport>('diagnose_tool_conflicts', { toolId }),
  installNpmPackage: (pkg: string) => invoke<string>('install_npm_package', { pkg }),
  installNpmTool: (toolId: string, npmPackage: string) => invoke<string>('install_npm_tool', { toolId, npmPackage }),
  upgradeNpmTool: (toolId: string) => invoke<string>('upgrade_npm_tool', { toolId }),
  uninstallNpmTool: (toolId: string) => invoke<string>('uninstall_npm_tool', { toolId }),

  // data and cache
  exportAllConfigs: () => invoke<string>('export_all_configs'),
  importAllConfigs: (data: unknown) => invoke<ImportSummary | null>('import_all_configs', { data, merge: true }),
  clearAllCache: () => invoke<null>('clear_all_cache'),
  cleanupSessionsCache: () => invoke<CleanupReport>('cleanup_sessions_cache', { keepCheckpoints: 1 }),

  // feedback: the site's account stays in the backend
  submitFeedback: (title: string, content: string, contact: string) =>
    invoke<null>('submit_feedback', { title, content, contact }),
};

export type ToolApi = typeof toolApi;
