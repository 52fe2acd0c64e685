import { useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { ToolBadge } from '../components/ToolBadge';
import { useApp } from '../context';
import { agentsApi } from '../agents/agentsApi';
import { openDownloadPage } from '../startup/Detection';
import { DownloadDialog } from './DownloadDialog';
import { ENV_ITEMS, INSTALL_TOOLS, type InstallEntry } from './envItems';
import './maintenance.css';

/** Which tools are on this machine, with removal and the way to install the rest. */
export function InstallToolsDialog() {
  const app = useApp();
  const [downloadFor, setDownloadFor] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  const isInstalled = (id: string) =>
    app.installed.includes(id) || app.detection.some((d) => d.tool_id === id && d.installed);

  async function uninstall(t: InstallEntry) {
    if (!window.confirm(`确定要卸载 ${t.name} 吗？`)) return;
    app.toast(`正在卸载 ${t.name}...`);
    setBusy(t.id);
    try {
      await agentsApi.uninstallNpmTool(t.id);
      app.toast(`✅ ${t.name} 已卸载`);
      await app.refreshAll().catch((e) => console.error('[install] refresh failed:', errorText(e)));
    } catch (e) {
      app.toast(`❌ 卸载失败: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  }

  return (
    <>
      <Modal title="📦 工具安装管理" onClose={app.closeDialog} width={620}>
        <div className="mt-grid">
          {INSTALL_TOOLS.map((t) => {
            const on = isInstalled(t.id);
            return (
              <div key={t.id} className="card mt-card" data-tool={t.id}>
                <div className="mt-card-head">
                  <ToolBadge id={t.id} name={t.name} size={28} />
                  <div className="mt-card-title">
                    <div className="mt-name">{t.name}</div>
                    <div className="muted mt-desc">{t.description}</div>
                  </div>
                </div>
                {on ? (
                  <div className="mt-card-foot">
                    <span className="ok-text">✓ 已安装</span>
                    <button
                      type="button"
                      className="btn btn-sm"
                      disabled={busy !== null}
                      onClick={() => void uninstall(t)}
                    >
                      {busy === t.id ? '卸载中...' : '卸载'}
                    </button>
                  </div>
                ) : (
                  <div className="mt-card-foot">
                    <span className="muted">未安装</span>
                    <button type="button" className="btn btn-sm btn-primary" onClick={() => setDownloadFor(t.id)}>
                      安装
                    </button>
                  </div>
                )}
              </div>
            );
          })}
        </div>
        <h3 className="mt-subtitle">环境</h3>
        <div className="mt-env">
          {ENV_ITEMS.map((e) => (
            <div key={e.id} className="mt-env-item" data-env={e.id}>
              <span>{e.name}</span>
              {isInstalled(`env-${e.id}`) ? (
                <span className="ok-text">✓ 已安装</span>
              ) : (
                <button type="button" className="btn btn-sm" onClick={() => openDownloadPage(e.page)}>
                  安装
                </button>
              )}
            </div>
          ))}
        </div>
      </Modal>
      {downloadFor && <DownloadDialog toolId={downloadFor} onClose={() => setDownloadFor(null)} />}
    </>
  );
}
