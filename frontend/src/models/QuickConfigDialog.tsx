import { useEffect, useState } from 'react';
import { errorText, shell } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { isChatUsable, isKeyLike, presetModelOptions, type ModelOption } from '../lib/models';
import { hasKey, signupUrl } from '../lib/providers';
import { KeyInput } from './KeyInput';
import { ModelPicker } from './ModelPicker';
import { ProviderLogo } from './ProviderLogo';
import { providersApi, type ModelInfo, type Provider } from './providersApi';
import './models.css';

interface FormEntry {
  api_key: string;
  base_url: string;
  model: string;
}

export function toOptions(models: ModelInfo[]): ModelOption[] {
  return models.map((m) => ({ id: m.id, name: m.name || m.id, function_calling: !!m.function_calling }));
}

/** An address the store may take: an http(s) URL with a host. */
export function isWebAddress(text: string): boolean {
  try {
    const u = new URL(text);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.host !== '';
  } catch {
    return false;
  }
}

export function QuickConfigDialog() {
  const app = useApp();
  const [form, setForm] = useState<Record<string, FormEntry>>(() =>
    Object.fromEntries(app.providers.map((p) => [p.id, { api_key: p.api_key ?? '', base_url: p.base_url, model: '' }])),
  );
  const [options, setOptions] = useState<Record<string, ModelOption[]>>(presetModelOptions);
  const [fetchingAll, setFetchingAll] = useState(false);
  const [loading, setLoading] = useState<Record<string, boolean>>({});
  const [saving, setSaving] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void Promise.all(
      app.providers.map(async (p) => {
        try {
          const m = await providersApi.getProviderDefaultModel(p.id);
          if (!live || !m) return;
          setForm((f) => (f[p.id] && !f[p.id].model ? { ...f, [p.id]: { ...f[p.id], model: m } } : f));
        } catch (e) {
          console.error('[quick-config] default model failed:', p.id, errorText(e));
        }
      }),
    );
    return () => {
      live = false;
    };
    // Defaults are read once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  function edit(id: string, patch: Partial<FormEntry>) {
    setForm((f) => ({ ...f, [id]: { ...(f[id] ?? { api_key: '', base_url: '', model: '' }), ...patch } }));
  }

  async function fetchAll() {
    setFetchingAll(true);
    try {
      const results = await providersApi.fetchAllProviderModels();
      let ok = 0;
      let failed = 0;
      const next: Record<string, ModelOption[]> = {};
      for (const r of results) {
        if (r.success && r.models && r.models.length > 0) {
          ok += 1;
          next[r.provider_id] = toOptions(r.models);
        } else {
          failed += 1;
        }
      }
      setOptions((o) => ({ ...o, ...next }));
      app.toast(`模型拉取完成：${ok} 个成功${failed > 0 ? `，${failed} 个失败` : ''}`);
    } catch (e) {
      app.toast(`拉取失败: ${errorText(e)}`);
    } finally {
      setFetchingAll(false);
    }
  }

  async function refresh(id: string) {
    setLoading((l) => ({ ...l, [id]: true }));
    try {
      const models = await providersApi.fetchProviderModels(id);
      setOptions((o) => ({ ...o, [id]: toOptions(models) }));
      app.toast(`获取到 ${models.length} 个模型`);
    } catch (e) {
      app.toast(`刷新失败: ${errorText(e)}`);
    } finally {
      setLoading((l) => ({ ...l, [id]: false }));
    }
  }

  async function save(p: Provider) {
    const { id, name } = p;
    const entry = form[id];
    const key = (entry?.api_key ?? '').trim();
    if (!key) {
      app.toast('API Key 不能为空');
      return;
    }
    const address = (entry?.base_url ?? p.base_url).trim();
    const moved = address !== p.base_url;
    if (moved && !isWebAddress(address)) {
      app.toast('❌ API 地址必须以 http:// 或 https:// 开头');
      return;
    }
    setSaving(id);
    try {
      // Only the address changes: the row keeps its place, and with it the
      // provider the gateway starts with.
      if (moved) await providersApi.setProviderBaseUrl(id, address);
      await providersApi.setProviderApiKey(id, key);
      const model = (entry?.model ?? '').trim();
      if (model) {
        if (isKeyLike(model)) {
          app.toast('❌ 模型名称看起来像 API Key，请先点「刷新」拉取真实模型列表');
          await reloadProviders();
          return;
        }
        if (!isChatUsable(model)) {
          app.toast('❌ 该模型不支持对话接口，请选择支持聊天的模型（如 doubao-seed-evolving）');
          await reloadProviders();
          return;
        }
        await providersApi.setProviderModel(id, model);
      }
      app.toast(`✅ ${name} 配置已保存`);
      await reloadProviders();
    } catch (e) {
      app.toast(`❌ 保存失败: ${errorText(e)}`);
    } finally {
      setSaving(null);
    }
  }

  // The key is already stored when a later check stops the save, so the cards must show it.
  async function reloadProviders() {
    try {
      app.setProviders(await providersApi.getProviders());
    } catch (e) {
      console.error('[quick-config] get_providers failed:', errorText(e));
    }
  }

  return (
    <Modal title="⚡ 一键配置" onClose={app.closeDialog} width={760} className="quick-config">
      <div className="qc-top">
        <button type="button" className="btn btn-primary" disabled={fetchingAll} onClick={fetchAll}>
          {fetchingAll ? '⏳ 拉取中...' : '🚀 一键拉取所有模型'}
        </button>
      </div>
      <div className="qc-list">
        {app.providers.map((p) => {
          const entry = form[p.id] ?? { api_key: '', base_url: p.base_url, model: '' };
          const signup = signupUrl(p);
          return (
            <section key={p.id} className="qc-item card" data-provider={p.id}>
              <div className="qc-head">
                <ProviderLogo provider={p} size={30} />
                <span className="p-name">{p.name}</span>
                {hasKey(p) && <span className="ok-text">✓ 已配置</span>}
                {signup && (
                  <button
                    type="button"
                    className="link-btn"
                    onClick={() => shell.open(signup).catch((e) => app.toast(errorText(e)))}
                  >
                    申请 API Key →
                  </button>
                )}
              </div>
              <div className="qc-fields">
                <label className="field">
                  <span className="field-label">API Key</span>
                  <KeyInput
                    providerId={p.id}
                    providerName={p.name}
                    value={entry.api_key}
                    onChange={(v) => edit(p.id, { api_key: v })}
                  />
                </label>
                <label className="field">
                  <span className="field-label">API 地址</span>
                  <input
                    className="input mono"
                    value={entry.base_url}
                    aria-label="API 地址"
                    spellCheck={false}
                    onChange={(e) => edit(p.id, { base_url: e.target.value })}
                  />
                </label>
                <div className="field">
                  <span className="field-label">模型名称</span>
                  <ModelPicker
                    value={entry.model}
                    options={options[p.id] ?? []}
                    loading={!!loading[p.id]}
                    onChange={(m) => edit(p.id, { model: m })}
                    onRefresh={() => refresh(p.id)}
                  />
                </div>
              </div>
              <div className="qc-actions">
                <button
                  type="button"
                  className="btn btn-primary btn-sm"
                  disabled={saving === p.id}
                  onClick={() => save(p)}
                >
                  保存配置
                </button>
              </div>
            </section>
          );
        })}
      </div>
    </Modal>
  );
}
