import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { NO_REPLY_EMAIL } from '../../src/dialogs/FeedbackDialog';
import { exportFileName, formatBytes } from '../../src/lib/format';
import { flush, renderMain } from '../support/host';

const openRail = () => fireEvent.click(screen.getByRole('navigation'));

async function openFromMenu(label: string, over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const m = await renderMain(<App />, over);
  openRail();
  fireEvent.click(screen.getByText(label));
  await flush();
  return m;
}

describe('sizes and file names', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'],
    [1_073_741_824, '1.0 GB'],
    [5_905_580_032, '5.5 GB'],
  ])('%i bytes -> %s', (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });

  it('names the export by the UTC date', () => {
    // 23:30 on the 31st in UTC-… is still the 31st in UTC; 00:30 UTC is already the next day.
    expect(exportFileName(new Date(Date.UTC(2026, 11, 31, 23, 30)))).toBe('tarnwick-2026-12-31.json');
    expect(exportFileName(new Date(Date.UTC(2027, 0, 1, 0, 30)))).toBe('tarnwick-2027-01-01.json');
  });
});

describe('data dialog', () => {
  it('exports to the chosen file', async () => {
    vi.setSystemTime(new Date(Date.UTC(2026, 2, 5, 12)));
    const m = await openFromMenu('数据管理', { export_all_configs: () => '{\n  "version": "1.0"\n}' });
    vi.mocked(m.host.dialog.save).mockResolvedValue('/home/u/backup.json');
    fireEvent.click(screen.getByRole('button', { name: '导出' }));
    await flush();
    expect(m.host.dialog.save).toHaveBeenCalledWith(
      expect.objectContaining({ defaultPath: 'tarnwick-2026-03-05.json', filters: [{ name: 'JSON', extensions: ['json'] }] }),
    );
    expect(m.host.fs.writeTextFile).toHaveBeenCalledWith('/home/u/backup.json', '{\n  "version": "1.0"\n}');
    expect(screen.getByRole('status')).toHaveTextContent('✅ 导出成功');
  });

  it('writes nothing when the save dialog is cancelled, and reports a failed write', async () => {
    const m = await openFromMenu('数据管理', { export_all_configs: () => '{}' });
    fireEvent.click(screen.getByRole('button', { name: '导出' }));
    await flush();
    expect(m.host.fs.writeTextFile).not.toHaveBeenCalled();
    vi.mocked(m.host.dialog.save).mockResolvedValue('/root/x.json');
    vi.mocked(m.host.fs.writeTextFile).mockRejectedValue('path not allowed');
    fireEvent.click(screen.getByRole('button', { name: '导出' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('❌ 导出失败: path not allowed');
  });

  it('imports the parsed document with merge and refreshes', async () => {
    const m = await openFromMenu('数据管理', {
      import_all_configs: () => ({ ok: true, message: '导入完成: 2 个供应商' }),
    });
    vi.mocked(m.host.dialog.open).mockResolvedValue('/home/u/Downloads/tarnwick-2026-03-05.json');
    vi.mocked(m.host.fs.readTextFile).mockResolvedValue('{"version":"1.0","providers":[{"id":"x"}]}');
    const before = m.called('get_providers').length;
    fireEvent.click(screen.getByRole('button', { name: '导入' }));
    await flush();
    expect(m.called('import_all_configs')).toEqual([{ data: { version: '1.0', providers: [{ id: 'x' }] }, merge: true }]);
    expect(screen.getByRole('status')).toHaveTextContent('导入完成: 2 个供应商');
    expect(m.called('get_providers').length).toBe(before + 1);
  });

  it('does not call the backend with a file that is not JSON', async () => {
    const m = await openFromMenu('数据管理', { import_all_configs: () => ({}) });
    vi.mocked(m.host.dialog.open).mockResolvedValue('/home/u/notes.json');
    vi.mocked(m.host.fs.readTextFile).mockResolvedValue('{not json');
    fireEvent.click(screen.getByRole('button', { name: '导入' }));
    await flush();
    expect(m.called('import_all_configs')).toEqual([]);
    expect(screen.getByRole('status')).toHaveTextContent(/^❌ 导入失败: /);
  });
});

describe('cache dialog', () => {
  it('reports the freed space after cleaning up, keeping one checkpoint', async () => {
    const m = await openFromMenu('清除缓存', {
      cleanup_sessions_cache: () => ({ deleted_files: 12, freed_bytes: 1_572_864 }),
    });
    fireEvent.click(screen.getByRole('button', { name: '🧹 清理存储空间' }));
    await flush();
    expect(window.confirm).toHaveBeenCalledWith('将清理 VAzor session 缓存中的残留文件和旧 checkpoint。确定继续？');
    expect(m.called('cleanup_sessions_cache')).toEqual([{ keepCheckpoints: 1 }]);
    expect(screen.getByRole('note')).toHaveTextContent('✅ 清理完成：删了 12 个文件，释放 1.5 MB');
  });

  it('clears the cache only when confirmed, and shows a failure', async () => {
    const m = await openFromMenu('清除缓存', { clear_all_cache: () => Promise.reject('database is locked') });
    window.confirm = vi.fn(() => false);
    fireEvent.click(screen.getByRole('button', { name: '🗑️ 清除缓存' }));
    await flush();
    expect(m.called('clear_all_cache')).toEqual([]);
    window.confirm = vi.fn(() => true);
    fireEvent.click(screen.getByRole('button', { name: '🗑️ 清除缓存' }));
    await flush();
    expect(window.confirm).toHaveBeenCalledWith('确定要清除所有缓存数据吗？操作不可逆。');
    expect(screen.getByRole('note')).toHaveTextContent('❌ 清除失败: database is locked');
  });
});

describe('feedback dialog', () => {
  it('sends the no-reply address without a contact and clears the form on success', async () => {
    const m = await openFromMenu('反馈', { submit_feedback: () => null });
    fireEvent.change(screen.getByLabelText('标题（可选）'), { target: { value: ' 建议 ' } });
    fireEvent.change(screen.getByLabelText('反馈内容'), { target: { value: '希望支持更多工具' } });
    fireEvent.click(screen.getByRole('button', { name: '提交反馈' }));
    await flush();
    expect(m.called('submit_feedback')).toEqual([{ title: '建议', content: '希望支持更多工具', contact: NO_REPLY_EMAIL }]);
    expect(screen.getByRole('note')).toHaveTextContent('感谢反馈！');
    expect(screen.getByLabelText('反馈内容')).toHaveValue('');
  });

  it('needs content, and keeps the text when sending fails', async () => {
    const m = await openFromMenu('反馈', { submit_feedback: () => Promise.reject('网络错误，请检查连接') });
    fireEvent.click(screen.getByRole('button', { name: '提交反馈' }));
    await flush();
    expect(screen.getByRole('note')).toHaveTextContent('请填写反馈内容');
    expect(m.called('submit_feedback')).toEqual([]);
    fireEvent.change(screen.getByLabelText('反馈内容'), { target: { value: '内容' } });
    fireEvent.change(screen.getByLabelText('联系方式（可选）'), { target: { value: 'me@mail.test' } });
    fireEvent.click(screen.getByRole('button', { name: '提交反馈' }));
    await flush();
    expect(m.called('submit_feedback')[0]).toMatchObject({ contact: 'me@mail.test' });
    expect(screen.getByRole('note')).toHaveTextContent('网络错误，请检查连接');
    expect(screen.getByLabelText('反馈内容')).toHaveValue('内容');
  });
});

describe('tool installation dialog', () => {
  it('uninstalls an installed tool through the npm command and refreshes', async () => {
    const m = await openFromMenu('一键安装', { uninstall_npm_tool: () => '卸载完成' });
    const claude = document.querySelector('.mt-card[data-tool="claude-code"]') as HTMLElement;
    expect(within(claude).getByText('✓ 已安装')).toBeInTheDocument();
    const before = m.called('detect_tools_detail').length;
    fireEvent.click(within(claude).getByRole('button', { name: '卸载' }));
    await flush();
    expect(window.confirm).toHaveBeenCalledWith('确定要卸载 Claude Code 吗？');
    expect(m.called('uninstall_npm_tool')).toEqual([{ toolId: 'claude-code' }]);
    expect(m.called('uninstall_tool')).toEqual([]);
    expect(screen.getByRole('status')).toHaveTextContent('✅ Claude Code 已卸载');
    expect(m.called('detect_tools_detail').length).toBe(before + 1);
  });

  it('opens the download dialog for a missing tool and switches between tools', async () => {
    await openFromMenu('一键安装', {
      load_detection_cache: () => [
        ['claude-code', true],
        ['env-node', true],
      ],
    });
    const codex = document.querySelector('.mt-card[data-tool="codex"]') as HTMLElement;
    fireEvent.click(within(codex).getByRole('button', { name: '安装' }));
    expect(screen.getByText('📥 下载安装 - Codex CLI')).toBeInTheDocument();
    expect(screen.getByText('npm install -g @openai/codex')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'OpenCode' }));
    expect(screen.getByText('npm install -g opencode-ai')).toBeInTheDocument();
    const node = document.querySelector('[data-env="node"]') as HTMLElement;
    expect(within(node).getByText('✓ 已安装')).toBeInTheDocument();
  });

  it('shows the first entry for a tool the table does not list', async () => {
    window.localStorage.setItem('tarnwick-activeTool', 'deepseek-cli');
    window.localStorage.setItem('tarnwick-activeView', 'providers');
    await renderMain(<App />, { load_detection_cache: () => [['deepseek-cli', false]] });
    fireEvent.click(screen.getByRole('button', { name: '前往下载 →' }));
    expect(screen.getByText('📥 下载安装 - Claude Code')).toBeInTheDocument();
    expect(screen.getByText('npm install -g @anthropic-ai/claude-code')).toBeInTheDocument();
    fireEvent.click(screen.getByText('关闭', { selector: '.modal-foot button' }));
    expect(screen.queryByText(/下载安装/)).toBeNull();
  });
});
