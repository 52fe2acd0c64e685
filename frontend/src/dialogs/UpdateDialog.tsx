import { useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp, type DownloadProgress } from '../context';
import { useStore } from '../lib/store';
import { isNewer } from '../lib/version';
import { updateApi } from './updateApi';
import './maintenance.css';

const CHANGELOG: [string, string[]][] = [
  ['0.3.0', ['新增一键配置与一键切换', '模型列表支持按供应商批量拉取', '新增浅色主题']],
  ['0.2.0', ['新增技能调用记录浮窗', '新增 MCP 服务管理']],
  ['0.1.0', ['首个版本：工具检测、供应商切换与配置写入']],
];

function mb(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

export function progressText(d: DownloadProgress): string {
  if (d.status === 'installing') return '正在安装...';
  if (d.status === 'restarting') return '即将重启...';
  return '正在下载...';
}

export function UpdateDialog({ autoCheck }: { autoCheck?: boolean }) {
  const app = useApp();
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const closeTimer = useRef<number | undefined>(undefined);
  const lastStatus = useRef<string | undefined>(undefined);
  const u = app.update;
  const d = useStore(app.download);
  lastStatus.current = d?.status;

  useEffect(() => () => window.clearTimeout(closeTimer.current), []);

  async function check() {
    setChecking(true);
    try {
      const current = await updateApi.getAppVersion();
      const latest = await updateApi.checkLatestVersion();
      app.setUpdate({
        current,
        latest: latest.version ?? '',
        downloadUrl: latest.download_url ?? '',
        hasUpdate: isNewer(latest.version ?? '', current),
      });
    } catch (e) {
      app.toast(`版本检测失败:${errorText(e)}`);
    } finally {
      setChecked(true);
      setChecking(false);
    }
  }

  useEffect(() => {
    if (autoCheck) void check();
    // Checked once, when the dialog opens asking for it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function startDownload() {
    setDownloading(true);
    app.download.set(null);
    try {
      const reply = await updateApi.downloadAndInstall(u.downloadUrl);
      // The installer may be blocked: the user has to start it by hand, so the path stays visible.
      const manual = reply.includes('请手动运行') || lastStatus.current === 'manual_required';
      if (!manual) closeTimer.current = window.setTimeout(() => app.closeDialog(), 2000);
    } catch (e) {
      app.toast(`下载失败:${errorText(e)}`);
      closeTimer.current = window.setTimeout(() => app.closeDialog(), 5000);
    } finally {
      setDownloading(false);
    }
  }

  const showProgress = d !== null && (downloading || d.status === 'manual_required' || d.error);
  const hasProgressBar =
    d !== null && typeof d.progress === 'number' && d.progress >= 0 && d.status !== 'manual_required';

  return (
    <Modal title="🔄 版本更新" onClose={app.closeDialog} width={480}>
      {checking ? (
        <p className="muted">正在检测版本...</p>
      ) : checked || u.current ? (
        <div className="versions">
          <p>
            当前版本: <span className="mono">{u.current || app.appVersion}</span>
          </p>
          <p>
            最新版本: <span className="mono">{u.latest ? u.latest : '检测失败'}</span>
          </p>
          {u.latest && !u.hasUpdate && <p className="ok-text">✅ 已是最新版本</p>}
        </div>
      ) : null}

      {showProgress && d && (
        <div className="download">
          {d.status === 'manual_required' ? (
            <p className="warn-text" data-testid="manual-message">
              {d.message}
            </p>
          ) : (
            <p>{progressText(d)}</p>
          )}
          {hasProgressBar && (
            <div className="bar" role="progressbar" aria-valuenow={d.progress}>
              <div className="bar-fill" style={{ width: `${Math.min(100, d.progress ?? 0)}%` }} />
            </div>
          )}
          {!!d.total && d.total > 0 && (
            <p className="muted mono">
              {mb(d.downloaded ?? 0)} MB / {mb(d.total)} MB
            </p>
          )}
          {d.error && <p className="err-text">{d.error}</p>}
        </div>
      )}

      <div className="update-actions">
        <button type="button" className="btn" disabled={checking || downloading} onClick={check}>
          检测更新
        </button>
        {u.hasUpdate && !downloading && d?.status !== 'manual_required' && (
          <button type="button" className="btn btn-primary" onClick={startDownload}>
            下载更新
          </button>
        )}
      </div>

      <div className="changelog">
        <h4>更新日志</h4>
        {CHANGELOG.map(([v, items]) => (
          <div key={v} className="changelog-entry">
            <span className="mono">v{v}</span>
            <ul>
              {items.map((i) => (
                <li key={i}>{i}</li>
              ))}
            </ul>
          </div>
        ))}
      </div>
    </Modal>
  );
}
