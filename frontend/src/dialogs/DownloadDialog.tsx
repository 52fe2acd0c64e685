import { useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { copyText } from '../lib/clipboard';
import { openDownloadPage } from '../startup/Detection';
import { INSTALL_TOOLS, installEntry } from './envItems';
import './maintenance.css';

/** How to install one tool by hand: its npm command to copy and its page. */
export function DownloadDialog({ toolId, onClose }: { toolId?: string; onClose: () => void }) {
  const [id, setId] = useState(() => installEntry(toolId).id);
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  const entry = installEntry(id);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  async function copy() {
    try {
      await copyText(entry.command);
    } catch (e) {
      console.error('[download] copy failed:', errorText(e));
      return;
    }
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), 2000);
  }

  return (
    <Modal
      title={`📥 下载安装 - ${entry.name}`}
      onClose={onClose}
      width={500}
      footer={
        <button type="button" className="btn" onClick={onClose}>
          关闭
        </button>
      }
    >
      <p className="muted">{entry.description}</p>
      <div className="mt-section">
        <div className="field-label">📌 推荐安装方式(npm)</div>
        <div className="input-row">
          <code className="mono mt-command">{entry.command}</code>
          <button type="button" className="btn btn-sm" onClick={() => void copy()}>
            {copied ? '✅ 已复制' : '复制'}
          </button>
        </div>
      </div>
      <p>
        <button type="button" className="link-btn" onClick={() => openDownloadPage(entry.page)}>
          🔗 {entry.page}
        </button>
      </p>
      <div className="mt-others">
        {INSTALL_TOOLS.filter((t) => t.id !== entry.id).map((t) => (
          <button key={t.id} type="button" className="chip" onClick={() => setId(t.id)}>
            {t.name}
          </button>
        ))}
      </div>
    </Modal>
  );
}

/** The dialog on its own, as the providers view opens it for a missing tool. */
export function DownloadDialogRoute({ toolId }: { toolId?: string }) {
  const app = useApp();
  return <DownloadDialog toolId={toolId} onClose={app.closeDialog} />;
}
