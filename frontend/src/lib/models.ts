import { providerRecord, RELAY_PROVIDER_ID } from './providerTable';

// Fragments are matched literally against the lower-cased id: "seed-1-6-flash"
// is written with hyphens and so does not match "seed-1.6-flash".
const EXCLUDED = [
  'embedding',
  'vision',
  'audio',
  'tts',
  'whisper',
  'seedance',
  'seedream',
  'seed3d',
  'seededit',
  'translation',
  'smart-router',
  'character',
  'ui-tars',
  'browsing',
  'seaweed',
  'wan2-1',
  'hitema',
  'hyper3d',
  'qwen2-5-72b',
  'qwen3-0-6b',
  'qwen3-8b',
  'qwen3-14b',
  'qwen3-32b',
  'mistral-7b',
  'glm-4-5-air',
  'glm-4-7',
  'glm-5-2',
];

const TOOL_CALLING = [
  'functioncall',
  'r1',
  'seed-evolving',
  'seed-2-0-pro',
  'seed-2-1',
  'seed-1-6-thinking',
  'deepseek-r1',
  'claude-3',
  'claude-3.5',
  'claude-sonnet',
  'claude-opus',
  'claude-haiku',
  'gpt-4o',
  'gpt-4-turbo',
  'gemini-1.5',
  'gemini-2',
  'qwen-vl',
  'qwen2-vl',
  'qwen2.5-vl',
  'glm-4v',
  'seed-2-0-code',
  'seed-2-0-mini',
  'seed-1-6-flash',
];

export interface ModelOption {
  id: string;
  name: string;
  function_calling: boolean;
}

export function isChatUsable(id: string): boolean {
  const s = id.toLowerCase();
  return !s.includes('lite') && !EXCLUDED.some((f) => s.includes(f));
}

export function modelLabel(id: string): string {
  const s = id.toLowerCase();
  const has = (...fs: string[]) => fs.some((f) => s.includes(f));
  if (has('code')) return '代码';
  if (has('thinking')) return '推理';
  if (has('lite', 'flash', 'mini')) return '轻量';
  if (has('pro', 'plus', 'max')) return '多模态';
  if (has('k2', 'kimi')) return '长上下文';
  return '';
}

export function modelMark(id: string): string {
  if (!isChatUsable(id)) return '❌';
  const s = id.toLowerCase();
  return TOOL_CALLING.some((f) => s.includes(f)) ? '✅' : '🟇';
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const SECRET_PREFIXED = /^sk-[A-Za-z0-9_-]{20,}/;

/** True when a text looks like an API key rather than a model id. */
export function isKeyLike(text: string): boolean {
  const t = (text ?? '').trim();
  if (t === '') return false;
  if (UUID.test(t)) return true;
  if (SECRET_PREFIXED.test(t)) return true;
  return t.length > 40 && !/[-_./]/.test(t);
}

// The relay's list is known ahead of any fetch; other providers fill when fetched.
const RELAY: [string, boolean][] = [
  ['doubao-seed-2.1-pro-260628', true],
  ['doubao-seed-2.0-pro', true],
  ['doubao-seed-2.0-lite', false],
  ['doubao-seed-2.0-code', true],
  ['doubao-seed-1.6-thinking', true],
  ['doubao-seed-1.6', true],
  ['doubao-seed-1.6-flash', false],
  ['doubao-seed-code', true],
  ['doubao-pro-128k', true],
  ['doubao-pro-32k', true],
  ['doubao-pro-4k', true],
  ['doubao-lite-128k', false],
  ['doubao-lite-32k', false],
  ['doubao-lite-4k', false],
  ['deepseek-v4-pro', true],
  ['deepseek-v4-flash', false],
  ['kimi-k2.6', true],
  ['kimi-k2.7-code', true],
  ['glm-5.2', true],
  ['minimax-m3', true],
  ['minimax-m2.7', true],
];

export function presetModelOptions(): Record<string, ModelOption[]> {
  return { [RELAY_PROVIDER_ID]: RELAY.map(([id, fc]) => ({ id, name: id, function_calling: fc })) };
}

/** The picker's list: a typed or stored model that is not among the options comes first. */
export function pickerOptions(options: ModelOption[], current: string): ModelOption[] {
  const cur = (current ?? '').trim();
  const visible = options.filter((o) => !isKeyLike(o.id));
  if (cur && !isKeyLike(cur) && isChatUsable(cur) && !options.some((o) => o.id === cur)) {
    return [{ id: cur, name: cur, function_calling: false }, ...visible];
  }
  return visible;
}

export type HintKind = 'info' | 'error' | 'ok';
export interface KeyHint {
  kind: HintKind;
  text: string;
}

export function keyFormatHint(providerId: string, providerName: string, key: string): KeyHint {
  const k = (key ?? '').trim();
  if (k === '') {
    return {
      kind: 'info',
      text: `${providerName} 的 Key 格式：${providerRecord(providerId)?.keyForm ?? '请查看官方文档'}`,
    };
  }
  if (k.length < 8) return { kind: 'error', text: '⚠️ Key 太短，请确认是否完整' };
  if (k.startsWith('http://') || k.startsWith('https://')) return { kind: 'error', text: '⚠️ 这是 URL 不是 Key' };
  if (/[\u4e00-\u9fff]/.test(k)) return { kind: 'error', text: '⚠️ Key 包含中文字符，请检查' };
  if (providerId === 'volcengine' && !/^[0-9a-fA-F]{8}-/.test(k)) {
    return { kind: 'error', text: '🤔 火山引擎 Key 通常是 UUID 格式' };
  }
  const vendor = providerRecord(providerId)?.keyPrefix;
  if (vendor && !k.startsWith(vendor[1])) {
    return { kind: 'info', text: `💡 ${vendor[0]} 的 Key 通常以 ${vendor[1]} 开头` };
  }
  return { kind: 'ok', text: '✅ 格式符合预期' };
}
