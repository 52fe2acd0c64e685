import { cleanup, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ChatSession } from '../../src/chat/chatApi';
import { App } from '../../src/App';
import { advance, detected, flush, renderMain } from '../support/host';

const session = (id: string, title: string, count: number): ChatSession => ({
  id,
  tool_id: 'claude-code',
  title,
  created_at: 1700000000,
  updated_at: 1700000000,
  message_count: count,
});

const openRail = () => fireEvent.click(screen.getByRole('navigation'));

describe('main layout', () => {
  it('switches tools from the tabs, remembers the tool and reloads its sessions', async () => {
    const m = await renderMain(<App />);
    expect(screen.getAllByRole('tab').map((t) => t.getAttribute('data-tool'))).toEqual([
      'claude-code',
      'codex',
      'deepseek-cli',
    ]);
    window.localStorage.setItem('tarnwick-activeView', 'recent');
    fireEvent.click(screen.getByRole('tab', { name: /Codex/ }));
    await flush();
    expect(window.localStorage.getItem('tarnwick-activeTool')).toBe('codex');
    expect(window.localStorage.getItem('tarnwick-activeView')).toBe('chat');
    expect(m.called('get_chat_sessions')).toEqual([{ toolId: 'claude-code' }, { toolId: 'codex' }]);
  });

  it('starts with the rail collapsed; a click expands it and a group header folds its items', async () => {
    await renderMain(<App />);
    const rail = screen.getByRole('navigation');
    expect(rail).toHaveClass('rail-closed');
    expect(screen.queryByText('一键配置')).toBeNull();
    openRail();
    expect(rail).toHaveClass('rail-open');
    expect(screen.getByText('一键配置')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /^模型/ }));
    expect(screen.queryByText('一键配置')).toBeNull();
    expect(screen.getByText('记忆管理')).toBeInTheDocument();
  });

  it('shows one toast at a time for 5 s, a new one restarting the clock', async () => {
    const m = await renderMain(<App />);
    m.emit('tarnwick-toast', { message: '第一条' });
    expect(screen.getByRole('status')).toHaveTextContent('第一条');
    await advance(4000);
    m.emit('tarnwick-toast', { message: '第二条' });
    expect(screen.getAllByRole('status')).toHaveLength(1);
    expect(screen.getByRole('status')).toHaveTextContent('第二条');
    await advance(4999);
    expect(screen.getByRole('status')).toHaveTextContent('第二条');
    await advance(1);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('re-detects from the red status popup and stores the fresh result', async () => {
    window.localStorage.setItem('tarnwick-activeTool', 'codex');
    const m = await renderMain(<App />, {
      clear_detection_cache: () => null,
      save_detection_cache: () => null,
      detect_tools_detail: () => [detected('claude-code', true), detected('codex', true)],
    });
    fireEvent.click(screen.getByText('未安装 - 点击查看原因'));
    const before = m.calls.length;
    fireEvent.click(screen.getByRole('button', { name: '清除缓存并重新检测' }));
    await flush();
    expect(m.calls.slice(before).map((c) => c.name)).toEqual([
      'clear_detection_cache',
      'detect_tools_detail',
      'save_detection_cache',
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('✅ 已清除缓存并重新检测');
    expect(screen.queryByText('未安装 - 点击查看原因')).toBeNull();
  });

  it('reports a failed re-detection', async () => {
    window.localStorage.setItem('tarnwick-activeTool', 'codex');
    await renderMain(<App />, { clear_detection_cache: () => Promise.reject('磁盘已满') });
    fireEvent.click(screen.getByText('未安装 - 点击查看原因'));
    fireEvent.click(screen.getByRole('button', { name: '清除缓存并重新检测' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('❌ 重新检测失败: 磁盘已满');
  });

  it('applies and stores a theme choice at once', async () => {
    await renderMain(<App />);
    openRail();
    fireEvent.click(screen.getByText('外观'));
    fireEvent.click(screen.getByText('浅色模式'));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(window.localStorage.getItem('tarnwick-theme')).toBe('light');
    fireEvent.click(screen.getByText('跟随系统'));
    expect(document.documentElement.getAttribute('data-theme')).toBe('system');
  });

  it('creates a session from the menu, or reports why it could not', async () => {
    const m = await renderMain(<App />, {
      create_chat_session: () => session('sess_1', '', 0),
    });
    m.handlers.get_chat_sessions = () => [session('sess_1', '', 0)];
    openRail();
    fireEvent.click(screen.getByText('新建对话'));
    await flush();
    expect(m.called('create_chat_session')).toEqual([{ toolId: 'claude-code' }]);
    m.handlers.create_chat_session = () => Promise.reject('数据库已锁定');
    fireEvent.click(screen.getByText('新建对话'));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('创建会话失败: 数据库已锁定');
  });

  it('lists, renames and deletes sessions in the history view', async () => {
    let list = [session('a', '第一次', 3), session('b', '', 0)];
    window.localStorage.setItem('tarnwick-activeView', 'recent');
    const m = await renderMain(<App />, {
      get_chat_sessions: () => list,
      rename_chat_session: () => null,
      delete_chat_session: () => {
        list = list.slice(1);
        return null;
      },
    });
    expect(screen.getByText('📋 历史对话')).toBeInTheDocument();
    expect(screen.getByText('第一次')).toBeInTheDocument();
    expect(screen.getByText(/3 条消息/)).toBeInTheDocument();
    expect(screen.getByText('新对话')).toBeInTheDocument();
    expect(screen.getByText(/空对话/)).toBeInTheDocument();
    window.prompt = () => '改名';
    fireEvent.click(screen.getAllByRole('button', { name: '重命名' })[0]);
    await flush();
    expect(m.called('rename_chat_session')).toEqual([{ sessionId: 'a', title: '改名' }]);
    fireEvent.click(screen.getAllByRole('button', { name: '删除' })[0]);
    await flush();
    expect(window.confirm).toHaveBeenCalledWith('确认删除此对话？');
    expect(m.called('delete_chat_session')).toEqual([{ sessionId: 'a' }]);
    expect(screen.queryByText('第一次')).toBeNull();
    list = [];
    fireEvent.click(screen.getAllByRole('button', { name: '删除' })[0]);
    await flush();
    expect(screen.getByText('暂无对话记录')).toBeInTheDocument();
  });

  it('opens the newest session at start, unless drawing it was cut short, and marks it while it draws', async () => {
    // As a renderer that died while drawing "b" leaves it.
    window.localStorage.setItem('tarnwick-drawing-session', 'b');
    const answer = { id: 1, session_id: 'a', role: 'assistant', content: '**答**', timestamp: 0 };
    const m = await renderMain(<App />, {
      get_chat_sessions: () => [session('b', '出事的', 2), session('a', '', 2)],
      get_chat_messages: () => [answer],
    });
    expect(screen.getByText('选择历史会话或点击下方按钮开始聊天')).toBeInTheDocument();
    expect(m.called('get_chat_messages')).toEqual([]);
    // Opened on purpose, a session is marked until its answers are drawn.
    fireEvent.click(screen.getAllByRole('button', { name: /未命名会话/ })[0]);
    await flush();
    expect(screen.getByText('答').tagName).toBe('STRONG');
    // Cleared once a second look finds it still drawn.
    await advance(100);
    expect(window.localStorage.getItem('tarnwick-drawing-session')).toBeNull();
  });

  it('opens neither the view nor, from the stop page, the session the renderer ended in', async () => {
    const cases = [
      { query: '', view: true, session: true },
      { query: '?renderer=ended', view: false, session: true },
      { query: '?window=main&renderer=stopped', view: false, session: false },
    ];
    for (const c of cases) {
      cleanup();
      window.localStorage.clear();
      window.history.replaceState(null, '', `/index.html${c.query}`);
      window.localStorage.setItem('tarnwick-activeView', 'memory');
      const m = await renderMain(<App />, {
        get_chat_sessions: () => [session('b', '最新的', 2), session('a', '', 2)],
        get_chat_messages: () => [],
        get_memory_files: () => [],
      });
      expect(!!screen.queryByText('🧠 记忆管理 — claude-code'), c.query).toBe(c.view);
      // Forgotten, so that the next start does not open it either.
      expect(window.localStorage.getItem('tarnwick-activeView'), c.query).toBe(c.view ? 'memory' : 'chat');
      if (c.view) {
        fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
        await flush();
      }
      expect(m.called('get_chat_messages'), c.query).toEqual(c.session ? [{ sessionId: 'b' }] : []);
      if (!c.session) {
        // Only the first list: another tool's newest session opens as always.
        m.handlers.get_chat_sessions = () => [session('c', '另一个', 2)];
        fireEvent.click(screen.getByRole('tab', { name: 'Codex' }));
        await flush();
        expect(m.called('get_chat_messages')).toEqual([{ sessionId: 'c' }]);
      }
    }
  });

  it('reads the sessions again when the history view opens', async () => {
    const m = await renderMain(<App />, { get_chat_sessions: () => [session('a', '', 0)] });
    // A turn stored since the list was read.
    m.handlers.get_chat_sessions = () => [session('a', '你好', 6)];
    openRail();
    fireEvent.click(screen.getByText('历史对话'));
    await flush();
    expect(screen.getByText('你好')).toBeInTheDocument();
    expect(screen.getByText(/6 条消息/)).toBeInTheDocument();
  });

  it('drops a list that arrives for a tool no longer active', async () => {
    let answer!: (list: ChatSession[]) => void;
    window.localStorage.setItem('tarnwick-activeView', 'recent');
    const m = await renderMain(<App />, {
      get_chat_sessions: () => [session('a', '第一次', 3)],
      rename_chat_session: () => null,
    });
    m.handlers.get_chat_sessions = ({ toolId }) =>
      toolId === 'codex' ? [] : new Promise<ChatSession[]>((res) => (answer = res));
    window.prompt = () => '改名';
    fireEvent.click(screen.getAllByRole('button', { name: '重命名' })[0]);
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: /Codex/ }));
    await flush();
    answer([session('a', '改名', 3)]);
    await flush();
    expect(screen.getByText('与 Codex 对话')).toBeInTheDocument();
    expect(screen.queryByText('改名')).toBeNull();
  });

  it('reaches the providers view from the chat toolbar', async () => {
    await renderMain(<App />);
    fireEvent.click(screen.getByRole('button', { name: '切换模型' }));
    expect(screen.getByText('Claude Code - 切换供应商')).toBeInTheDocument();
    expect(window.localStorage.getItem('tarnwick-activeView')).toBe('providers');
  });
});
