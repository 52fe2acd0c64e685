import { useState } from 'react';
import { errorText } from '../bridge';
import { Logo } from '../components/Logo';
import { ToolBadge } from '../components/ToolBadge';
import { useApp } from '../context';
import { displayName, installState } from '../lib/tools';
import { startupApi } from '../startup/startupApi';

export function Header() {
  const app = useApp();
  const [popup, setPopup] = useState(false);
  const [busy, setBusy] = useState(false);
  const state = installState(app.detection, app.activeTool);
  const toolName = app.tools.find((t) => t.id === app.activeTool)?.name ?? displayName(app.activeTool);

  async function redetect() {
    setBusy(true);
    try {
      await startupApi.clearDetectionCache();
      const list = await startupApi.detectToolsDetail();
      await startupApi.saveDetectionCache(list.map((d) => [d.tool_id, d.installed]));
      app.setDetection(list);
      setPopup(false);
      app.toast('✅ 已清除缓存并重新检测');
    } catch (e) {
      app.toast(`❌ 重新检测失败: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  }

  return (
    <header className="header">
      <div className="brand">
        <Logo size={30} />
        <span className="brand-title">Tarnwick CN</span>
      </div>
      <div className="tabs" role="tablist">
        {app.tools.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === app.activeTool}
            className={`tab ${t.id === app.activeTool ? 'active' : ''}`}
            title={t.name}
            data-tool={t.id}
            onClick={() => app.selectTool(t.id)}
          >
            <ToolBadge id={t.id} name={t.name} size={22} />
            <span className="tab-name">{t.name}</span>
          </button>
        ))}
      </div>
      <div className="status">
        {state === 'installed' && (
          <span className="status-pill" data-status="installed">
            <span className="dot dot-green" />
            已安装
          </span>
        )}
        {state === 'unknown' && (
          <span className="status-pill" data-status="unknown">
            <span className="dot dot-grey" />
            检测中...
          </span>
        )}
        {state === 'missing' && (
          <button
            type="button"
            className="status-pill clickable"
            data-status="missing"
            onClick={() => setPopup((v) => !v)}
          >
            <span className="dot dot-red" />
            未安装 - 点击查看原因
          </button>
        )}
        {popup && state === 'missing' && (
          <div className="popover" role="dialog">
            <h3>⚠ {toolName} 未检测到</h3>
            <ol className="causes">
              <li>尚未安装该工具</li>
              <li>检测缓存已过期（安装后尚未重新检测）</li>
              <li>工具已安装，但其所在目录不在 PATH 环境变量中</li>
            </ol>
            <div className="popover-actions">
              <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={redetect}>
                清除缓存并重新检测
              </button>
              <button
                type="button"
                className="btn btn-sm"
                onClick={() => {
                  setPopup(false);
                  app.setView('terminal-manager');
                }}
              >
                终端管理启动
              </button>
              <button
                type="button"
                className="btn btn-sm"
                onClick={() => {
                  setPopup(false);
                  app.openDialog('install-tools');
                }}
              >
                一键安装
              </button>
            </div>
          </div>
        )}
      </div>
    </header>
  );
}
