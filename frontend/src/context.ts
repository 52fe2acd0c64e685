import { createContext, useContext } from 'react';
import type { ChatSession, CliTool, DetectedTool, Provider } from './api';

export interface DownloadProgress {
  progress?: number;
  downloaded?: number;
  total?: number;
  status?: string;
  error?: string;
  message?: string;
  path?: string;
}

export interface UpdateState {
  current: string;
  latest: string;
  downloadUrl: string;
  hasUpdate: boolean;
}

export interface DialogState {
  id: string;
  props?: Record<string, unknown>;
}

/** What every view of the main layout may read and do. */
export interface AppContextValue {
  tools: CliTool[];
  providers: Provider[];
  detection: DetectedTool[];
  installed: string[];
  activeTool: string;
  activeView: string;
  sessions: ChatSession[];
  currentSession: string | null;
  appVersion: string;
  update: UpdateState;
  download: DownloadProgress | null;

  selectTool(id: string): void;
  setView(id: string): void;
  setCurrentSession(id: string | null): void;
  reloadSessions(): Promise<void>;
  setProviders(p: Provider[]): void;
  setTools(t: CliTool[]): void;
  setDetection(list: DetectedTool[]): void;
  /** Tools, providers and detection again, in parallel; the detection cache is left alone. */
  refreshAll(): Promise<void>;
  toast(text: string, ms?: number): void;
  openDialog(id: string, props?: Record<string, unknown>): void;
  closeDialog(): void;
  setUpdate(u: UpdateState): void;
  setDownload(d: DownloadProgress | null): void;
  showAgreement(): void;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const v = useContext(AppContext);
  if (!v) throw new Error('useApp outside the application');
  return v;
}
