import { Modal } from '../components/Modal';
import { useApp } from '../context';

const TITLES: Record<string, string> = {
  skills: '技能市场',
  mcp: 'MCP 服务',
  'install-tools': '一键安装',
  data: '数据管理',
  feedback: '反馈',
  'clear-cache': '清除缓存',
  download: '前往下载',
};

/** Holds the place of a dialog that is not part of this build yet. */
export function PendingDialog({ id }: { id: string }) {
  const app = useApp();
  return (
    <Modal title={TITLES[id] ?? id} onClose={app.closeDialog} width={420}>
      <div />
    </Modal>
  );
}
