import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { flush } from '../support/host';
import { openFromMenu } from '../support/menu';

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
