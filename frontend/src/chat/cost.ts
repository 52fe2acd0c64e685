// Token counts and cost estimates. Provider prices are yuan per 10,000 tokens;
// the table's prices are dollars per million and, where a vendor bills in
// yuan, yuan per thousand.
export const USD_TO_CNY = 7.2;

export interface PriceRow {
  fragment: string;
  vendor: string;
  usdIn: number;
  usdOut: number;
  cnyIn?: number;
  cnyOut?: number;
}

const r = (
  fragment: string,
  vendor: string,
  usdIn: number,
  usdOut: number,
  cnyIn?: number,
  cnyOut?: number,
): PriceRow => ({
  fragment,
  vendor,
  usdIn,
  usdOut,
  cnyIn,
  cnyOut,
});

export const PRICE_TABLE: PriceRow[] = [
  r('claude-3-5-sonnet', 'Anthropic', 3, 15),
  r('claude-3-5-haiku', 'Anthropic', 0.8, 4),
  r('claude-3-opus', 'Anthropic', 15, 75),
  r('claude-3-haiku', 'Anthropic', 0.25, 1.25),
  r('claude-sonnet-4', 'Anthropic', 3, 15),
  r('claude-opus-4', 'Anthropic', 15, 75),
  r('claude-haiku-4', 'Anthropic', 1, 5),
  r('gpt-4o-mini', 'OpenAI', 0.15, 0.6),
  r('gpt-4o', 'OpenAI', 2.5, 10),
  r('gpt-4.1-mini', 'OpenAI', 0.4, 1.6),
  r('gpt-4.1', 'OpenAI', 2, 8),
  r('gpt-4-turbo', 'OpenAI', 10, 30),
  r('gpt-3.5-turbo', 'OpenAI', 0.5, 1.5),
  r('o3-mini', 'OpenAI', 1.1, 4.4),
  r('deepseek-chat', 'DeepSeek', 0.27, 1.1, 0.001, 0.004),
  r('deepseek-reasoner', 'DeepSeek', 0.55, 2.19, 0.004, 0.016),
  r('deepseek-r1', 'DeepSeek', 0.55, 2.19, 0.004, 0.016),
  r('deepseek-v3', 'DeepSeek', 0.27, 1.1, 0.002, 0.008),
  r('qwen-max', 'Alibaba Qwen', 1.6, 6.4, 0.02, 0.06),
  r('qwen-plus', 'Alibaba Qwen', 0.4, 1.2, 0.0008, 0.002),
  r('qwen-turbo', 'Alibaba Qwen', 0.05, 0.2, 0.0003, 0.0006),
  r('qwen-long', 'Alibaba Qwen', 0.07, 0.28, 0.0005, 0.002),
  r('doubao', 'ByteDance Doubao', 0.3, 0.9, 0.002, 0.006),
  r('doubao-pro', 'ByteDance Doubao', 0.11, 0.28, 0.0008, 0.002),
  r('doubao-lite', 'ByteDance Doubao', 0.04, 0.08, 0.0003, 0.0006),
  r('ernie-4.0', 'Baidu ERNIE', 4, 12, 0.03, 0.09),
  r('ernie-3.5', 'Baidu ERNIE', 0.17, 0.17, 0.0008, 0.002),
  r('ernie', 'Baidu ERNIE', 0.17, 0.17, 0.0008, 0.002),
  r('glm-4-plus', 'Zhipu GLM', 0.7, 0.7, 0.05, 0.05),
  r('glm-4-air', 'Zhipu GLM', 0.07, 0.07, 0.0005, 0.0005),
  r('glm-4', 'Zhipu GLM', 0.14, 0.14, 0.001, 0.001),
  r('yi-lightning', '01.AI Yi', 0.14, 0.14, 0.00099, 0.00099),
  r('yi-large', '01.AI Yi', 2.8, 2.8, 0.02, 0.02),
  r('moonshot-v1-8k', 'Moonshot', 1.7, 1.7, 0.012, 0.012),
  r('moonshot-v1-32k', 'Moonshot', 3.4, 3.4, 0.024, 0.024),
  r('moonshot-v1-128k', 'Moonshot', 8.5, 8.5, 0.06, 0.06),
  r('kimi', 'Moonshot', 0.6, 2.5, 0.004, 0.016),
  r('hunyuan-turbo', 'Tencent Hunyuan', 2.1, 6.9, 0.015, 0.05),
  r('hunyuan', 'Tencent Hunyuan', 0.11, 0.28, 0.0008, 0.002),
  r('spark', 'iFlytek Spark', 0.4, 0.4, 0.003, 0.003),
  r('gemini-1.5-pro', 'Google Gemini', 1.25, 5),
  r('gemini-1.5-flash', 'Google Gemini', 0.075, 0.3),
  r('gemini-2.0-flash', 'Google Gemini', 0.1, 0.4),
  r('ruvka', 'Ruvka', 0.5, 1, 0.002, 0.004),
];

export interface Cost {
  yuan: number;
  usd: number;
}

export interface ProviderPrices {
  input_price?: number | null;
  output_price?: number | null;
}

const DOUBAO_ENDPOINT = 'ep-m-';

/** Doubao endpoints carry no model name; otherwise the longest fragment the name contains. */
export function priceRow(model: string): PriceRow | undefined {
  const m = (model ?? '').toLowerCase();
  if (!m) return undefined;
  if (m.startsWith(DOUBAO_ENDPOINT)) return PRICE_TABLE.find((p) => p.fragment === 'doubao');
  let best: PriceRow | undefined;
  for (const p of PRICE_TABLE) {
    if (m.includes(p.fragment) && (!best || p.fragment.length > best.fragment.length)) best = p;
  }
  return best;
}

export function tableCost(model: string, input: number, output: number): Cost {
  const p = priceRow(model);
  if (!p) return { yuan: 0, usd: 0 };
  if (p.cnyIn !== undefined && p.cnyOut !== undefined) {
    const yuan = (input / 1000) * p.cnyIn + (output / 1000) * p.cnyOut;
    return { yuan, usd: yuan / USD_TO_CNY };
  }
  const usd = (input / 1_000_000) * p.usdIn + (output / 1_000_000) * p.usdOut;
  return { yuan: usd * USD_TO_CNY, usd };
}

const known = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

/** The toolbar's estimate: the provider's own prices when the model and both prices are known. */
export function toolCost(model: string, input: number, output: number, prices: ProviderPrices | null): Cost {
  if (model && prices && known(prices.input_price) && known(prices.output_price)) {
    const yuan = (input / 10_000) * prices.input_price + (output / 10_000) * prices.output_price;
    return { yuan, usd: yuan / USD_TO_CNY };
  }
  return tableCost(model, input, output);
}

export function costText(c: Cost): string {
  if (c.yuan === 0 && c.usd === 0) return '—';
  if (c.yuan >= 0.001) return `¥${c.yuan.toFixed(4)}`;
  if (c.usd < 0.01) return '<$0.01';
  return `$${c.usd.toFixed(4)}`;
}

export function yuanText(y: number): string {
  if (y === 0) return '—';
  if (y < 0.001) return '<¥0.001';
  return `¥${y.toFixed(4)}`;
}

export function tokenText(n: number): string {
  const v = Number.isFinite(n) ? n : 0;
  if (v >= 1_000_000) return `${(v / 1_000_000).toFixed(2)}M`;
  if (v >= 1_000) return `${(v / 1_000).toFixed(1)}k`;
  return String(v);
}
