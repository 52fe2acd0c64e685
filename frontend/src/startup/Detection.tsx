import { useEffect, useRef, useState } from 'react';
import { agentsApi } from '../agents/agentsApi';
import { errorText, shell } from '../bridge';
import { alertText } from '../components/alert';
import { DOWNLOAD_PAGES, NPM_PACKAGES, OFFERED_TOOLS, displayName } from '../lib/tools';
import { startupApi, type DetectedTool } from './startupApi';
import './startup.css';

export const REVEAL_MS = 300;

interface Props {
  /** Becomes true once the agreement is accepted; detection starts then. */
  running: boolean;
  onFinished: (list: DetectedTool[]) => void;
  onNext: () => void;
  toast: (text: string, ms?: number) => void;
}

export function openDownloadPage(url: string): void {
  shell.open(url).catch(() => {
    window.open(url, '_blank', 'noopener');
  });
}

export function Detection({ running, onFinished, onNext, toast }: Props) {
  const [list, setList] = useState<DetectedTool[]>([]);
  const [shown, setShown] = useState(0);
  const [done, setDone] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const started = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  const scroller = useRef<HTMLDivElement>(null);

  // Keep the entry being revealed in sight.
  useEffect(() => {
    const el = scroller.current;
    if (el && !done) el.scrollTop = el.scrollHeight;
  }, [shown, done]);

  useEffect(() => () => window.clearInterval(timer.current), []);

  useEffect(() => {
    if (!running || started.current) return;
    started.current = true;
    setList([]);
    setShown(0);
    startupApi
      .detectToolsDetail()
      .catch((e) => {
        toast(`❌ 检测失败: ${errorText(e)}`);
        return [] as DetectedTool[];
      })
      .then((result) => {
        setList(result);
        if (result.length === 0) {
          finish(result);
          return;
        }
        let n = 0;
        timer.current = window.setInterval(() => {
          n += 1;
          setShown(n);
          if (n >= result.length) {
            window.clearInterval(timer.current);
            finish(result);
          }
        }, REVEAL_MS);
      });
    // One detection per start, when it is first asked to run (the started
    // guard holds it to that); a later `finish` or `toast` changes nothing here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running]);

  function adopt(result: DetectedTool[]) {
    onFinished(result);
    startupApi.saveDetectionCache(result.map((d) => [d.tool_id, d.installed])).catch((e) => {
      console.error('[detect] save_detection_cache failed:', errorText(e));
    });
  }

  function finish(result: DetectedTool[]) {
    adopt(result);
    setDone(true);
  }

  async function install(pkg: string, viaToast: boolean) {
    setBusy(pkg);
    try {
      await agentsApi.installNpmPackage(pkg);
      if (viaToast) toast('✅ 安装成功');
      const again = await startupApi.detectToolsDetail();
      // The fresh list replaces the one still being revealed.
      window.clearInterval(timer.current);
      setDone(true);
      setList(again);
      setShown(again.length);
      adopt(again);
    } catch (e) {
      if (viaToast) toast(`❌ 安装失败: ${errorText(e)}`);
      else alertText(`安装失败: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  }

  const total = list.length;
  const current = shown > 0 ? list[shown - 1] : undefined;
  const missingOffered = OFFERED_TOOLS.filter((id) => !list.some((d) => d.tool_id === id));

  return (
    <div className="detect">
      <div className="detect-card">
        <h2 className="detect-title">{done ? '✅ 环境检测完成' : '🔍 正在检测工具安装状态'}</h2>
        {!done && total > 0 && (
          <p className="muted" data-testid="detect-status">
            {shown}/{total} - 正在检测 {displayName(current?.tool_id ?? list[0].tool_id, current?.tool_name)}...
          </p>
        )}
        <div className="bar">
          <div className="bar-fill" style={{ width: total ? `${(shown / total) * 100}%` : done ? '100%' : '0%' }} />
        </div>
        <div className="detect-scroll" ref={scroller}>
          <ul className="detect-list">
            {list.slice(0, shown).map((d) => (
              <li key={d.tool_id} className="detect-item" data-testid="detect-item">
                <span className="detect-name">{displayName(d.tool_id, d.tool_name)}</span>
                {d.installed ? (
                  <span className="ok-text">✅ 已安装</span>
                ) : DOWNLOAD_PAGES[d.tool_id] ? (
                  <button
                    type="button"
                    className="btn btn-sm"
                    onClick={() => openDownloadPage(DOWNLOAD_PAGES[d.tool_id])}
                  >
                    下载安装
                  </button>
                ) : NPM_PACKAGES[d.tool_id] ? (
                  <button
                    type="button"
                    className="btn btn-sm btn-primary"
                    disabled={busy !== null}
                    onClick={() => install(NPM_PACKAGES[d.tool_id], false)}
                  >
                    {busy === NPM_PACKAGES[d.tool_id] ? '安装中...' : '一键安装'}
                  </button>
                ) : (
                  <span className="muted">未安装</span>
                )}
              </li>
            ))}
          </ul>
          {done && missingOffered.length > 0 && (
            <div className="detect-missing">
              <p>以下工具未检测到，已为您准备安装方式：</p>
              <ul className="detect-list">
                {missingOffered.map((id) => (
                  <li key={id} className="detect-item">
                    <span className="detect-name">{displayName(id)}</span>
                    {DOWNLOAD_PAGES[id] ? (
                      <button type="button" className="btn btn-sm" onClick={() => openDownloadPage(DOWNLOAD_PAGES[id])}>
                        下载安装
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="btn btn-sm btn-primary"
                        disabled={busy !== null}
                        onClick={() => install(NPM_PACKAGES[id], true)}
                      >
                        一键安装
                      </button>
                    )}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
        {done && (
          <button type="button" className="btn btn-primary btn-lg" onClick={onNext}>
            下一步
          </button>
        )}
      </div>
    </div>
  );
}
