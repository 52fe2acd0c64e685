import { useApp } from '../context';
import { displayName } from '../lib/tools';

// Toolbar shortcuts per tool; the conversation area itself belongs to the chat view proper.
export const TOOLBAR: Record<string, [string, string][]> = {
  'claude-code': [['切换模型', 'providers'], ['沙箱', 'sandbox'], ['定时任务', 'cron'], ['终端', 'terminal'], ['技能', 'skills'], ['记忆', 'memory']],
  'claude-desktop': [['切换模型', 'providers'], ['终端', 'terminal'], ['知识库', 'memory']],
  codex: [['切换模型', 'providers'], ['沙箱', 'sandbox'], ['终端', 'terminal'], ['技能市场', 'skills'], ['定时任务', 'cron'], ['多Agent', 'agent-management']],
  'gemini-cli': [['切换模型', 'providers'], ['终端', 'terminal'], ['技能', 'skills'], ['子Agent', 'agent-management']],
  opencode: [['多模型', 'providers'], ['终端', 'terminal'], ['技能', 'skills'], ['子Agent', 'agent-management']],
  'deepseek-cli': [['切换模型', 'providers'], ['终端', 'terminal']],
  openclaw: [['切换模型', 'providers'], ['沙箱', 'sandbox'], ['终端', 'terminal'], ['技能', 'skills'], ['记忆', 'memory'], ['定时任务', 'cron'], ['子Agent', 'agent-management']],
  'hermes-agent': [['切换模型', 'providers'], ['沙箱', 'sandbox'], ['技能', 'skills'], ['记忆', 'memory'], ['定时任务', 'cron'], ['子Agent', 'agent-management'], ['工具链', 'terminal']],
  'qoder-cli': [['切换模型', 'providers'], ['终端', 'terminal'], ['技能', 'skills'], ['子Agent', 'agent-management']],
};

export function ChatToolbar() {
  const app = useApp();
  const buttons = TOOLBAR[app.activeTool] ?? [['切换模型', 'providers']];
  return (
    <div className="toolbar">
      {buttons.map(([label, view]) => (
        <button key={label} type="button" className="chip" onClick={() => app.setView(view)}>
          {label}
        </button>
      ))}
    </div>
  );
}

export function ChatView() {
  const app = useApp();
  const tool = app.tools.find((t) => t.id === app.activeTool);
  const provider = app.providers.find((p) => p.id === tool?.active_provider_id);
  return (
    <section className="view view-chat">
      <div className="view-head">
        <h2 className="view-title">{tool?.name ?? displayName(app.activeTool)}</h2>
        {provider && <span className="tag">{provider.name}</span>}
      </div>
      <ChatToolbar />
    </section>
  );
}
