import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { McpDiscover } from './McpDiscover';
import { McpForm } from './McpForm';
import { mcpApi, type McpServer } from './mcpApi';
import { commandLine, emptyForm, fieldsOf, formOf, formOfRepo, type FormState } from './mcpForm';
import { MCP_PRESETS, presetFields } from './presets';
import './mcp.css';

type Tab = 'servers' | 'presets' | 'discover';

export function McpDialog() {
  const app = useApp();
  const [servers, setServers] = useState<McpServer[]>([]);
  const [tab, setTab] = useState<Tab>('servers');
  const [status, setStatus] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [form, setForm] = useState<FormState | null>(null);

  const reload = useCallback(async () => {
    try {
      setServers(await mcpApi.getMcpServers());
    } catch (e) {
      setStatus(`❌ 读取服务器列表失败: ${errorText(e)}`);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  // One command at a time; its answer, or its error, is what the status box shows.
  async function run(key: string, op: () => Promise<string>) {
    setBusy(key);
    try {
      setStatus(await op());
    } catch (e) {
      setStatus(errorText(e));
    } finally {
      setBusy(null);
    }
    await reload();
  }

  async function save() {
    if (!form) return;
    const r = fieldsOf(form);
    if ('error' in r) {
      setStatus(r.error);
      return;
    }
    const editing = form.editing;
    setBusy('form');
    try {
      if (editing) await mcpApi.updateMcpServer(r.fields, editing.enabled);
      else await mcpApi.addMcpServer(r.fields);
      setStatus(`✅ 已保存 ${r.fields.name}`);
      setForm(null);
      setTab('servers');
    } catch (e) {
      // The form stays open with what was typed.
      setStatus(errorText(e));
    } finally {
      setBusy(null);
    }
    await reload();
  }

  function openForm(f: FormState) {
    setForm(f);
    setTab('servers');
  }

  const anyBusy = busy !== null;

  return (
    <Modal title="🔌 MCP 管理" onClose={app.closeDialog} width={900} className="mcp-modal">
      <div className="mcp">
        <div className="mcp-toolbar">
          <div className="tabs-inline mcp-tabs" role="tablist">
            {(
              [
                ['servers', `📋 我的服务器 (${servers.length})`],
                ['presets', '📦 预设模板'],
                ['discover', '🔍 在线发现'],
              ] as [Tab, string][]
            ).map(([id, label]) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                className={`chip ${tab === id ? 'mcp-tab-active' : ''}`}
                onClick={() => setTab(id)}
              >
                {label}
              </button>
            ))}
          </div>
          <div className="mcp-bulk">
            <button
              type="button"
              className="btn btn-sm"
              disabled={anyBusy}
              onClick={() => run('all', mcpApi.startAllMcp)}
            >
              ▶ 全部启动
            </button>
            <button
              type="button"
              className="btn btn-sm"
              disabled={anyBusy}
              onClick={() => run('all', mcpApi.stopAllMcp)}
            >
              ⏹ 全部停止
            </button>
            <button type="button" className="btn btn-sm btn-primary" onClick={() => openForm(emptyForm())}>
              + 手动添加
            </button>
          </div>
        </div>

        {status && (
          <pre className="mcp-status" role="log" aria-label="状态">
            {status}
          </pre>
        )}

        {tab === 'servers' && (
          <>
            {form && (
              <McpForm
                form={form}
                busy={busy === 'form'}
                onChange={setForm}
                onSave={save}
                onCancel={() => setForm(null)}
              />
            )}
            {servers.length === 0 ? (
              <p className="muted">暂无服务器，可从预设模板添加</p>
            ) : (
              <ul className="mcp-list">
                {servers.map((s) => (
                  <li key={s.id} className="mcp-row card" data-server={s.id}>
                    <div className="mcp-row-info">
                      <span className="mcp-name">{s.name}</span>
                      <span className="tag">{s.transport}</span>
                      {s.running && <span className="mcp-running">●运行中</span>}
                      <code className="mono mcp-cmd">{commandLine(s)}</code>
                    </div>
                    <div className="mcp-row-actions">
                      {s.transport === 'stdio' &&
                        (s.running ? (
                          <button
                            type="button"
                            className="btn btn-sm"
                            disabled={anyBusy}
                            onClick={() => run(s.id, () => mcpApi.stopMcpServer(s.id))}
                          >
                            ⏹ 停止
                          </button>
                        ) : (
                          <button
                            type="button"
                            className="btn btn-sm"
                            disabled={anyBusy}
                            onClick={() => run(s.id, () => mcpApi.startMcpServer(s.id))}
                          >
                            ▶ 启动
                          </button>
                        ))}
                      <button type="button" className="btn btn-sm" onClick={() => openForm(formOf(s))}>
                        编辑
                      </button>
                      <button
                        type="button"
                        className="btn btn-sm"
                        disabled={anyBusy}
                        onClick={() =>
                          run(s.id, async () => {
                            await mcpApi.deleteMcpServer(s.id);
                            return `已删除 ${s.name}`;
                          })
                        }
                      >
                        删除
                      </button>
                    </div>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}

        {tab === 'presets' && (
          <div className="mcp-presets">
            {MCP_PRESETS.map((p) => (
              <div key={p.id} className="mcp-preset card" data-preset={p.id}>
                <div className="mcp-preset-head">
                  <span className="mcp-name">{p.name}</span>
                  <span className="tag">{p.category}</span>
                </div>
                <p className="muted mcp-desc">{p.description}</p>
                <code className="mono mcp-cmd">npx {p.args.join(' ')}</code>
                {p.env && <span className="muted mcp-env">环境变量: {Object.keys(p.env).join(', ')}</span>}
                <button
                  type="button"
                  className="btn btn-sm"
                  disabled={anyBusy}
                  onClick={() =>
                    run(`preset:${p.id}`, async () => {
                      await mcpApi.addMcpServer(presetFields(p));
                      return `✅ 已添加 ${p.name}`;
                    })
                  }
                >
                  + 添加到服务器列表
                </button>
              </div>
            ))}
          </div>
        )}

        {tab === 'discover' && <McpDiscover onPick={(r) => openForm(formOfRepo(r))} />}
      </div>
    </Modal>
  );
}
