import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import type { TarnwickHost } from '../../src/bridge';
import type { CliTool, Provider } from '../../src/models/providersApi';
import type { DetectedTool } from '../../src/startup/startupApi';

type Handler = (args: Record<string, unknown>) => unknown;

export interface MockHost {
  host: TarnwickHost;
  calls: { name: string; args: Record<string, unknown> }[];
  called(name: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  handlers: Record<string, Handler>;
}

/** Installs a stand-in for the shell's host object; unknown commands reject like the backend does. */
export function mockHost(handlers: Record<string, Handler> = {}): MockHost {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const calls: MockHost['calls'] = [];
  const host: TarnwickHost = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      const h = handlers[name];
      if (!h) throw `unknown command ${name}`;
      return h(args);
    }),
    listen: vi.fn(async (event: string, cb: (p: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => listeners.get(event)!.delete(cb);
    }),
    dialog: { open: vi.fn(async () => null), save: vi.fn(async () => null), message: vi.fn(async () => undefined) },
    fs: { writeTextFile: vi.fn(async () => undefined), readTextFile: vi.fn(async () => '') },
    shell: { open: vi.fn(async () => undefined) },
    window: {
      setFocus: vi.fn(async () => undefined),
      startDragging: vi.fn(async () => undefined),
      close: vi.fn(async () => undefined),
    },
    onFileDrop: vi.fn(async () => () => undefined),
  };
  window.__TARNWICK__ = host;
  return {
    host,
    calls,
    handlers,
    called: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    emit: (event, payload) => act(() => listeners.get(event)?.forEach((cb) => cb(payload))),
  };
}

export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Lets pending promise chains settle without moving the clock. */
export async function flush(): Promise<void> {
  await advance(0);
}

export function tool(id: string, name: string, active: string | null = null): CliTool {
  return { id, name, config_type: 'json', config_path: '', active_provider_id: active, enabled: true, description: '' };
}

export function provider(id: string, name: string, key: string | null = null, category = 'international'): Provider {
  return {
    id,
    name,
    base_url: `http://127.0.0.1:9/${id}/v1`,
    api_key: key,
    icon: '🤖',
    category,
    enabled: true,
    sort_order: 0,
  };
}

export function detected(id: string, installed: boolean, config_dir = ''): DetectedTool {
  return { tool_id: id, tool_name: id, icon: '', installed, config_dir, command: '' };
}

export const TOOLS = [
  tool('claude-code', 'Claude Code', 'deepseek'),
  tool('codex', 'Codex'),
  tool('deepseek-cli', 'DeepSeek CLI'),
];
export const PROVIDERS = [
  provider('deepseek', 'DeepSeek', 'sk-stored-deepseek-key', 'domestic'),
  provider('openai', 'OpenAI', null, 'international'),
  provider('ruvka-api', 'Ruvka API', '', 'relay'),
];

/** Backend answers for a returning user: agreed, detection cached. */
export function returningUser(over: Record<string, Handler> = {}): Record<string, Handler> {
  window.localStorage.setItem('tarnwick-risk-agreed', 'true');
  return {
    has_detected_before: () => true,
    load_detection_cache: () => [
      ['claude-code', true],
      ['codex', false],
    ],
    get_cli_tools: () => TOOLS,
    get_providers: () => PROVIDERS,
    get_chat_sessions: () => [],
    get_app_version: () => '0.1.9',
    detect_tools_detail: () => [detected('claude-code', true), detected('codex', false, '/home/u/.codex')],
    ...over,
  };
}

/** Renders the application and runs the splash out, landing in the main layout. */
export async function renderMain(ui: React.ReactElement, over: Record<string, Handler> = {}) {
  const m = mockHost(returningUser(over));
  const r = render(ui);
  await advance(7000);
  return { ...m, ...r };
}
