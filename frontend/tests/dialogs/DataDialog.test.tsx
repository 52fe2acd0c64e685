import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { flush } from '../support/host';
import { openFromMenu } from '../support/menu';

describe('data dialog', () => {
  it('exports to the chosen file', async () => {
    vi.setSystemTime(new Date(Date.UTC(2026, 2, 5, 12)));
    const m = await openFromMenu('数据管理', { export_all_configs: () => '{\n  "version": "1.0"\n}' });
    vi.mocked(m.host.dialog.save).mockResolvedValue('/home/u/backup.json');
    fireEvent.click(screen.getByRole('button', { name: '导出' }));
    await flush();
    expect(m.host.dialog.save).toHaveBeenCalledWith(
      expect.objectContaining({
        defaultPath: 'tarnwick-2026-03-05.json',
        filters: [{ name: 'JSON', extensions: ['json'] }],
      }),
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
    expect(m.called('import_all_configs')).toEqual([
      { data: { version: '1.0', providers: [{ id: 'x' }] }, merge: true },
    ]);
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
