import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from '../../src/App';
import { AGREE_1, AGREE_2 } from '../../src/startup/Agreement';
import { advance, detected, flush, mockHost, PROVIDERS, returningUser, TOOLS } from '../support/host';

const progress = () => Number(screen.getByRole('progressbar').getAttribute('aria-valuenow'));

describe('start-up with the agreement given and a cached detection', () => {
  it('shows the main layout at exactly 7 s without detecting again', async () => {
    const m = mockHost(returningUser());
    render(<App />);
    await advance(6999);
    expect(screen.getByTestId('splash')).toBeInTheDocument();
    expect(screen.queryByTestId('main')).toBeNull();
    await advance(1);
    expect(screen.getByTestId('main')).toBeInTheDocument();
    expect(m.called('detect_tools_detail')).toHaveLength(0);
    expect(m.called('save_detection_cache')).toHaveLength(0);
    expect(m.called('get_chat_sessions')).toEqual([{ toolId: 'claude-code' }]);
  });

  it('keeps the splash at 100 % while a slow start check runs, then enters main', async () => {
    mockHost(
      returningUser({
        has_detected_before: () => new Promise((r) => setTimeout(() => r(true), 10000)),
      }),
    );
    render(<App />);
    await advance(7000);
    expect(screen.getByTestId('splash')).toBeInTheDocument();
    expect(progress()).toBe(100);
    await advance(2999);
    expect(screen.getByTestId('splash')).toBeInTheDocument();
    await advance(1);
    expect(screen.getByTestId('main')).toBeInTheDocument();
  });

  it('cycles the tips every 700 ms and raises the bar by 1 every 50 ms', async () => {
    mockHost(returningUser());
    render(<App />);
    expect(screen.getByText('🔧 正在加载工具配置...')).toBeInTheDocument();
    await advance(700);
    expect(screen.getByText('⚡ 正在连接模型服务...')).toBeInTheDocument();
    expect(progress()).toBe(14);
    await advance(700 * 4);
    expect(screen.getByText('🔧 正在加载工具配置...')).toBeInTheDocument();
  });

  it('detects and stores the result when agreed but never detected', async () => {
    const m = mockHost(returningUser({ has_detected_before: () => false, save_detection_cache: () => null }));
    render(<App />);
    await advance(7000);
    expect(screen.getByTestId('main')).toBeInTheDocument();
    expect(m.called('save_detection_cache')).toEqual([
      {
        results: [
          ['claude-code', true],
          ['codex', false],
        ],
      },
    ]);
  });

  it('names cached entries from the tool table and leaves an unlisted tool grey', async () => {
    window.localStorage.setItem('tarnwick-activeTool', 'deepseek-cli');
    mockHost(returningUser());
    render(<App />);
    await advance(7000);
    expect(screen.getByText('检测中...')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: /Codex/ }));
    expect(screen.getByText('未安装 - 点击查看原因')).toBeInTheDocument();
    fireEvent.click(screen.getByText('未安装 - 点击查看原因'));
    expect(screen.getByText('⚠ Codex 未检测到')).toBeInTheDocument();
  });

  it('falls back to the welcome page when the start check fails', async () => {
    mockHost(returningUser({ get_providers: () => Promise.reject('数据库不可用') }));
    render(<App />);
    await advance(7000);
    expect(screen.getByText('AI CLI 工具统一配置管理器')).toBeInTheDocument();
  });
});

describe('first start', () => {
  function firstStart() {
    return mockHost({
      has_detected_before: () => false,
      get_cli_tools: () => TOOLS,
      get_providers: () => PROVIDERS,
      detect_tools_detail: () => [
        detected('claude-code', true),
        detected('codex', false),
        detected('env-docker', false),
      ],
      save_detection_cache: () => null,
      get_chat_sessions: () => [],
      get_app_version: () => '0.1.9',
      exit_app: () => null,
      install_npm_package: () => 'ok',
    });
  }

  async function toAgreement() {
    render(<App />);
    await advance(7000);
    fireEvent.click(screen.getByText('🔍 开始检测工具安装状态'));
    expect(screen.getByText('风险提示与使用协议')).toBeInTheDocument();
  }

  it('keeps accept disabled with one box ticked; declining exits', async () => {
    const m = firstStart();
    await toAgreement();
    const accept = screen.getByRole('button', { name: '✔ 同意上述协议' });
    fireEvent.click(screen.getByLabelText(AGREE_1));
    expect(accept).toBeDisabled();
    fireEvent.click(screen.getByLabelText(AGREE_1));
    fireEvent.click(screen.getByLabelText(AGREE_2));
    expect(accept).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: '✖ 不同意并退出' }));
    await flush();
    expect(m.called('exit_app')).toHaveLength(1);
    expect(m.called('detect_tools_detail')).toHaveLength(0);
    expect(window.localStorage.getItem('tarnwick-risk-agreed')).toBeNull();
  });

  it('reveals one entry every 300 ms, stores the result and enters main', async () => {
    const m = firstStart();
    await toAgreement();
    fireEvent.click(screen.getByLabelText(AGREE_1));
    fireEvent.click(screen.getByLabelText(AGREE_2));
    fireEvent.click(screen.getByRole('button', { name: '✔ 同意上述协议' }));
    expect(window.localStorage.getItem('tarnwick-risk-agreed')).toBe('true');
    await flush();
    expect(screen.queryAllByTestId('detect-item')).toHaveLength(0);
    await advance(299);
    expect(screen.queryAllByTestId('detect-item')).toHaveLength(0);
    await advance(1);
    expect(screen.getAllByTestId('detect-item')).toHaveLength(1);
    expect(screen.getByTestId('detect-status')).toHaveTextContent('1/3 - 正在检测 Claude Code...');
    await advance(300);
    expect(screen.getAllByTestId('detect-item')).toHaveLength(2);
    expect(m.called('save_detection_cache')).toHaveLength(0);
    await advance(300);
    expect(screen.getByText('✅ 环境检测完成')).toBeInTheDocument();
    expect(within(screen.getAllByTestId('detect-item')[2]).getByText('下载安装')).toBeInTheDocument();
    expect(screen.getByText('以下工具未检测到，已为您准备安装方式：')).toBeInTheDocument();
    expect(m.called('save_detection_cache')).toEqual([
      {
        results: [
          ['claude-code', true],
          ['codex', false],
          ['env-docker', false],
        ],
      },
    ]);
    fireEvent.click(screen.getByRole('button', { name: '下一步' }));
    await flush();
    expect(screen.getByTestId('main')).toBeInTheDocument();
    expect(m.called('get_chat_sessions')).toEqual([{ toolId: 'claude-code' }]);
  });

  it('installs a missing package and shows the fresh detection', async () => {
    const m = firstStart();
    await toAgreement();
    fireEvent.click(screen.getByLabelText(AGREE_1));
    fireEvent.click(screen.getByLabelText(AGREE_2));
    fireEvent.click(screen.getByRole('button', { name: '✔ 同意上述协议' }));
    await advance(900);
    m.handlers.detect_tools_detail = () => [
      detected('claude-code', true),
      detected('codex', true),
      detected('env-docker', false),
    ];
    fireEvent.click(within(screen.getAllByTestId('detect-item')[1]).getByRole('button', { name: '一键安装' }));
    await flush();
    expect(m.called('install_npm_package')).toEqual([{ pkg: '@openai/codex' }]);
    expect(screen.getAllByText('✅ 已安装')).toHaveLength(2);
  });
});
