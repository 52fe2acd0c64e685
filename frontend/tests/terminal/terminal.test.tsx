import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { TERMINAL_TOOLS } from '../../src/lib/toolTable';
import type { TerminalInfo } from '../../src/terminal/terminalApi';
import { advance, flush, renderMain } from '../support/host';
// Loaded ahead so the views' lazy imports find them at once.
import '../../src/terminal/TerminalManagerView';
import '../../src/terminal/TerminalView';

// The foot counts the tools of the terminal manager, however many the catalogue gives a session.
const running = (n: number) => `共 ${n}/${TERMINAL_TOOLS.length} 运行中`;

// jsdom has no canvas, so the emulator is a recorder of what the views print.
interface FakeTerm {
  text: string;
  type(data: string): void;
  disposed: boolean;
}
const terms: FakeTerm[] = [];
vi.mock('../../src/terminal/xterm', () => ({
  openTerminal: () => {
    const listeners: ((d: string) => void)[] = [];
    const t: FakeTerm = { text: '', disposed: false, type: (d) => listeners.forEach((cb) => cb(d)) };
    terms.push(t);
    return {
      write: (s: string) => (t.text += s),
      writeln: (s: string) => (t.text += `${s}\r\n`),
      onData: (cb: (d: string) => void) => listeners.push(cb),
      focus: () => undefined,
      dispose: () => (t.disposed = true),
    };
  },
}));

const lastTerm = () => terms[terms.length - 1]!;
const openRail = () => fireEvent.click(screen.getByRole('navigation'));

/** A backend with a session table of its own, as the real one keeps it. */
function sessionBackend() {
  const sessions: TerminalInfo[] = [];
  let clock = 1765880000000;
  return {
    sessions,
    handlers: {
      list_terminals: () => sessions.map((s) => ({ ...s })),
      create_terminal_session: (a: Record<string, unknown>) => {
        const id = `term_${a.toolId}_${clock++}`;
        sessions.push({ session_id: id, tool_id: String(a.toolId), tool_name: String(a.toolId) });
        return id;
      },
      write_terminal: () => null,
      close_terminal: (a: Record<string, unknown>) => {
        const i = sessions.findIndex((s) => s.session_id === a.sessionId);
        if (i >= 0) sessions.splice(i, 1);
        return null;
      },
    },
  };
}

beforeEach(() => {
  terms.length = 0;
});

describe('terminal manager', () => {
  it('starts a tool once, types its command, and re-attaches after the view was left', async () => {
    window.localStorage.setItem('tarnwick-activeView', 'terminal-manager');
    const b = sessionBackend();
    const m = await renderMain(<App />, b.handlers);
    expect(screen.getByText(running(0))).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: /Claude Code/ }));
    await advance(50);
    expect(m.called('create_terminal_session')).toEqual([{ toolId: 'claude-code', cwd: null }]);
    const id = b.sessions[0]!.session_id;
    expect(m.called('write_terminal')).toEqual([{ sessionId: id, data: 'claude\r\n' }]);
    expect(lastTerm().text).toContain('[Tarnwick] 正在启动 Claude Code...\r\n[Tarnwick] Claude Code 已连接');

    m.emit('terminal_output', { session_id: id, data: 'claude ready> ' });
    m.emit('terminal_output', { session_id: 'term_codex_1', data: 'NOT MINE' });
    expect(lastTerm().text).toContain('claude ready> ');
    expect(lastTerm().text).not.toContain('NOT MINE');
    lastTerm().type('h');
    await flush();
    expect(m.called('write_terminal').at(-1)).toEqual({ sessionId: id, data: 'h' });
    await advance(3000);
    expect(screen.getByText(running(1))).toBeInTheDocument();

    // Away and back: the session keeps running and the click finds it again.
    openRail();
    fireEvent.click(screen.getByText('历史对话'));
    await flush();
    expect(terms[0]!.disposed).toBe(true);
    openRail();
    fireEvent.click(screen.getByText('终端管理'));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /Claude Code/ }));
    await advance(50);
    expect(m.called('create_terminal_session')).toHaveLength(1);
    expect(m.called('close_terminal')).toEqual([]);
    expect(lastTerm().text).toContain(`[Tarnwick] 重连到 Claude Code (session: ${id.slice(0, 20)}...)`);
    m.emit('terminal_output', { session_id: id, data: 'still here' });
    expect(lastTerm().text).toContain('still here');

    // A click on the running tool closes its session.
    fireEvent.click(screen.getByRole('button', { name: /Claude Code/ }));
    await flush();
    expect(m.called('close_terminal')).toEqual([{ sessionId: id }]);
    expect(screen.getByText(running(0))).toBeInTheDocument();
  });

  it('sends the working folder, shows output that beat the reply, and reports the end', async () => {
    window.localStorage.setItem('tarnwick-activeView', 'terminal-manager');
    const b = sessionBackend();
    let answer: (id: string) => void = () => undefined;
    const m = await renderMain(<App />, {
      ...b.handlers,
      create_terminal_session: () => new Promise<string>((r) => (answer = r)),
    });
    fireEvent.change(screen.getByPlaceholderText('留空则使用用户主目录'), { target: { value: ' /home/u/proj ' } });
    fireEvent.click(screen.getByRole('button', { name: /Codex CLI/ }));
    await advance(50);
    expect(m.called('create_terminal_session')).toEqual([{ toolId: 'codex', cwd: '/home/u/proj' }]);
    expect(lastTerm().text).toContain('[Tarnwick] 工作目录: /home/u/proj');
    m.emit('terminal_output', { session_id: 'term_codex_9', data: '$ ' });
    m.emit('terminal_output', { session_id: 'term_gemini-cli_9', data: 'OTHER' });
    answer('term_codex_9');
    await flush();
    expect(lastTerm().text).toMatch(/Codex CLI 已连接\r\n\$ $/);
    expect(m.called('write_terminal')).toEqual([{ sessionId: 'term_codex_9', data: 'codex\r\n' }]);
    m.emit('terminal_exit', { session_id: 'term_codex_9' });
    expect(lastTerm().text).toContain('[Codex CLI 进程已退出]');
    expect(lastTerm().text).not.toContain('OTHER');
  });

  it('prints why a tool could not start and closes nothing', async () => {
    window.localStorage.setItem('tarnwick-activeView', 'terminal-manager');
    const b = sessionBackend();
    const m = await renderMain(<App />, {
      ...b.handlers,
      create_terminal_session: () => Promise.reject('gemini 未安装或不在 PATH 中'),
    });
    fireEvent.click(screen.getByRole('button', { name: /Gemini CLI/ }));
    await advance(50);
    expect(lastTerm().text).toContain('[错误] 启动失败: gemini 未安装或不在 PATH 中');
    expect(m.called('write_terminal')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: '关闭终端' }));
    await flush();
    expect(m.called('close_terminal')).toEqual([]);
  });
});

