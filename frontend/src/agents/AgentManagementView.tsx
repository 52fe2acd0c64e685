import { useEffect, useRef, useState } from 'react';
import { agentsApi, type ConflictReport } from './agentsApi';
import { errorText } from '../bridge';
import { ToolBadge } from '../components/ToolBadge';
import { useApp } from '../context';
import { startupApi } from '../startup/startupApi';
import { AGENT_TOOLS, type ViewTool as AgentTool } from '../lib/toolTable';
import { LOADING, latestVersionText, localVersionText, versionState, type VersionInfo } from './versions';
import './agents.css';

export const ROUTE_LINE =
  '1. Claude Code → 2. Codex → 3. Gemini CLI → 4. OpenCode → 5. DeepSeek CLI → 6. OpenClaw → 7. Hermes Agent';

type Diagnosis = { loading: true } | { report: ConflictReport } | { error: string };

function DiagnosisPanel({ d }: { d: Diagnosis }) {
  if ('loading' in d) return <div className="ag-diag muted">诊断中...</div>;
  if ('error' in d) return <div className="ag-diag err-text">❌ 诊断失败: {d.error}</div>;
  const r = d.report;
  return (
    <div className="ag-diag">
      {r.has_conflict ? (
        <>
          <div className="warn-text">⚠️ 发现冲突：</div>
          <ul className="ag-diag-items">
            {r.items.map((it, i) => (
              <li key={i} className="mono">
                {it.source} → {it.path} ({it.version})
              </li>
            ))}
          </ul>
        </>
      ) : (
        <div className="ok-text">✅ 无冲突</div>
      )}
      {r.default_path && (
        <div>
          默认：<span className="mono">{r.default_path}</span>
        </div>
      )}
    </div>
  );
}

