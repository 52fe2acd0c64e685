import { fireEvent, screen, within } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../../src/App';
import type { McpServer } from '../../src/mcp/mcpApi';
import { flush, renderMain } from '../support/host';
import { settle, setupMsw } from '../support/msw';

const CODE = 'http://127.0.0.1:9/code';
const searches: URLSearchParams[] = [];
let repos: { items: unknown[] } | 'fail' = { items: [] };

setupMsw(
  http.get(`${CODE}/search/repositories`, ({ request }) => {
    searches.push(new URL(request.url).searchParams);
    const body = repos;
    if (body === 'fail') return new HttpResponse('rate limited', { status: 403 });
    return HttpResponse.json(body as Record<string, unknown[]>);
  }),
);
afterEach(() => {
  searches.length = 0;
});

type Handler = (a: Record<string, unknown>) => unknown;

const stored = (id: string, over: Partial<McpServer> = {}): McpServer => ({
  id,
  name: id.toUpperCase(),
  transport: 'stdio',
  command: 'npx',
  args: JSON.stringify(['-y', `pkg-${id}`]),
  url: null,
  env: null,
  headers: null,
  enabled: true,
  running: false,
  ...over,
});

// A store of servers behind the MCP commands, as the backend keeps it.
async function openMcp(initial: McpServer[] = [], over: Record<string, Handler> = {}) {
  let servers = initial.map((s) => ({ ...s }));
  const m = await renderMain(<App />, {
    get_setting: (a) => (a.key === 'code_search_base_url' ? CODE : null),
    get_mcp_servers: () => servers,
    add_mcp_server: (a) => {
      if (servers.some((s) => s.id === a.id))
        return Promise.reject('添加 MCP 服务器失败: UNIQUE constraint failed: mcp_servers.id');
      servers.push({ ...(a as unknown as McpServer), enabled: true, running: false });
      return null;
    },
    update_mcp_server: (a) => {
      servers = servers.map((s) => (s.id === a.id ? { ...s, ...(a as unknown as McpServer) } : s));
      return null;
    },
    delete_mcp_server: (a) => {
      servers = servers.filter((s) => s.id !== a.id);
      return null;
    },
    start_mcp_server: (a) => {
      servers = servers.map((s) => (s.id === a.id ? { ...s, running: true, pid: 4242 } : s));
      return `✅ ${a.id} 已启动 (PID 4242)`;
    },
    stop_mcp_server: (a) => {
      servers = servers.map((s) => (s.id === a.id ? { ...s, running: false } : s));
      return '✅ 已停止 (PID 4242)';
    },
    start_all_mcp: () => '✅ 启动: A\n❌ 失败: B',
    stop_all_mcp: () => '📭 没有正在运行的 MCP 服务器',
    ...over,
  });
  fireEvent.click(screen.getByRole('navigation'));
  fireEvent.click(screen.getByText('MCP 服务'));
  await flush();
  return { ...m, servers: () => servers };
}

const row = (id: string) => document.querySelector(`[data-server="${id}"]`) as HTMLElement;
const status = () => screen.getByRole('log');