describe('terminal of one tool', () => {
  it('connects, forwards keys, reports the end and closes the session when left', async () => {
    window.localStorage.setItem('tarnwick-activeView', 'terminal');
    const b = sessionBackend();
    const m = await renderMain(<App />, b.handlers);
    expect(m.called('create_terminal_session')).toEqual([{ toolId: 'claude-code' }]);
    const id = b.sessions[0]!.session_id;
    expect(lastTerm().text).toContain('[Tarnwick] 终端已连接...');
    expect(screen.getByText('已连接')).toBeInTheDocument();
    m.emit('terminal_output', { session_id: id, data: 'hello' });
    expect(lastTerm().text).toContain('hello');
    lastTerm().type('ls\r');
    await flush();
    expect(m.called('write_terminal')).toEqual([{ sessionId: id, data: 'ls\r' }]);
    m.emit('terminal_exit', { session_id: id });
    expect(lastTerm().text).toContain('[进程已退出]');
    expect(screen.getByText('未连接')).toBeInTheDocument();

    openRail();
    fireEvent.click(screen.getByText('历史对话'));
    await flush();
    expect(m.called('close_terminal')).toEqual([{ sessionId: id }]);
  });

  it('keeps one write on its way and sends what came meanwhile together in the next', async () => {
    window.localStorage.setItem('tarnwick-activeView', 'terminal');
    const b = sessionBackend();
    const writes: { resolve: () => void; reject: (e: string) => void }[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const m = await renderMain(<App />, {
      ...b.handlers,
      write_terminal: () =>
        new Promise<null>((resolve, reject) => writes.push({ resolve: () => resolve(null), reject })),
    });
    const id = b.sessions[0]!.session_id;
    const sent = () => m.called('write_terminal').map((a) => a.data);

    // The emulator answering a printed burst of cursor-position queries, all in one turn.
    const report = '\x1b[24;80R';
    for (let i = 0; i < 1000; i += 1) lastTerm().type(report);
    await flush();
    expect(sent()).toEqual([report.repeat(1000)]);
    expect(m.called('write_terminal')[0]).toEqual({ sessionId: id, data: report.repeat(1000) });

    lastTerm().type('l');
    await flush();
    lastTerm().type('s');
    await flush();
    expect(sent()).toHaveLength(1);
    // A failed write is reported and the input behind it still goes out.
    writes.shift()!.reject('写入终端超时: 终端中的程序没有读取输入，其余输入未发送');
    await flush();
    expect(sent()).toEqual([report.repeat(1000), 'ls']);
    expect(errors).toHaveBeenCalledWith(
      '[terminal] write failed:',
      '写入终端超时: 终端中的程序没有读取输入，其余输入未发送',
    );
    writes.shift()!.resolve();
    await flush();
    lastTerm().type('\r');
    await flush();
    expect(sent()).toEqual([report.repeat(1000), 'ls', '\r']);
    errors.mockRestore();
  });

  it('closes a session that answers after the view was left', async () => {
    window.localStorage.setItem('tarnwick-activeView', 'terminal');
    let answer: (id: string) => void = () => undefined;
    const m = await renderMain(<App />, {
      ...sessionBackend().handlers,
      create_terminal_session: () => new Promise<string>((r) => (answer = r)),
    });
    openRail();
    fireEvent.click(screen.getByText('历史对话'));
    await flush();
    answer('term_claude-code_5');
    await flush();
    expect(m.called('close_terminal')).toEqual([{ sessionId: 'term_claude-code_5' }]);
  });

  it('prints a failed start', async () => {
    window.localStorage.setItem('tarnwick-activeView', 'terminal');
    await renderMain(<App />, { create_terminal_session: () => Promise.reject('claude 未安装或不在 PATH 中') });
    expect(lastTerm().text).toContain('[错误] 启动失败: claude 未安装或不在 PATH 中');
    expect(screen.getByText('未连接')).toBeInTheDocument();
  });
});
