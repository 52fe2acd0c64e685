// The agent-management view's commands: versions, npm installs and conflicts.
import { invoke } from '../bridge';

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

export const agentsApi = {
  checkToolUpgrade: (toolId: string) => invoke<[string, string, boolean]>('check_tool_upgrade', { toolId }),
  getToolLocalVersion: (toolId: string) => invoke<string>('get_tool_local_version', { toolId }),
  getToolNpmVersion: (toolId: string) => invoke<string>('get_tool_npm_version', { toolId }),
  diagnoseToolConflicts: (toolId: string) => invoke<ConflictReport>('diagnose_tool_conflicts', { toolId }),
  installNpmPackage: (pkg: string) => invoke<string>('install_npm_package', { pkg }),
  installNpmTool: (toolId: string, npmPackage: string) => invoke<string>('install_npm_tool', { toolId, npmPackage }),
  upgradeNpmTool: (toolId: string) => invoke<string>('upgrade_npm_tool', { toolId }),
  uninstallNpmTool: (toolId: string) => invoke<string>('uninstall_npm_tool', { toolId }),
};
