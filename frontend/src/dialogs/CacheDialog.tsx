import { useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { formatBytes } from '../lib/format';
import { cacheApi } from './cacheApi';
import './maintenance.css';

export function CacheDialog() {
  const app = useApp();
  const [busy, setBusy] = useState<'clear' | 'cleanup' | null>(null);
  const [status, setStatus] = useState<string | null>(null);

  function report(text: string) {
    setStatus(text);
    app.toast(text);
  }

  async function clearCache() {
    if (!window.confirm('确定要清除所有缓存数据吗？操作不可逆。')) return;
    setBusy('clear');
    try {
      await cacheApi.clearAllCache();
      report('✅ 缓存已清除');
      await app.refreshAll().catch((e) => console.error('[cache] refresh failed:', errorText(e)));
    } catch (e) {
      report(`❌ 清除失败: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  }

  async function cleanup() {
    if (!window.confirm('将清理 VAzor session 缓存中的残留文件和旧 checkpoint。确定继续？')) return;
    setBusy('cleanup');
    try {
      const r = await cacheApi.cleanupSessionsCache();
      report(`✅ 清理完成：删了 ${r.deleted_files} 个文件，释放 ${formatBytes(r.freed_bytes)}`);
    } catch (e) {
      report(`❌ 清理失败: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  }

  return (
    <Modal title="🧹 缓存清理" onClose={app.closeDialog} width={460}>
      <div className="mt-section">
        <div className="mt-row">
          <div>
            <div className="mt-name">检测缓存</div>
            <div className="muted mt-desc">清除后下次启动会重新检测已安装的工具</div>
          </div>
          <button type="button" className="btn" disabled={busy !== null} onClick={() => void clearCache()}>
            {busy === 'clear' ? '清除中...' : '🗑️ 清除缓存'}
          </button>
        </div>
        <div className="mt-row">
          <div>
            <div className="mt-name">会话存储</div>
            <div className="muted mt-desc">删除工具会话目录中的残留文件，只保留最新的 checkpoint</div>
          </div>
          <button type="button" className="btn" disabled={busy !== null} onClick={() => void cleanup()}>
            {busy === 'cleanup' ? '清理中...' : '🧹 清理存储空间'}
          </button>
        </div>
      </div>
      {status && (
        <p className="mt-status" role="note">
          {status}
        </p>
      )}
    </Modal>
  );
}