/** Versions, conflicts and npm installation of every managed tool. */
export function AgentManagementView() {
  const app = useApp();
  const [installed, setInstalled] = useState<Set<string>>(new Set());
  const [versions, setVersions] = useState<Record<string, VersionInfo>>({});
  const [diag, setDiag] = useState<Record<string, Diagnosis | undefined>>({});
  const [busy, setBusy] = useState<Record<string, string | undefined>>({});
  const [bulk, setBulk] = useState<string | null>(null);
  const [showRoute, setShowRoute] = useState(false);
  const mounted = useRef(true);
  // A reload that started later wins over one still running.
  const loadRound = useRef(0);

  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
    };
    // Loaded once when the view opens; later reloads are the user's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const put = (id: string, v: VersionInfo) => mounted.current && setVersions((old) => ({ ...old, [id]: v }));
  const setBusyFor = (id: string, what?: string) => mounted.current && setBusy((old) => ({ ...old, [id]: what }));

  async function checkVersions(t: AgentTool, isInstalled: boolean, round?: number): Promise<void> {
    const current = () => round === undefined || round === loadRound.current;
    put(t.id, LOADING);
    let v: VersionInfo;
    try {
      const [local, latest, canUpgrade] = await agentsApi.checkToolUpgrade(t.id);
      v = { loading: false, local: local ?? '', latest: latest ?? '', canUpgrade: !!canUpgrade };
    } catch (e) {
      console.error(`[agents] check_tool_upgrade ${t.id} failed:`, errorText(e));
      const [local, latest] = await Promise.all([
        isInstalled ? agentsApi.getToolLocalVersion(t.id).catch(() => '') : Promise.resolve(''),
        agentsApi.getToolNpmVersion(t.id).catch(() => ''),
      ]);
      v = { loading: false, local, latest, canUpgrade: false };
    }
    if (current()) put(t.id, v);
  }

  async function load(): Promise<void> {
    const round = ++loadRound.current;
    setVersions(Object.fromEntries(AGENT_TOOLS.map((t) => [t.id, LOADING])));
    let ids = new Set<string>();
    try {
      const list = await startupApi.detectToolsDetail();
      ids = new Set(list.filter((d) => d.installed).map((d) => d.tool_id));
      if (mounted.current) app.setDetection(list);
    } catch (e) {
      app.toast(`❌ 检测失败: ${errorText(e)}`);
    }
    if (!mounted.current || round !== loadRound.current) return;
    setInstalled(ids);
    await Promise.all(AGENT_TOOLS.map((t) => checkVersions(t, ids.has(t.id), round)));
  }

  async function diagnose(t: AgentTool): Promise<void> {
    setDiag((old) => ({ ...old, [t.id]: { loading: true } }));
    let d: Diagnosis;
    try {
      d = { report: await agentsApi.diagnoseToolConflicts(t.id) };
    } catch (e) {
      d = { error: errorText(e) };
    }
    if (mounted.current) setDiag((old) => ({ ...old, [t.id]: d }));
  }

  function toggleDiagnosis(t: AgentTool) {
    if (diag[t.id] && !('loading' in diag[t.id]!)) {
      setDiag((old) => ({ ...old, [t.id]: undefined }));
      return;
    }
    void diagnose(t);
  }

  async function install(t: AgentTool) {
    if (!t.npmPackage) {
      app.toast(`❌ ${t.name} 不支持自动安装，请手动安装`);
      return;
    }
    setBusyFor(t.id, '安装中...');
    try {
      await agentsApi.installNpmTool(t.id, t.npmPackage);
      app.toast(`✅ ${t.name} 安装成功！请刷新页面使命令生效`);
    } catch (e) {
      app.toast(`❌ ${t.name} 安装失败: ${errorText(e)}`);
    } finally {
      setBusyFor(t.id);
    }
  }

  async function upgrade(t: AgentTool): Promise<void> {
    setBusyFor(t.id, '升级中...');
    try {
      const text = await agentsApi.upgradeNpmTool(t.id);
      app.toast(`${t.name}: ${text}`);
    } catch (e) {
      app.toast(`❌ ${t.name}: ${errorText(e)}`);
    } finally {
      setBusyFor(t.id);
    }
    await checkVersions(t, installed.has(t.id));
  }

  async function uninstall(t: AgentTool) {
    if (!window.confirm(`确定要卸载 ${t.name} 吗？`)) return;
    setBusyFor(t.id, '卸载中...');
    try {
      const text = await agentsApi.uninstallNpmTool(t.id);
      app.toast(`${t.name}: ${text}`);
    } catch (e) {
      app.toast(`❌ ${t.name}: ${errorText(e)}`);
    } finally {
      setBusyFor(t.id);
    }
    await load();
  }

  async function diagnoseAll() {
    setBulk('diagnose');
    await Promise.all(AGENT_TOOLS.filter((t) => installed.has(t.id)).map((t) => diagnose(t)));
    if (mounted.current) setBulk(null);
  }

  const upgradable = AGENT_TOOLS.filter((t) => versions[t.id]?.canUpgrade);

  async function upgradeAll() {
    setBulk('upgrade');
    // One npm at a time: parallel global installs fight over the same folder.
    for (const t of upgradable) {
      if (!mounted.current) break;
      await upgrade(t);
    }
    if (mounted.current) setBulk(null);
  }

  const anyBusy = bulk !== null || Object.values(busy).some(Boolean);

  return (
    <section className="view view-agents">
      <div className="view-head">
        <h2 className="view-title">Agent 管理</h2>
      </div>
      <div className="ag-actions">
        <button type="button" className="btn btn-sm" disabled={anyBusy} onClick={() => void load()}>
          ↻ 刷新
        </button>
        <button type="button" className="btn btn-sm" disabled={anyBusy} onClick={() => void load()}>
          🔎 一键检测
        </button>
        <button type="button" className="btn btn-sm" disabled={anyBusy} onClick={() => void diagnoseAll()}>
          {bulk === 'diagnose' ? '诊断中...' : '🔍 诊断全部'}
        </button>
        <button
          type="button"
          className="btn btn-sm"
          disabled={anyBusy || upgradable.length === 0}
          onClick={() => void upgradeAll()}
        >
          {bulk === 'upgrade' ? '升级中...' : `🔄 全部升级 (${upgradable.length})`}
        </button>
        <button type="button" className="btn btn-sm" aria-pressed={showRoute} onClick={() => setShowRoute((s) => !s)}>
          🛣 路由
        </button>
      </div>
      {showRoute && <div className="card ag-route">{ROUTE_LINE}</div>}
      <div className="ag-grid">
        {AGENT_TOOLS.map((t) => {
          const isInstalled = installed.has(t.id);
          const v = versions[t.id] ?? LOADING;
          const [kind, stateText] = versionState(v, isInstalled);
          const working = busy[t.id];
          return (
            <div key={t.id} className="card ag-card" data-tool={t.id}>
              <div className="ag-head">
                <ToolBadge id={t.id} name={t.name} size={32} />
                <div className="ag-title">
                  <div className="ag-name">{t.name}</div>
                  <div className="mono muted ag-cmd">{t.command}</div>
                </div>
                <span className={isInstalled ? 'ok-text' : 'muted'}>{isInstalled ? '✓ 已安装' : '未安装'}</span>
              </div>
              <dl className="ag-versions">
                <dt>本地版本</dt>
                <dd data-field="local">{localVersionText(v, isInstalled)}</dd>
                <dt>最新版本</dt>
                <dd data-field="latest">{latestVersionText(v)}</dd>
                <dt>状态</dt>
                <dd data-field="state" className={`ag-state ag-state-${kind}`}>
                  {stateText}
                </dd>
              </dl>
              <div className="ag-buttons">
                <button type="button" className="btn btn-sm" onClick={() => toggleDiagnosis(t)}>
                  🔍 诊断
                </button>
                {!isInstalled && (
                  <button
                    type="button"
                    className="btn btn-sm btn-primary"
                    disabled={!!working}
                    onClick={() => void install(t)}
                  >
                    {working ?? '📥 安装'}
                  </button>
                )}
                {v.canUpgrade && (
                  <button
                    type="button"
                    className="btn btn-sm btn-primary"
                    disabled={anyBusy}
                    onClick={() => void upgrade(t)}
                  >
                    {working === '升级中...' ? working : '🔄 升级'}
                  </button>
                )}
                {isInstalled && (
                  <button type="button" className="btn btn-sm" disabled={!!working} onClick={() => void uninstall(t)}>
                    {working === '卸载中...' ? working : '🗑️ 卸载'}
                  </button>
                )}
              </div>
              {diag[t.id] && <DiagnosisPanel d={diag[t.id]!} />}
            </div>
          );
        })}
      </div>
    </section>
  );
}
