import { useApp } from '../context';

const TITLES: Record<string, string> = {
  memory: '记忆管理',
  skills: '技能',
  terminal: '终端',
  'terminal-manager': '终端管理',
  'agent-management': 'Agent 管理',
  sandbox: '沙箱',
  cron: '定时任务',
};

/** Holds the place of a view that is not part of this build yet. */
export function PendingView() {
  const { activeView } = useApp();
  return (
    <section className="view view-pending">
      <h2 className="view-title">{TITLES[activeView] ?? activeView}</h2>
    </section>
  );
}
