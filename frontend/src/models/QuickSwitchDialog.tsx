import { useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { hasKey } from '../lib/providers';
import { providersApi } from './providersApi';
import './models.css';

export function QuickSwitchDialog() {
  const app = useApp();
  const [choice, setChoice] = useState<Record<string, string>>(() =>
    Object.fromEntries(app.tools.map((t) => [t.id, t.active_provider_id ?? ''])),
  );
  const [busy, setBusy] = useState<string | null>(null);
  const tools = app.tools.filter((t) => app.installed.includes(t.id));

  async function switchTool(toolId: string, toolName: string) {
    const p = app.providers.find((x) => x.id === choice[toolId]);
    if (!p) return;
    if (!hasKey(p)) {
      app.toast(`❌ ${p.name} 尚未配置 API Key`);
      return;
    }
    setBusy(toolId);
    try {
      await providersApi.activateProviderForTool(toolId, p.id);
      app.toast(`✅ ${toolName} → ${p.name}`);
    } catch (e) {
      app.toast(`❌ 切换失败: ${errorText(e)}`);
    } finally {
      try {
        await app.refreshAll();
      } catch (e) {
        console.error('[quick-switch] refresh failed:', errorText(e));
      }
      setBusy(null);
    }
  }

  return (
    <Modal title="🔄 一键切换" onClose={app.closeDialog} width={560}>
      {tools.length === 0 ? (
        <p className="empty">没有已安装的工具</p>
      ) : (
        <div className="qs-list">
          {tools.map((t) => {
            const current = app.providers.find((p) => p.id === t.active_provider_id);
            return (
              <div key={t.id} className="qs-row card" data-tool={t.id}>
                <div className="qs-info">
                  <span className="qs-name">{t.name}</span>
                  <span className="muted">当前: {current ? current.name : '未配置'}</span>
                </div>
                <select
                  className="input"
                  aria-label={`${t.name} 供应商`}
                  value={choice[t.id] ?? ''}
                  onChange={(e) => setChoice((c) => ({ ...c, [t.id]: e.target.value }))}
                >
                  <option value="">-- 选择供应商 --</option>
                  {app.providers.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name} {hasKey(p) ? '✓' : '✗'}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  className="btn btn-primary btn-sm"
                  disabled={!choice[t.id] || busy !== null}
                  onClick={() => switchTool(t.id, t.name)}
                >
                  切换
                </button>
              </div>
            );
          })}
        </div>
      )}
    </Modal>
  );
}
