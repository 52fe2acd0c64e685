import { createContext, useContext } from 'react';
import type { ChatSession } from './chat/chatApi';
import type { Store } from './lib/store';
import type { CliTool, Provider } from './models/providersApi';
import type { DetectedTool } from './startup/startupApi';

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

/** Every dialog the main layout opens, with what each is opened with. */
export interface DialogProps {
  'quick-config': never;
  'quick-switch': never;
  theme: never;
  update: { autoCheck?: boolean };
  about: never;
  guide: never;
  donate: never;
  'install-tools': never;
  download: { toolId?: string };
  data: never;
  'clear-cache': never;
  feedback: never;
  skills: never;
  'bundled-skills': never;
  mcp: never;
}

export type DialogId = keyof DialogProps;

export type DialogState = { [K in DialogId]: { id: K; props?: DialogProps[K] } }[DialogId];

/** What every view of the main layout may read and do; the value changes only when one of its fields does. */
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
  /** Read with `useStore`: progress ticks re-render only the components that show them. */
  download: Store<DownloadProgress | null>;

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
  openDialog<K extends DialogId>(id: K, props?: DialogProps[K]): void;
  closeDialog(): void;
  setUpdate(u: UpdateState): void;
  showAgreement(): void;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const v = useContext(AppContext);
  if (!v) throw new Error('useApp outside the application');
  return v;
}
