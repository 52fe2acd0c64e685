import type { Provider } from '../models/providersApi';
import { RELAY_PROVIDER_ID } from './models';

// Brand colours for the badge and the card band; providers without one get a
// colour derived from their id so cards stay distinguishable.
const BRAND: Record<string, string> = {
  deepseek: '#4d6bfe',
  zhipu: '#3859ff',
  minimax: '#f23f5d',
  kimi: '#1f1f1f',
  bytedance: '#325ab4',
  siliconflow: '#7c3aed',
  qwen: '#615ced',
  wenxin: '#2468f2',
  hunyuan: '#0052d9',
  stepfun: '#0f62fe',
  baidu: '#2932e1',
  openai: '#10a37f',
  anthropic: '#d97757',
  google: '#4285f4',
  mistral: '#fa520f',
  groq: '#f55036',
  cohere: '#39594d',
  openrouter: '#6467f2',
  ollama: '#3f3f46',
};

export function hasBrand(id: string): boolean {
  return id in BRAND;
}

export function providerColor(id: string): string {
  if (BRAND[id]) return BRAND[id];
  if (id === RELAY_PROVIDER_ID) return '#8b5cf6';
  let h = 0;
  for (const c of id) h = (h * 31 + c.charCodeAt(0)) % 360;
  return `hsl(${h}, 55%, 50%)`;
}

export function hasKey(p: Provider | undefined): boolean {
  return !!p && typeof p.api_key === 'string' && p.api_key !== '';
}

const SIGNUP: Record<string, string> = {
  bytedance: 'https://console.volcengine.com/ark',
  nvidia: 'https://build.nvidia.com/',
  siliconflow: 'https://cloud.siliconflow.cn/account/ak',
  deepseek: 'https://platform.deepseek.com/api_keys',
  openai: 'https://platform.openai.com/api-keys',
  anthropic: 'https://console.anthropic.com/settings/keys',
  google: 'https://aistudio.google.com/app/apikey',
  groq: 'https://console.groq.com/keys',
  mistral: 'https://console.mistral.ai/api-keys',
  qwen: 'https://bailian.console.aliyun.com/',
  zhipu: 'https://open.bigmodel.cn/usercenter/apikeys',
  baidu: 'https://console.bce.baidu.com/qianfan/',
  kimi: 'https://platform.moonshot.cn/console/api-keys',
  minimax: 'https://platform.minimaxi.com/',
  stepfun: 'https://platform.stepfun.com/',
  wenxin: 'https://console.bce.baidu.com/qianfan/',
  hunyuan: 'https://console.cloud.tencent.com/hunyuan',
  cohere: 'https://dashboard.cohere.com/api-keys',
  ollama: 'https://ollama.com/settings/keys',
  openrouter: 'https://openrouter.ai/keys',
};

const SIGNUP_IDS = new Set([...Object.keys(SIGNUP), RELAY_PROVIDER_ID]);

/** The registration page: the row's own address wins, else the known one. */
export function signupUrl(p: Provider): string | null {
  if (!SIGNUP_IDS.has(p.id)) return null;
  const own = p.api_key_signup_url;
  if (own && /^https?:\/\//.test(own)) return own;
  return SIGNUP[p.id] ?? null;
}
