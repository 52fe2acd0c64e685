import { useState } from 'react';
import { errorText } from '../bridge';
import { useApp } from '../context';
import { hasKey, providerColor } from '../lib/providers';
import { displayName } from '../lib/tools';
import { KeyDialog } from './KeyDialog';
import { ProviderLogo } from './ProviderLogo';
import { providersApi, type Provider } from './providersApi';
import './models.css';

export function ProvidersView() {
  const app = useApp();
  const [switching, setSwitching] = useState(false);
  const [keyFor, setKeyFor] = useState<Provider | null>(null);

  const tool = app.tools.find((t) => t.id === app.activeTool);
  const toolName = tool?.name ?? displayName(app.activeTool);
  const entry = app.detection.find((d) => d.tool_id === app.activeTool);

  if (!entry) return <section className="view view-providers" />;
  if (!entry.installed) {
    return (
      <section className="view view-providers">
        <div className="not-installed card">
          <h2>{toolName} 未安装</h2>
          <p className="muted">
            配置目录: <span className="mono">{entry.config_dir}</span>
          </p>
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => app.openDialog('download', { toolId: app.activeTool })}
          >
            前往下载 →
          </button>
        </div>
      </section>
    );
  }

  const current = app.providers.find((p) => p.id === tool?.active_provider_id);

  /** Answers whether the tool now uses the provider. */
  async function switchTo(p: Provider, force = false): Promise<boolean> {
    if (!hasKey(p) && !force) {
      setKeyFor(p);
      return false;
    }
    setSwitching(true);
    let ok = false;
    try {
      await providersApi.activateProviderForTool(app.activeTool, p.id);
      ok = true;
    } catch (e) {
      app.toast(`❌ 切换失败: ${errorText(e)}`, 3000);
    } finally {
      // A failed write still leaves the store pointing at the new provider, so always re-read.
      try {
        await app.refreshAll();
      } catch (e) {
        console.error('[providers] refresh failed:', errorText(e));
      }
      setSwitching(false);
    }
    return ok;
  }

  async function saveKey(p: Provider, key: string) {
    try {
      await providersApi.setProviderApiKey(p.id, key);
    } catch (e) {
      app.toast(`❌ 保存失败: ${errorText(e)}`, 3000);
      return;
    }
    setKeyFor(null);
    if (await switchTo(p, true)) app.toast('✅ API Key 已保存,Provider 已切换', 2500);
  }

  async function remove(p: Provider) {
    if (!window.confirm(`确认删除 ${p.name}？`)) return;
    try {
      await providersApi.deleteProvider(p.id);
    } catch (e) {
      app.toast(`❌ 删除失败: ${errorText(e)}`, 3000);
    }
    try {
      await app.refreshAll();
    } catch (e) {
      console.error('[providers] refresh failed:', errorText(e));
    }
  }

  return (
    <section className="view view-providers">
      <div className="view-head">
        <h2 className="view-title">{toolName} - 切换供应商</h2>
        <span className="tag" data-testid="current-provider">
          {current ? current.name : '未配置'}
        </span>
      </div>
      <div className="provider-grid">
        {app.providers.map((p) => {
          const active = p.id === tool?.active_provider_id;
          return (
            <article
              key={p.id}
              className={`provider-card card ${active ? 'active' : ''}`}
              data-provider={p.id}
              style={{ borderTopColor: providerColor(p.id) }}
            >
              <div className="pc-head">
                <ProviderLogo provider={p} />
                <div className="pc-title">
                  <span className="p-name">{p.name}</span>
                  <span className="pc-url mono">{p.base_url}</span>
                </div>
              </div>
              <div className="pc-foot">
                <span className={hasKey(p) ? 'ok-text' : 'warn-text'}>{hasKey(p) ? '✓ 已配置' : '✗ 未配置'}</span>
                <div className="pc-actions">
                  <button
                    type="button"
                    className="icon-btn"
                    title="配置 API Key"
                    aria-label="🔑"
                    onClick={() => setKeyFor(p)}
                  >
                    🔑
                  </button>
                  {p.category !== 'domestic' && (
                    <button type="button" className="icon-btn" title="删除" aria-label="🗑" onClick={() => remove(p)}>
                      🗑
                    </button>
                  )}
                  {active ? (
                    <span className="badge-active">使用中</span>
                  ) : (
                    <button
                      type="button"
                      className="btn btn-sm btn-primary"
                      disabled={switching}
                      onClick={() => void switchTo(p)}
                    >
                      切换
                    </button>
                  )}
                </div>
              </div>
            </article>
          );
        })}
      </div>
      <p className="muted foot-note">💡 切换后配置自动写入 {toolName} 的配置文件。</p>
      {keyFor && <KeyDialog provider={keyFor} onSave={(k) => saveKey(keyFor, k)} onClose={() => setKeyFor(null)} />}
    </section>
  );
}
