import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from '../../src/App';
import { advance, detected, flush, renderMain } from '../support/host';

const card = (id: string) => document.querySelector(`.ag-card[data-tool="${id}"]`) as HTMLElement;
const field = (id: string, f: string) => card(id).querySelector(`[data-field="${f}"]`)!.textContent;

function agents(over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  window.localStorage.setItem('tarnwick-activeView', 'agent-management');
  return renderMain(<App />, {
    detect_tools_detail: () => [detected('claude-code', true), detected('codex', true), detected('gemini-cli', false)],
    check_tool_upgrade: (a) => {
      if (a.toolId === 'claude-code') return ['1.0.0', '1.2.0', true];
      if (a.toolId === 'codex') return Promise.reject('boom');
      return ['', '0.9.0', false];
    },
    get_tool_local_version: () => Promise.reject('无法解析版本号: ?'),
    get_tool_npm_version: () => '0.50.0',
    ...over,
  });
}

describe('agent management', () => {
  it('shows versions and states, falling back to the single queries when the check fails', async () => {
    const m = await agents();
    expect(field('claude-code', 'local')).toBe('1.0.0');
    expect(field('claude-code', 'latest')).toBe('1.2.0');
    expect(field('claude-code', 'state')).toBe('可升级');
    // codex: check failed, local version unreadable for an installed tool
    expect(field('codex', 'local')).toBe('读取失败');
    expect(field('codex', 'latest')).toBe('0.50.0');
    expect(field('codex', 'state')).toBe('读取失败');
    expect(within(card('codex')).queryByText('🔄 升级')).toBeNull();
    // gemini-cli: not installed, no version read, no "读取失败"
    expect(field('gemini-cli', 'local')).toBe('—');
    expect(field('gemini-cli', 'state')).toBe('—');
    expect(within(card('gemini-cli')).getByText('未安装')).toBeInTheDocument();
    // the local version is asked only for installed tools whose check failed
    expect(m.called('get_tool_local_version')).toEqual([{ toolId: 'codex' }]);
    expect(screen.getByRole('button', { name: '🔄 全部升级 (1)' })).toBeEnabled();
  });

  it('diagnoses conflicts, and shows a clean result and a failure', async () => {
    await agents({
      diagnose_tool_conflicts: (a) => {
        if (a.toolId === 'codex') return Promise.reject('where 命令失败: not found');
        if (a.toolId === 'gemini-cli') return { has_conflict: false, items: [], default_path: null };
        return {
          has_conflict: true,
          items: [
            { source: 'npm', path: '/usr/lib/node_modules/.bin/claude', version: '1.0.0' },
            { source: 'PATH', path: '/home/u/.local/bin/claude', version: '0.9.1' },
          ],
          default_path: '/home/u/.local/bin/claude',
        };
      },
    });
    fireEvent.click(within(card('claude-code')).getByText('🔍 诊断'));
    fireEvent.click(within(card('codex')).getByText('🔍 诊断'));
    fireEvent.click(within(card('gemini-cli')).getByText('🔍 诊断'));
    await flush();
    const c = card('claude-code');
    expect(within(c).getByText('⚠️ 发现冲突：')).toBeInTheDocument();
    expect(within(c).getByText('PATH → /home/u/.local/bin/claude (0.9.1)')).toBeInTheDocument();
    expect(c.querySelector('.ag-diag')!.textContent).toContain('默认：/home/u/.local/bin/claude');
    expect(within(card('codex')).getByText('❌ 诊断失败: where 命令失败: not found')).toBeInTheDocument();
    expect(within(card('gemini-cli')).getByText('✅ 无冲突')).toBeInTheDocument();
    // a second click folds the panel
    fireEvent.click(within(c).getByText('🔍 诊断'));
    expect(c.querySelector('.ag-diag')).toBeNull();
  });

  it('installs with the npm package, refuses a tool without one, upgrades and uninstalls', async () => {
    const m = await agents({
      install_npm_tool: () => '安装完成',
      upgrade_npm_tool: () => 'changed 1 package',
      uninstall_npm_tool: () => '卸载完成',
    });
    fireEvent.click(within(card('gemini-cli')).getByText('📥 安装'));
    await flush();
    expect(m.called('install_npm_tool')).toEqual([{ toolId: 'gemini-cli', npmPackage: '@google/gemini-cli' }]);
    expect(screen.getByRole('status')).toHaveTextContent('✅ Gemini CLI 安装成功！请刷新页面使命令生效');
    // The package that detection and the installation dialog install too.
    fireEvent.click(within(card('opencode')).getByText('📥 安装'));
    await flush();
    expect(m.called('install_npm_tool').at(-1)).toEqual({ toolId: 'opencode', npmPackage: 'opencode-ai' });

    fireEvent.click(within(card('claude-desktop')).getByText('📥 安装'));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('❌ Claude Desktop 不支持自动安装，请手动安装');
    expect(m.called('install_npm_tool')).toHaveLength(2);

    m.handlers.check_tool_upgrade = () => ['1.2.0', '1.2.0', false];
    fireEvent.click(within(card('claude-code')).getByText('🔄 升级'));
    await flush();
    expect(m.called('upgrade_npm_tool')).toEqual([{ toolId: 'claude-code' }]);
    expect(screen.getByRole('status')).toHaveTextContent('Claude Code: changed 1 package');
    expect(field('claude-code', 'state')).toBe('正常');

    const detects = m.called('detect_tools_detail').length;
    fireEvent.click(within(card('codex')).getByText('🗑️ 卸载'));
    await flush();
    expect(window.confirm).toHaveBeenCalledWith('确定要卸载 Codex 吗？');
    expect(m.called('uninstall_npm_tool')).toEqual([{ toolId: 'codex' }]);
    expect(m.called('detect_tools_detail').length).toBe(detects + 1);
  });

  it('upgrades every tool that can be, one after the other', async () => {
    let running = 0;
    let most = 0;
    const m = await agents({
      check_tool_upgrade: (a) =>
        a.toolId === 'claude-code' || a.toolId === 'codex' ? ['1.0.0', '2.0.0', true] : ['', '', false],
      upgrade_npm_tool: async () => {
        running += 1;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, 100));
        running -= 1;
        return 'ok';
      },
    });
    fireEvent.click(screen.getByRole('button', { name: '🔄 全部升级 (2)' }));
    await advance(500);
    expect(m.called('upgrade_npm_tool')).toEqual([{ toolId: 'claude-code' }, { toolId: 'codex' }]);
    expect(most).toBe(1);
  });

  it('diagnoses all installed tools and shows the route line', async () => {
    const m = await agents({ diagnose_tool_conflicts: () => ({ has_conflict: false, items: [], default_path: null }) });
    fireEvent.click(screen.getByRole('button', { name: '🔍 诊断全部' }));
    await flush();
    expect(m.called('diagnose_tool_conflicts')).toEqual([{ toolId: 'claude-code' }, { toolId: 'codex' }]);
    fireEvent.click(screen.getByRole('button', { name: '🛣 路由' }));
    expect(
      screen.getByText(
        '1. Claude Code → 2. Codex → 3. Gemini CLI → 4. OpenCode → 5. DeepSeek CLI → 6. OpenClaw → 7. Hermes Agent',
      ),
    ).toBeInTheDocument();
  });
});
