import type { AttachmentCard } from './attachments';
import type { StoredMessage } from './chatApi';

export interface DisplayMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  timestamp: number;
  files?: AttachmentCard[];
  kind?: 'skill-invocation';
  skill?: { slug: string; name: string };
}

export function fromStored(m: StoredMessage): DisplayMessage {
  return {
    id: String(m.id),
    role: m.role === 'user' ? 'user' : 'assistant',
    content: typeof m.content === 'string' ? m.content : '',
    timestamp: typeof m.timestamp === 'number' ? m.timestamp : 0,
  };
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);

export function noProviderText(toolId: string): string {
  return `未配置 API Provider（toolId=${toolId}）。请先在"模型"标签页中为该工具激活一个 Provider。`;
}

export function errorCard(error: string, baseUrl?: string, model?: string): DisplayMessage {
  let content = `❌ 发送失败: ${error}`;
  if (baseUrl !== undefined) {
    content +=
      `\n\n- Provider: \`${baseUrl || '未设置'}\`\n- 模型: \`${model || '未设置'}\`` +
      '\n\n请检查：\n1. API Key 是否有效\n2. 模型名称是否正确\n3. 网络是否可达';
  }
  return { id: `err_${Date.now()}`, role: 'assistant', content, timestamp: nowSeconds() };
}

/** The skills that the markers right after a message name. */
export function skillsAfter(list: DisplayMessage[], index: number): string[] {
  const out: string[] = [];
  for (let i = index + 1; i < list.length && list[i].kind === 'skill-invocation'; i++) {
    out.push(list[i].skill?.name || list[i].skill?.slug || '');
  }
  return out;
}

export function hhmm(seconds: number): string {
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return '';
  const p = (n: number) => (n < 10 ? `0${n}` : String(n));
  return `${p(d.getHours())}:${p(d.getMinutes())}`;
}
