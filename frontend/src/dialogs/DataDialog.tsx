import { useState } from 'react';
import { dialog, errorText, fs } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { baseName, exportFileName } from '../lib/format';
import { dataApi } from './dataApi';
import './maintenance.css';

const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];

/** The whole configuration to a file and back. */
export function DataDialog() {
  const app = useApp();
  const [busy, setBusy] = useState<'export' | 'import' | null>(null);

  async function exportData() {
    setBusy('export');
    try {
      const text = await dataApi.exportAllConfigs();
      const path = await dialog.save({ title: '导出数据', defaultPath: exportFileName(), filters: JSON_FILTER });
      if (!path) return;
      await fs.writeTextFile(path, text);
      app.toast('✅ 导出成功');
    } catch (e) {
      app.toast(`❌ 导出失败: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  }

  async function importData() {
    setBusy('import');
    try {
      const chosen = await dialog.open({ title: '导入数据', multiple: false, filters: JSON_FILTER });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      app.toast(`调试: 开始导入 ${baseName(path)}`);
      const text = await fs.readTextFile(path);
      const data: unknown = JSON.parse(text);
      app.toast('调试: JSON 解析成功, 开始调用后端...');
      const answer = await dataApi.importAllConfigs(data);
      app.toast(answer && typeof answer.message === 'string' ? answer.message : '✅ 导入成功');
      await app.refreshAll().catch((e) => console.error('[data] refresh failed:', errorText(e)));
    } catch (e) {
      app.toast(`❌ 导入失败: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  }

  return (
    <Modal title="📥 数据管理" onClose={app.closeDialog} width={460}>
      <div className="mt-section">
        <div className="mt-row">
          <div>
            <div className="mt-name">1. 导出数据</div>
            <div className="muted mt-desc">供应商、密钥、工具配置与 MCP 服务保存为 JSON 文件</div>
          </div>
          <button type="button" className="btn btn-primary" disabled={busy !== null} onClick={() => void exportData()}>
            {busy === 'export' ? '导出中...' : '导出'}
          </button>
        </div>
        <div className="mt-row">
          <div>
            <div className="mt-name">2. 导入数据</div>
            <div className="muted mt-desc">从导出的 JSON 文件合并导入</div>
          </div>
          <button type="button" className="btn" disabled={busy !== null} onClick={() => void importData()}>
            {busy === 'import' ? '导入中...' : '导入'}
          </button>
        </div>
      </div>
    </Modal>
  );
}
