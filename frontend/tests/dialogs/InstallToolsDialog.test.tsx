import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from '../../src/App';
import { flush, renderMain } from '../support/host';
import { openFromMenu } from '../support/menu';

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