describe('MCP dialog', () => {
  it('lists servers; starts and stops one, the answer in the status box', async () => {
    const m = await openMcp([
      stored('a'),
      stored('web', { transport: 'sse', command: null, args: null, url: 'http://127.0.0.1:7/sse' }),
    ]);
    expect(screen.getByRole('dialog')).toHaveTextContent('🔌 MCP 管理');
    expect(screen.getByRole('tab', { name: '📋 我的服务器 (2)' })).toBeInTheDocument();
    expect(row('a')).toHaveTextContent('npx -y pkg-a');
    expect(row('web')).toHaveTextContent('http://127.0.0.1:7/sse');
    expect(within(row('web')).queryByRole('button', { name: '▶ 启动' })).toBeNull();

    fireEvent.click(within(row('a')).getByRole('button', { name: '▶ 启动' }));
    await flush();
    expect(m.called('start_mcp_server')).toEqual([{ id: 'a' }]);
    expect(status()).toHaveTextContent('✅ a 已启动 (PID 4242)');
    expect(row('a')).toHaveTextContent('●运行中');
    fireEvent.click(within(row('a')).getByRole('button', { name: '⏹ 停止' }));
    await flush();
    expect(m.called('stop_mcp_server')).toEqual([{ id: 'a' }]);
    expect(status()).toHaveTextContent('✅ 已停止 (PID 4242)');
    expect(row('a')).not.toHaveTextContent('●运行中');
  });

  it('runs start all and stop all, shows their report or error, and deletes without asking', async () => {
    const m = await openMcp([stored('a')], { stop_all_mcp: () => Promise.reject('❌ npx 不可用 (未找到)') });
    fireEvent.click(screen.getByRole('button', { name: '▶ 全部启动' }));
    await flush();
    expect(status().textContent).toBe('✅ 启动: A\n❌ 失败: B');
    fireEvent.click(screen.getByRole('button', { name: '⏹ 全部停止' }));
    await flush();
    expect(status()).toHaveTextContent('❌ npx 不可用 (未找到)');
    const loads = m.called('get_mcp_servers').length;
    fireEvent.click(within(row('a')).getByRole('button', { name: '删除' }));
    await flush();
    expect(m.called('delete_mcp_server')).toEqual([{ id: 'a' }]);
    expect(status()).toHaveTextContent('已删除 A');
    expect(m.called('get_mcp_servers').length).toBe(loads + 1);
    expect(row('a')).toBeNull();
  });

  it('adds a preset with flat keys; a second add shows the refusal', async () => {
    const m = await openMcp();
    fireEvent.click(screen.getByRole('tab', { name: '📦 预设模板' }));
    expect(document.querySelectorAll('[data-preset]')).toHaveLength(27);
    const github = document.querySelector('[data-preset="github"]') as HTMLElement;
    fireEvent.click(within(github).getByRole('button', { name: '+ 添加到服务器列表' }));
    await flush();
    expect(m.called('add_mcp_server')).toEqual([
      {
        id: 'github',
        name: 'GitHub',
        transport: 'stdio',
        command: 'npx',
        args: '["-y","@modelcontextprotocol/server-github"]',
        url: null,
        env: '{"GITHUB_TOKEN":"YOUR_GITHUB_TOKEN"}',
        headers: null,
      },
    ]);
    expect(status()).toHaveTextContent('✅ 已添加 GitHub');
    expect(screen.getByRole('tab', { name: '📋 我的服务器 (1)' })).toBeInTheDocument();
    fireEvent.click(within(github).getByRole('button', { name: '+ 添加到服务器列表' }));
    await flush();
    expect(status()).toHaveTextContent('UNIQUE constraint failed');
  });

  it('adds by hand with an id from the name, and edits with the stored id and enabled flag', async () => {
    const m = await openMcp([stored('old', { enabled: false, headers: '{"A":"b"}' })]);
    fireEvent.click(screen.getByRole('button', { name: '+ 手动添加' }));
    expect(screen.getByText('添加 MCP 服务器')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('名称'), { target: { value: 'My Tool' } });
    fireEvent.change(screen.getByLabelText('命令'), { target: { value: 'npx' } });
    fireEvent.change(screen.getByLabelText('参数 JSON 数组'), { target: { value: '["-y", "my-tool"]' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await flush();
    expect(m.called('add_mcp_server')).toEqual([
      {
        id: 'mytool',
        name: 'My Tool',
        transport: 'stdio',
        command: 'npx',
        args: '["-y", "my-tool"]',
        url: null,
        env: null,
        headers: null,
      },
    ]);
    expect(screen.queryByText('添加 MCP 服务器')).toBeNull();

    fireEvent.click(within(row('old')).getByRole('button', { name: '编辑' }));
    expect(screen.getByText('编辑 MCP 服务器')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('传输方式'), { target: { value: 'http' } });
    fireEvent.change(screen.getByLabelText('URL'), { target: { value: 'http://127.0.0.1:5/mcp' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await flush();
    expect(m.called('update_mcp_server')).toEqual([
      {
        id: 'old',
        name: 'OLD',
        transport: 'http',
        command: null,
        args: null,
        url: 'http://127.0.0.1:5/mcp',
        env: null,
        headers: '{"A":"b"}',
        enabled: false,
      },
    ]);
    expect(row('old')).toHaveTextContent('http://127.0.0.1:5/mcp');
  });

  it('keeps the form open with bad input or a refused save, the reason in the status box', async () => {
    const m = await openMcp([], { add_mcp_server: () => Promise.reject('添加 MCP 服务器失败: disk I/O error') });
    fireEvent.click(screen.getByRole('button', { name: '+ 手动添加' }));
    fireEvent.change(screen.getByLabelText('名称'), { target: { value: 'x' } });
    fireEvent.change(screen.getByLabelText('命令'), { target: { value: 'npx' } });
    fireEvent.change(screen.getByLabelText('环境变量 JSON'), { target: { value: '{"A":' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(status()).toHaveTextContent('环境变量必须是 JSON 对象');
    expect(m.called('add_mcp_server')).toEqual([]);
    fireEvent.change(screen.getByLabelText('环境变量 JSON'), { target: { value: '{"A":"1"}' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await flush();
    expect(status()).toHaveTextContent('添加 MCP 服务器失败: disk I/O error');
    expect(screen.getByLabelText('名称')).toHaveValue('x');
  });
});

describe('MCP discovery', () => {
  it('searches the code host and turns a hit into a new server to review and save', async () => {
    repos = {
      items: [
        {
          id: 1,
          full_name: 'acme/Weather_MCP',
          html_url: 'https://code.example/acme/Weather_MCP',
          description: 'weather',
          stargazers_count: 321,
          pushed_at: '2026-02-01T10:00:00Z',
        },
        {
          id: 2,
          full_name: 'evil/x',
          html_url: 'javascript:alert(1)',
          description: null,
          stargazers_count: 0,
          pushed_at: '',
        },
        { id: 3, full_name: 'not a repo', html_url: '', description: '', stargazers_count: 0, pushed_at: '' },
      ],
    };
    const m = await openMcp();
    fireEvent.click(screen.getByRole('tab', { name: '🔍 在线发现' }));
    const box = screen.getByLabelText('搜索 MCP 服务器');
    fireEvent.change(box, { target: { value: 'weather' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(screen.getByText('搜索中...')).toBeInTheDocument();
    await settle();
    expect(Object.fromEntries(searches[0]!)).toEqual({
      q: 'weather mcp server',
      sort: 'stars',
      order: 'desc',
      per_page: '20',
      page: '1',
    });
    const hits = document.querySelectorAll('[data-repo]');
    expect(hits).toHaveLength(2);
    expect(hits[0]).toHaveTextContent('⭐ 321 · 2026-02-01');
    expect(hits[1]).toHaveTextContent('无描述');

    // Only web links reach the system handler.
    fireEvent.click(within(hits[0] as HTMLElement).getByRole('button', { name: 'acme/Weather_MCP' }));
    expect(m.host.shell.open).toHaveBeenCalledWith('https://code.example/acme/Weather_MCP');
    expect(within(hits[1] as HTMLElement).queryByRole('button', { name: 'evil/x' })).toBeNull();

    fireEvent.click(within(hits[0] as HTMLElement).getByRole('button', { name: '+ 添加' }));
    expect(screen.getByText('添加 MCP 服务器')).toBeInTheDocument();
    expect(screen.getByLabelText('名称')).toHaveValue('Weather_MCP');
    expect(screen.getByLabelText('参数 JSON 数组')).toHaveValue('["-y","@acme/Weather_MCP"]');
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await flush();
    expect(m.called('update_mcp_server')).toEqual([]);
    expect(m.called('add_mcp_server')).toEqual([
      {
        id: 'weather-mcp',
        name: 'Weather_MCP',
        transport: 'stdio',
        command: 'npx',
        args: '["-y","@acme/Weather_MCP"]',
        url: null,
        env: null,
        headers: null,
      },
    ]);
    expect(m.servers().map((s) => s.id)).toEqual(['weather-mcp']);
  });

  it('reports a failed search', async () => {
    repos = 'fail';
    await openMcp();
    fireEvent.click(screen.getByRole('tab', { name: '🔍 在线发现' }));
    fireEvent.change(screen.getByLabelText('搜索 MCP 服务器'), { target: { value: 'db' } });
    fireEvent.click(screen.getByRole('button', { name: '🔍 搜索' }));
    await settle();
    expect(screen.getByText('搜索失败: HTTP 403')).toBeInTheDocument();
  });
});
