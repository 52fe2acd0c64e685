import { isToolId, type ToolId } from '../lib/toolTable';
import { costText, tokenText, type Cost } from './cost';

// Toolbar shortcuts per tool: label, view.
export const TOOLBAR: Record<ToolId, [string, string][]> = {
  'claude-code': [
    ['切换模型', 'providers'],
    ['终端', 'terminal'],
    ['技能', 'skills'],
    ['记忆', 'memory'],
  ],
  'claude-desktop': [
    ['切换模型', 'providers'],
    ['终端', 'terminal'],
    ['知识库', 'memory'],
  ],
  codex: [
    ['切换模型', 'providers'],
    ['终端', 'terminal'],
    ['技能市场', 'skills'],
    ['多Agent', 'agent-management'],
  ],
  'gemini-cli': [
    ['切换模型', 'providers'],
    ['终端', 'terminal'],
    ['技能', 'skills'],
    ['子Agent', 'agent-management'],
  ],
  opencode: [
    ['多模型', 'providers'],
    ['终端', 'terminal'],
    ['技能', 'skills'],
    ['子Agent', 'agent-management'],
  ],
  'deepseek-cli': [
    ['切换模型', 'providers'],
    ['终端', 'terminal'],
  ],
  openclaw: [
    ['切换模型', 'providers'],
    ['终端', 'terminal'],
    ['技能', 'skills'],
    ['记忆', 'memory'],
    ['子Agent', 'agent-management'],
  ],
  'hermes-agent': [
    ['切换模型', 'providers'],
    ['技能', 'skills'],
    ['记忆', 'memory'],
    ['子Agent', 'agent-management'],
    ['工具链', 'terminal'],
  ],
  'qoder-cli': [
    ['切换模型', 'providers'],
    ['终端', 'terminal'],
    ['技能', 'skills'],
    ['子Agent', 'agent-management'],
  ],
};

interface Props {
  toolId: string;
  input: number;
  output: number;
  cost: Cost;
  onView: (view: string) => void;
  onLedger: () => void;
}

export function ChatToolbar({ toolId, input, output, cost, onView, onLedger }: Props) {
  const buttons = isToolId(toolId) ? TOOLBAR[toolId] : [['切换模型', 'providers']];
  return (
    <div className="toolbar chat-toolbar">
      <button type="button" className="chip chat-usage" data-testid="chat-usage" onClick={onLedger} title="账本详情">
        <span className="chat-usage-label">Token</span>
        <span>↑ {tokenText(input)}</span>
        <span>↓ {tokenText(output)}</span>
        <span className="chat-usage-cost">{costText(cost)}</span>
      </button>
      {buttons.map(([label, view]) => (
        <button key={label} type="button" className="chip" onClick={() => onView(view)}>
          {label}
        </button>
      ))}
    </div>
  );
}
