/**
 * What the page knows about a provider beyond its stored row, one record per
 * provider. The cells the core keeps too are checked against the core's
 * provider catalogue through tests/provider_catalogue/page_cells.json; a
 * provider without a record here gets a colour derived from its id, its own
 * icon, no key link and the generic key hint.
 */
export interface ProviderRecord {
  id: string;
  /** The badge shows the name's initial on `color` rather than the row's icon. */
  brandBadge?: boolean;
  /** The badge and the card band. */
  color?: string;
  /** Quick configuration offers "申请 API Key →": to the row's own address when it is a web address, else to `keyPage`. */
  keyLink?: boolean;
  keyPage?: string;
  /** The customary form of a key, shown by the key hint. */
  keyForm?: string;
  /** The vendor's name and the prefix its keys usually begin with. */
  keyPrefix?: [string, string];
}

export const RELAY_PROVIDER_ID = 'ruvka-api';

const SK_FORM = 'sk-xxxxxxxx（以 sk- 开头）';
const BAIDU_KEYS = 'https://console.bce.baidu.com/qianfan/';

export const PROVIDER_TABLE: readonly ProviderRecord[] = [
  // Drawn as its own gradient badge; its colour serves the card band.
  { id: RELAY_PROVIDER_ID, color: '#8b5cf6', keyLink: true, keyForm: SK_FORM },
  {
    id: 'deepseek',
    brandBadge: true,
    color: '#4d6bfe',
    keyLink: true,
    keyPage: 'https://platform.deepseek.com/api_keys',
    keyForm: SK_FORM,
    keyPrefix: ['DeepSeek', 'sk-'],
  },
  {
    id: 'zhipu',
    brandBadge: true,
    color: '#3859ff',
    keyLink: true,
    keyPage: 'https://open.bigmodel.cn/usercenter/apikeys',
  },
  { id: 'minimax', brandBadge: true, color: '#f23f5d', keyLink: true, keyPage: 'https://platform.minimaxi.com/' },
  {
    id: 'kimi',
    brandBadge: true,
    color: '#1f1f1f',
    keyLink: true,
    keyPage: 'https://platform.moonshot.cn/console/api-keys',
  },
  { id: 'volcengine', keyForm: 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx（UUID 格式）' },
  { id: 'bytedance', brandBadge: true, color: '#325ab4', keyLink: true, keyPage: 'https://console.volcengine.com/ark' },
  {
    id: 'siliconflow',
    brandBadge: true,
    color: '#7c3aed',
    keyLink: true,
    keyPage: 'https://cloud.siliconflow.cn/account/ak',
  },
  { id: 'qwen', brandBadge: true, color: '#615ced', keyLink: true, keyPage: 'https://bailian.console.aliyun.com/' },
  { id: 'wenxin', brandBadge: true, color: '#2468f2', keyLink: true, keyPage: BAIDU_KEYS },
  {
    id: 'hunyuan',
    brandBadge: true,
    color: '#0052d9',
    keyLink: true,
    keyPage: 'https://console.cloud.tencent.com/hunyuan',
  },
  { id: 'stepfun', brandBadge: true, color: '#0f62fe', keyLink: true, keyPage: 'https://platform.stepfun.com/' },
  { id: 'baidu', brandBadge: true, color: '#2932e1', keyLink: true, keyPage: BAIDU_KEYS },
  {
    id: 'openai',
    brandBadge: true,
    color: '#10a37f',
    keyLink: true,
    keyPage: 'https://platform.openai.com/api-keys',
    keyForm: SK_FORM,
    keyPrefix: ['OpenAI', 'sk-'],
  },
  {
    id: 'anthropic',
    brandBadge: true,
    color: '#d97757',
    keyLink: true,
    keyPage: 'https://console.anthropic.com/settings/keys',
    keyForm: 'sk-ant-xxxxxxxx',
  },
  {
    id: 'google',
    brandBadge: true,
    color: '#4285f4',
    keyLink: true,
    keyPage: 'https://aistudio.google.com/app/apikey',
    keyForm: 'AIzaxxxxxxxx（以 AIza 开头）',
  },
  { id: 'mistral', brandBadge: true, color: '#fa520f', keyLink: true, keyPage: 'https://console.mistral.ai/api-keys' },
  { id: 'groq', brandBadge: true, color: '#f55036', keyLink: true, keyPage: 'https://console.groq.com/keys' },
  { id: 'cohere', brandBadge: true, color: '#39594d', keyLink: true, keyPage: 'https://dashboard.cohere.com/api-keys' },
  {
    id: 'openrouter',
    brandBadge: true,
    color: '#6467f2',
    keyLink: true,
    keyPage: 'https://openrouter.ai/keys',
    keyForm: 'sk-or-v1-xxxxxxxx',
  },
  { id: 'ollama', brandBadge: true, color: '#3f3f46', keyLink: true, keyPage: 'https://ollama.com/settings/keys' },
  { id: 'nvidia', keyLink: true, keyPage: 'https://build.nvidia.com/' },
  { id: 'azure', keyForm: '32 位十六进制字符' },
];

export function providerRecord(id: string): ProviderRecord | undefined {
  return PROVIDER_TABLE.find((p) => p.id === id);
}
