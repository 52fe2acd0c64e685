/**
 * The only module that touches the host object. The shell injects
 * `window.__TARNWICK__` at document creation with this shape:
 *
 *   __TARNWICK__.invoke(name: string, args: object): Promise<any>
 *       resolves with the command's JSON reply, rejects with the error text (a string)
 *   __TARNWICK__.listen(event: string, cb: (payload: any) => void): Promise<() => void>
 *       cb receives the event's payload itself (not a wrapper object);
 *       resolves with a function that unsubscribes
 *   __TARNWICK__.dialog.open(options?: { title?: string; directory?: boolean; multiple?: boolean;
 *       defaultPath?: string; filters?: { name: string; extensions: string[] }[] })
 *       : Promise<string | string[] | null>          (null when cancelled)
 *   __TARNWICK__.dialog.save(options?: { title?: string; defaultPath?: string;
 *       filters?: { name: string; extensions: string[] }[] }): Promise<string | null>
 *   __TARNWICK__.dialog.message(text: string, options?: { title?: string;
 *       kind?: 'info' | 'warning' | 'error' }): Promise<void>
 *   __TARNWICK__.fs.writeTextFile(path: string, text: string): Promise<void>
 *   __TARNWICK__.fs.readTextFile(path: string): Promise<string>
 *   __TARNWICK__.shell.open(url: string): Promise<void>
 *   __TARNWICK__.window.setFocus(): Promise<void>
 *   __TARNWICK__.window.startDragging(): Promise<void>
 *   __TARNWICK__.window.close(): Promise<void>
 *       (all three act on the window that shows this page)
 *   __TARNWICK__.onFileDrop(cb: (paths: string[]) => void): Promise<() => void>
 *       cb receives the absolute paths of files dropped on this window
 *
 * The overlay window additionally gets `window.__IS_SKILL_OVERLAY__ = true`.
 */

export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

export interface TarnwickHost {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<Unlisten>;
  dialog: {
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
    save(options?: SaveDialogOptions): Promise<string | null>;
    message(text: string, options?: MessageOptions): Promise<void>;
  };
  fs: {
    writeTextFile(path: string, text: string): Promise<void>;
    readTextFile(path: string): Promise<string>;
  };
  shell: { open(url: string): Promise<void> };
  window: {
    setFocus(): Promise<void>;
    startDragging(): Promise<void>;
    close(): Promise<void>;
  };
  onFileDrop(cb: (paths: string[]) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __TARNWICK__?: TarnwickHost;
    __IS_SKILL_OVERLAY__?: boolean;
  }
}

function host(): TarnwickHost {
  const h = window.__TARNWICK__;
  if (!h) throw new Error('host bridge unavailable');
  return h;
}

// Rejections arrive as plain strings from the shell; views show them as they are.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await host().invoke(name, args)) as T;
}

export async function listen<T>(event: string, cb: (payload: T) => void): Promise<Unlisten> {
  return host().listen(event, (p) => cb(p as T));
}

export const dialog = {
  open: (options?: OpenDialogOptions) => host().dialog.open(options),
  save: (options?: SaveDialogOptions) => host().dialog.save(options),
  message: (text: string, options?: MessageOptions) => host().dialog.message(text, options),
};

export const fs = {
  writeTextFile: (path: string, text: string) => host().fs.writeTextFile(path, text),
  readTextFile: (path: string) => host().fs.readTextFile(path),
};

export function isWebUrl(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

// Anything but http(s) could make the system handler run a local program.
export const shell = {
  open: async (url: string): Promise<void> => {
    if (!isWebUrl(url)) throw new Error('只能打开 http/https 链接');
    await host().shell.open(url);
  },
};

export const win = {
  setFocus: () => host().window.setFocus(),
  startDragging: () => host().window.startDragging(),
  close: () => host().window.close(),
};

export function onFileDrop(cb: (paths: string[]) => void): Promise<Unlisten> {
  return host().onFileDrop(cb);
}

export function isOverlay(): boolean {
  if (window.__IS_SKILL_OVERLAY__ === true) return true;
  try {
    return new URLSearchParams(window.location.search).get('window') === 'skill-overlay';
  } catch {
    return false;
  }
}
