import { isToolId, type ToolId } from '../lib/toolTable';

export interface SlashCommand {
  cmd: string;
  desc: string;
  view?: string;
}

const c = (cmd: string, desc: string, view?: string): SlashCommand => ({ cmd, desc, view });

export const SLASH_COMMANDS: Record<ToolId, SlashCommand[]> = {
  'claude-code': [
    c('/model', '切换 Claude 模型', 'providers'),
    c('/skills', '查看/安装技能', 'skills'),
    c('/memory', '项目管理记忆', 'memory'),
    c('/plan', '生成执行计划'),
    c('/status', '当前会话状态'),
    c('/cost', 'Token 用量统计'),
    c('/compact', '压缩上下文'),
    c('/clear', '清除当前对话'),
    c('/init', '初始化项目配置'),
  ],
  'claude-desktop': [c('/model', '切换模型', 'providers'), c('/help', '查看帮助')],
  codex: [
    c('/model', '切换模型', 'providers'),
    c('/init', '初始化项目'),
    c('/plan', '生成执行计划'),
    c('/skills', '技能市场', 'skills'),
    c('/help', '查看帮助'),
  ],
  'gemini-cli': [
    c('/model', '切换模型', 'providers'),
    c('/skills', '扩展/Skills', 'skills'),
    c('/init', '初始化 GEMINI.md'),
    c('/help', '查看帮助'),
  ],
  opencode: [
    c('/model', '切换模型/提供商', 'providers'),
    c('/init', '初始化项目', 'agent-management'),
    c('/connect', '配置 API 提供商'),
    c('/docs', '搜索文档'),
    c('/skills', 'Code Skills', 'skills'),
    c('/help', '查看帮助'),
  ],
  'deepseek-cli': [c('/model', '切换模型', 'providers'), c('/help', '查看帮助'), c('/clear', '清除对话')],
  openclaw: [
    c('/model', '切换模型', 'providers'),
    c('/skills', '技能市场', 'skills'),
    c('/memory', '记忆库管理', 'memory'),
    c('/agent', '子Agent 管理', 'agent-management'),
    c('/help', '查看帮助'),
    c('/status', '运行时状态'),
  ],
  'hermes-agent': [
    c('/model', '切换模型', 'providers'),
    c('/skill', '自动生成技能', 'skills'),
    c('/memory', '三层记忆管理', 'memory'),
    c('/agent', '子Agent 协作', 'agent-management'),
    c('/help', '查看帮助'),
  ],
  'qoder-cli': [],
};

/** The popup's entries for what is typed: only a "/" word without a space opens it. */
export function slashMatches(toolId: string, input: string): SlashCommand[] {
  if (!input.startsWith('/') || /\s/.test(input)) return [];
  const q = input.toLowerCase();
  return (isToolId(toolId) ? SLASH_COMMANDS[toolId] : []).filter((s) => s.cmd.startsWith(q));
}
