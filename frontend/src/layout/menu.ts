import type { DialogId } from '../context';

export type MenuAction =
  | { kind: 'view'; view: string }
  | { kind: 'dialog'; dialog: DialogId }
  | { kind: 'new-chat' }
  | { kind: 'check-update' };

export interface MenuItem {
  id: string;
  label: string;
  icon: string;
  action: MenuAction;
}

export interface MenuGroup {
  id: string;
  label: string;
  items: MenuItem[];
}

export const MENU: MenuGroup[] = [
  {
    id: 'conversation',
    label: '对话',
    items: [
      { id: 'new-chat', label: '新建对话', icon: '💬', action: { kind: 'new-chat' } },
      { id: 'recent', label: '历史对话', icon: '📋', action: { kind: 'view', view: 'recent' } },
    ],
  },
  {
    id: 'model',
    label: '模型',
    items: [
      { id: 'quick-config', label: '一键配置', icon: '⚡', action: { kind: 'dialog', dialog: 'quick-config' } },
      { id: 'quick-switch', label: '一键切换', icon: '🔄', action: { kind: 'dialog', dialog: 'quick-switch' } },
    ],
  },
  {
    id: 'tools',
    label: '工具',
    items: [
      { id: 'memory', label: '记忆管理', icon: '🧠', action: { kind: 'view', view: 'memory' } },
      { id: 'skills', label: '技能市场', icon: '🧩', action: { kind: 'dialog', dialog: 'skills' } },
      { id: 'mcp', label: 'MCP 服务', icon: '🔌', action: { kind: 'dialog', dialog: 'mcp' } },
      { id: 'install-tools', label: '一键安装', icon: '📦', action: { kind: 'dialog', dialog: 'install-tools' } },
      { id: 'terminal-manager', label: '终端管理', icon: '🖥️', action: { kind: 'view', view: 'terminal-manager' } },
      { id: 'agent-management', label: 'Agent 管理', icon: '🤖', action: { kind: 'view', view: 'agent-management' } },
      { id: 'data', label: '数据管理', icon: '🗄️', action: { kind: 'dialog', dialog: 'data' } },
    ],
  },
  {
    id: 'settings',
    label: '设置',
    items: [
      { id: 'theme', label: '外观', icon: '🎨', action: { kind: 'dialog', dialog: 'theme' } },
      { id: 'check-update', label: '更新', icon: '🔄', action: { kind: 'check-update' } },
      { id: 'donate', label: '捐赠', icon: '☕', action: { kind: 'dialog', dialog: 'donate' } },
      { id: 'about', label: '关于', icon: 'ℹ️', action: { kind: 'dialog', dialog: 'about' } },
      { id: 'feedback', label: '反馈', icon: '✉️', action: { kind: 'dialog', dialog: 'feedback' } },
      { id: 'guide', label: '使用说明', icon: '📖', action: { kind: 'dialog', dialog: 'guide' } },
      { id: 'clear-cache', label: '清除缓存', icon: '🧹', action: { kind: 'dialog', dialog: 'clear-cache' } },
    ],
  },
];
