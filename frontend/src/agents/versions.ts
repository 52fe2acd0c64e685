// A tool's local and latest versions and the state that agent management shows for them.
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
