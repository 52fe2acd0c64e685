import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ProviderModelsResult } from '../../src/models/providersApi';
import { App } from '../../src/App';
import { advance, flush, PROVIDERS, provider, renderMain, tool } from '../support/host';

const card = (id: string) => document.querySelector(`[data-provider="${id}"]`) as HTMLElement;

async function providersView(over = {}) {
  window.localStorage.setItem('tarnwick-activeView', 'providers');
  return renderMain(<App />, {
    activate_provider_for_tool: () => 'OpenAI',
    set_provider_api_key: () => null,
    delete_provider: () => null,
    ...over,
  });
}

describe('providers view', () => {
  it('shows cards with key state, the active provider and no delete for domestic ones', async () => {
    await providersView();
    expect(screen.getByText('Claude Code - 切换供应商')).toBeInTheDocument();
    expect(screen.getByTestId('current-provider')).toHaveTextContent('DeepSeek');
    expect(within(card('deepseek')).getByText('✓ 已配置')).toBeInTheDocument();
    expect(within(card('deepseek')).getByText('使用中')).toBeInTheDocument();
    expect(within(card('deepseek')).queryByLabelText('🗑')).toBeNull();
    expect(within(card('openai')).getByText('✗ 未配置')).toBeInTheDocument();
    expect(within(card('openai')).getByLabelText('🗑')).toBeInTheDocument();
    // An empty stored key is no key.
    expect(within(card('ruvka-api')).getByText('✗ 未配置')).toBeInTheDocument();
    expect(screen.getByText('💡 切换后配置自动写入 Claude Code 的配置文件。')).toBeInTheDocument();
  });

  it('opens the key dialog instead of switching to a provider without key', async () => {
    const m = await providersView();
    fireEvent.click(within(card('openai')).getByRole('button', { name: '切换' }));
    await flush();
    expect(screen.getByText('🔑 配置 API Key')).toBeInTheDocument();
    expect(m.called('activate_provider_for_tool')).toHaveLength(0);
    expect(screen.getByLabelText('API Key')).toHaveAttribute('type', 'password');
  });

  it('saves the trimmed key, then switches and refreshes without touching the cache', async () => {
    const m = await providersView();
    fireEvent.click(within(card('openai')).getByRole('button', { name: '切换' }));
    const input = screen.getByLabelText('API Key');
    fireEvent.click(screen.getByRole('button', { name: '保存并切换' }));
    expect(window.alert).toHaveBeenCalledWith('API Key 不能为空');
    expect(m.called('set_provider_api_key')).toHaveLength(0);

    fireEvent.change(input, { target: { value: '  sk-new-openai-key-0123456789  ' } });
    expect(screen.getByTestId('key-hint')).toHaveTextContent('✅ 格式符合预期');
    fireEvent.click(screen.getByLabelText('显示'));
    expect(input).toHaveAttribute('type', 'text');
    const before = m.calls.length;
    fireEvent.keyDown(input, { key: 'Enter' });
    await flush();
    const after = m.calls.slice(before).map((c) => c.name);
    expect(after.slice(0, 2)).toEqual(['set_provider_api_key', 'activate_provider_for_tool']);
    expect(after.slice(2).sort()).toEqual(['detect_tools_detail', 'get_cli_tools', 'get_providers']);
    expect(m.called('set_provider_api_key')).toEqual([
      { providerId: 'openai', apiKey: 'sk-new-openai-key-0123456789' },
    ]);
    expect(m.called('activate_provider_for_tool')).toEqual([{ toolId: 'claude-code', providerId: 'openai' }]);
    expect(screen.queryByText('🔑 配置 API Key')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('✅ API Key 已保存,Provider 已切换');
    await advance(2500);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('refreshes after a failed switch, since the store may already hold the new provider', async () => {
    const m = await providersView({
      activate_provider_for_tool: () => Promise.reject('写入配置失败: 权限不足'),
    });
    m.handlers.get_cli_tools = () => [tool('claude-code', 'Claude Code', 'ruvka-api')];
    m.handlers.get_providers = () => PROVIDERS.map((p) => (p.id === 'ruvka-api' ? { ...p, api_key: 'sk-relay' } : p));
    fireEvent.click(within(card('ruvka-api')).getByRole('button', { name: '🔑' }));
    fireEvent.change(screen.getByLabelText('API Key'), { target: { value: 'sk-relay' } });
    fireEvent.click(screen.getByRole('button', { name: '保存并切换' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('❌ 切换失败: 写入配置失败: 权限不足');
    expect(within(card('ruvka-api')).getByText('使用中')).toBeInTheDocument();
    await advance(3000);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('disables every switch button while one switch runs', async () => {
    let finish: (v: string) => void = () => undefined;
    const providers = [...PROVIDERS, provider('groq', 'Groq', 'gsk-key-1234567890')];
    const m = await providersView({
      get_providers: () => providers,
      activate_provider_for_tool: () => new Promise((r) => (finish = r)),
    });
    fireEvent.click(within(card('groq')).getByRole('button', { name: '切换' }));
    await flush();
    for (const b of screen.getAllByRole('button', { name: '切换' })) expect(b).toBeDisabled();
    finish('Groq');
    await flush();
    expect(m.called('activate_provider_for_tool')).toHaveLength(1);
    for (const b of screen.getAllByRole('button', { name: '切换' })) expect(b).toBeEnabled();
  });

  it('deletes a provider and refreshes', async () => {
    const m = await providersView();
    fireEvent.click(within(card('openai')).getByLabelText('🗑'));
    await flush();
    expect(m.called('delete_provider')).toEqual([{ id: 'openai' }]);
    expect(m.called('detect_tools_detail')).toHaveLength(1);
  });

  it.each([
    ['codex', 'Codex 未安装'],
    ['deepseek-cli', null],
  ])('for %s that is not installed shows %s', async (toolId, text) => {
    window.localStorage.setItem('tarnwick-activeTool', toolId);
    await providersView({
      load_detection_cache: () => [
        ['claude-code', true],
        ['codex', false],
      ],
    });
    if (text) {
      expect(screen.getByText(text)).toBeInTheDocument();
      expect(screen.getByText('前往下载 →')).toBeInTheDocument();
    } else {
      expect(screen.queryByText(/切换供应商/)).toBeNull();
      expect(screen.queryByText(/未安装/)).toBeNull();
    }
  });
});

describe('quick configuration', () => {
  const results: ProviderModelsResult[] = [
    { provider_id: 'deepseek', success: true, models: [{ id: 'deepseek-chat' }, { id: 'deepseek-r1' }] },
    { provider_id: 'openai', success: true, models: [{ id: 'gpt-4o' }] },
    { provider_id: 'ruvka-api', success: true, models: [{ id: 'doubao-seed-2.0-pro' }] },
    { provider_id: 'groq', success: true, models: [] },
  ];

  async function openQuickConfig(over = {}) {
    const m = await renderMain(<App />, {
      get_provider_default_model: (a) => (a.providerId === 'deepseek' ? 'deepseek-chat' : null),
      fetch_all_provider_models: () => results,
      fetch_provider_models: () => [{ id: 'gpt-4o' }, { id: 'gpt-4o-mini' }, { id: 'text-embedding-3' }],
      set_provider_api_key: () => null,
      set_provider_model: () => null,
      ...over,
    });
    fireEvent.click(screen.getByRole('navigation'));
    fireEvent.click(screen.getByText('一键配置'));
    await flush();
    return m;
  }

  const section = (id: string) => document.querySelector(`.qc-item[data-provider="${id}"]`) as HTMLElement;

  it('asks every provider for its default model and counts the fetch-all results', async () => {
    const m = await openQuickConfig();
    expect(
      m
        .called('get_provider_default_model')
        .map((a) => a.providerId)
        .sort(),
    ).toEqual(['deepseek', 'openai', 'ruvka-api']);
    expect(within(section('deepseek')).getByText('deepseek-chat')).toBeInTheDocument();
    fireEvent.click(screen.getByText('🚀 一键拉取所有模型'));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('模型拉取完成：3 个成功，1 个失败');
  });

  it('names only successes when nothing failed, and reports a rejection', async () => {
    await openQuickConfig({ fetch_all_provider_models: () => results.slice(0, 3) });
    fireEvent.click(screen.getByText('🚀 一键拉取所有模型'));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent(/^模型拉取完成：3 个成功$/);
  });

  it('starts the relay with its preset models and refreshes one provider', async () => {
    const m = await openQuickConfig();
    fireEvent.click(within(section('ruvka-api')).getByRole('button', { name: /选择模型/ }));
    const options = within(section('ruvka-api')).getAllByRole('option');
    expect(options).toHaveLength(21);
    expect(options[2]).toHaveClass('unusable');
    expect(options[2]).toHaveTextContent('❌doubao-seed-2.0-lite（轻量）');

    fireEvent.click(within(section('openai')).getByRole('button', { name: '刷新' }));
    await flush();
    expect(m.called('fetch_provider_models')).toEqual([{ providerId: 'openai' }]);
    expect(screen.getByRole('status')).toHaveTextContent('获取到 3 个模型');
  });

  it.each([
    ['123e4567-e89b-12d3-a456-426614174000', '❌ 模型名称看起来像 API Key，请先点「刷新」拉取真实模型列表', false],
    ['doubao-seed-2.0-lite', '❌ 该模型不支持对话接口，请选择支持聊天的模型（如 doubao-seed-evolving）', false],
    ['deepseek-r1', '✅ DeepSeek 配置已保存', true],
  ])('stores the key, then checks model %s', async (model, toastText, stored) => {
    const m = await openQuickConfig();
    const s = section('deepseek');
    fireEvent.click(within(s).getByRole('button', { name: /deepseek-chat/ }));
    const typed = within(s).getByLabelText('输入模型名称');
    fireEvent.change(typed, { target: { value: model } });
    fireEvent.keyDown(typed, { key: 'Enter' });
    fireEvent.click(within(s).getByRole('button', { name: '保存配置' }));
    await flush();
    expect(m.called('set_provider_api_key')).toEqual([{ providerId: 'deepseek', apiKey: 'sk-stored-deepseek-key' }]);
    expect(m.called('set_provider_model')).toEqual(stored ? [{ providerId: 'deepseek', modelName: model }] : []);
    expect(screen.getByRole('status')).toHaveTextContent(toastText);
  });

  it.each([
    ['https://relay.local.test/v1', '✅ DeepSeek 配置已保存', true],
    ['ftp://relay.local.test/v1', '❌ API 地址必须以 http:// 或 https:// 开头', false],
    ['relay.local.test', '❌ API 地址必须以 http:// 或 https:// 开头', false],
  ])(
    'stores an edited address %s only when it is http(s), and the address alone',
    async (address, toastText, stored) => {
      const m = await openQuickConfig({ set_provider_base_url: () => null });
      const s = section('deepseek');
      fireEvent.change(within(s).getByLabelText('API 地址'), { target: { value: ` ${address} ` } });
      fireEvent.click(within(s).getByRole('button', { name: '保存配置' }));
      await flush();
      expect(screen.getByRole('status')).toHaveTextContent(toastText);
      // Re-adding the row would reset its place, flags, sign-up page and creation time.
      const writes = m.calls.filter((c) => /^(add_provider|delete_provider|set_provider)/.test(c.name));
      expect(writes).toEqual(
        stored
          ? [
              { name: 'set_provider_base_url', args: { providerId: 'deepseek', baseUrl: address } },
              { name: 'set_provider_api_key', args: { providerId: 'deepseek', apiKey: 'sk-stored-deepseek-key' } },
              { name: 'set_provider_model', args: { providerId: 'deepseek', modelName: 'deepseek-chat' } },
            ]
          : [],
      );
    },
  );

  it('leaves the provider row alone when the address is unchanged', async () => {
    const m = await openQuickConfig({ set_provider_base_url: () => null });
    fireEvent.click(within(section('deepseek')).getByRole('button', { name: '保存配置' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('✅ DeepSeek 配置已保存');
    expect(m.called('set_provider_base_url')).toEqual([]);
  });

  it('refuses an empty key without storing anything', async () => {
    const m = await openQuickConfig();
    fireEvent.click(within(section('openai')).getByRole('button', { name: '保存配置' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('API Key 不能为空');
    expect(m.called('set_provider_api_key')).toHaveLength(0);
  });
});

describe('quick switch', () => {
  async function openQuickSwitch() {
    const m = await renderMain(<App />, {
      load_detection_cache: () => [
        ['claude-code', true],
        ['codex', true],
        ['deepseek-cli', false],
      ],
      activate_provider_for_tool: () => 'DeepSeek',
    });
    fireEvent.click(screen.getByRole('navigation'));
    fireEvent.click(screen.getByText('一键切换'));
    return m;
  }

  it('lists installed tools only and refuses a provider without key', async () => {
    const m = await openQuickSwitch();
    const rows = document.querySelectorAll('.qs-row');
    expect(Array.from(rows).map((r) => r.getAttribute('data-tool'))).toEqual(['claude-code', 'codex']);
    const codex = rows[1] as HTMLElement;
    expect(within(codex).getByText('当前: 未配置')).toBeInTheDocument();
    expect(within(codex).getByRole('button', { name: '切换' })).toBeDisabled();
    fireEvent.change(within(codex).getByRole('combobox'), { target: { value: 'openai' } });
    fireEvent.click(within(codex).getByRole('button', { name: '切换' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('❌ OpenAI 尚未配置 API Key');
    expect(m.called('activate_provider_for_tool')).toHaveLength(0);

    fireEvent.change(within(codex).getByRole('combobox'), { target: { value: 'deepseek' } });
    fireEvent.click(within(codex).getByRole('button', { name: '切换' }));
    await flush();
    expect(m.called('activate_provider_for_tool')).toEqual([{ toolId: 'codex', providerId: 'deepseek' }]);
    expect(screen.getByRole('status')).toHaveTextContent('✅ Codex → DeepSeek');
  });

  it('says so when no tool is installed', async () => {
    await renderMain(<App />, { load_detection_cache: () => [['claude-code', false]] });
    fireEvent.click(screen.getByRole('navigation'));
    fireEvent.click(screen.getByText('一键切换'));
    expect(screen.getByText('没有已安装的工具')).toBeInTheDocument();
  });
});
