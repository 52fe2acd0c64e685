import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from '../../src/App';
import { advance, flush, renderMain } from '../support/host';
import { openRail } from '../support/menu';

describe('update dialog', () => {
  async function checkUpdate(latest: string, over = {}) {
    const m = await renderMain(<App />, {
      check_latest_version: () => ({ version: latest, download_url: 'https://example.com/setup.exe' }),
      ...over,
    });
    openRail();
    fireEvent.click(screen.getByText('更新'));
    expect(screen.getByText('正在检测版本...')).toBeInTheDocument();
    await flush();
    return m;
  }

  it('offers a newer version and marks the menu', async () => {
    await checkUpdate('v0.1.10');
    expect(screen.getByText(/当前版本:/)).toHaveTextContent('当前版本: 0.1.9');
    expect(screen.getByText(/最新版本:/)).toHaveTextContent('最新版本: v0.1.10');
    expect(screen.getByRole('button', { name: '下载更新' })).toBeInTheDocument();
    expect(document.querySelectorAll('.red-dot').length).toBeGreaterThan(0);
  });

  it.each([
    ['0.1.9', '✅ 已是最新版本'],
    ['', '检测失败'],
  ])('latest %s shows %s', async (latest, text) => {
    await checkUpdate(latest);
    expect(screen.getByText(new RegExp(text))).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '下载更新' })).toBeNull();
  });

  it('toasts a failed check', async () => {
    await checkUpdate('', { check_latest_version: () => Promise.reject('连接超时') });
    expect(screen.getByRole('status')).toHaveTextContent('版本检测失败:连接超时');
  });

  it('shows progress, and keeps the dialog open with the message when manual install is required', async () => {
    let finish: (v: string) => void = () => undefined;
    const m = await checkUpdate('0.2.0', { download_and_install: () => new Promise((r) => (finish = r)) });
    fireEvent.click(screen.getByRole('button', { name: '下载更新' }));
    await flush();
    expect(m.called('download_and_install')).toEqual([{ url: 'https://example.com/setup.exe' }]);
    m.emit('tarnwick_download_progress', { progress: 40, downloaded: 4 * 1048576, total: 10 * 1048576 });
    expect(screen.getByText('正在下载...')).toBeInTheDocument();
    expect(screen.getByText('4.0 MB / 10.0 MB')).toBeInTheDocument();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('progressbar')).toHaveAttribute('aria-valuenow', '40');
    m.emit('tarnwick_download_progress', { progress: 100, status: 'installing' });
    expect(screen.getByText('正在安装...')).toBeInTheDocument();
    m.emit('tarnwick_download_progress', {
      progress: 100,
      status: 'manual_required',
      message: '自动安装被阻止。请手动运行: /opt/t/update.exe',
      path: '/opt/t/update.exe',
    });
    finish('下载完成。请手动运行: /opt/t/update.exe');
    await advance(5000);
    expect(screen.getByTestId('manual-message')).toHaveTextContent('自动安装被阻止。请手动运行: /opt/t/update.exe');
    expect(screen.getByText('🔄 版本更新')).toBeInTheDocument();
  });

  it('hides the bar on an error event and closes 5 s after a failure', async () => {
    let fail: (e: string) => void = () => undefined;
    const m = await checkUpdate('0.2.0', {
      download_and_install: () => new Promise((_r, j) => (fail = j)),
    });
    fireEvent.click(screen.getByRole('button', { name: '下载更新' }));
    await flush();
    m.emit('tarnwick_download_progress', { progress: -1, error: '签名无效' });
    expect(within(screen.getByRole('dialog')).queryByRole('progressbar')).toBeNull();
    expect(screen.getByText('签名无效')).toHaveClass('err-text');
    fail('签名无效');
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('下载失败:签名无效');
    await advance(4999);
    expect(screen.getByText('🔄 版本更新')).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByText('🔄 版本更新')).toBeNull();
  });

  it('closes 2 s after a successful install start', async () => {
    await checkUpdate('0.2.0', { download_and_install: () => '安装程序已启动' });
    fireEvent.click(screen.getByRole('button', { name: '下载更新' }));
    await advance(1999);
    expect(screen.getByText('🔄 版本更新')).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByText('🔄 版本更新')).toBeNull();
  });
});
