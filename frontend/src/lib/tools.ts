import type { DetectedTool } from '../startup/startupApi';
import { TOOL_TABLE, toolRecord, type ToolRecord } from './toolTable';

export { overlayTag } from './toolTable';

const ENV_NAMES: Record<string, string> = {
  'env-node': 'Node.js',
  'env-npm': 'npm',
  'env-python': 'Python',
  'env-git': 'Git',
  'env-pnpm': 'pnpm',
  'env-yarn': 'Yarn',
  'env-docker': 'Docker',
};

export function toolInfo(id: string): ToolRecord | undefined {
  return toolRecord(id);
}

/** Cached detection entries carry only the id, so names come from here. */
export function displayName(id: string, fallback?: string): string {
  return toolInfo(id)?.name ?? ENV_NAMES[id] ?? fallback ?? id;
}

/** What detection offers to install through npm, by detection id. */
export const NPM_PACKAGES: Record<string, string> = {
  'env-yarn': 'yarn',
  ...Object.fromEntries(TOOL_TABLE.filter((t) => t.npmPackage && !t.builtIn).map((t) => [t.id, t.npmPackage])),
};

export const DOWNLOAD_PAGES: Record<string, string> = {
  'env-docker': 'https://www.docker.com/products/docker-desktop/',
  ...Object.fromEntries(TOOL_TABLE.flatMap((t) => (t.downloadPage ? [[t.id, t.downloadPage]] : []))),
};

/** Tools offered for installation when the detection result does not list them. */
export const OFFERED_TOOLS = TOOL_TABLE.filter((t) => t.offered).map((t) => t.id);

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
