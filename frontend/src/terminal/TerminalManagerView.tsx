import { useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge';
import { ToolBadge } from '../components/ToolBadge';
import { TERMINAL_TOOLS, type ViewTool } from '../lib/toolTable';
import { terminalApi, type TerminalInfo } from './terminalApi';
import { SessionLink } from './sessionLink';
import { TerminalInput } from './terminalInput';
import './terminal.css';
import { openTerminal, type TermHandle } from './xterm';

export const LIST_EVERY_MS = 3000;
// Lets the old terminal's element leave the page before the next one opens in its box.
export const REATTACH_DELAY_MS = 50;

const sleep = (ms: number) => new Promise<void>((r) => window.setTimeout(r, ms));

interface Attached {
  toolId: string;
  term: TermHandle;
  link: SessionLink;
  sid: string | null;
}

/** Terminals of all six tools; sessions keep running when the view is left and are re-attached. */
export function TerminalManagerView() {
  const [sessions, setSessions] = useState<TerminalInfo[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [cwd, setCwd] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const attached = useRef<Attached | null>(null);
  // Bumped by every click and by leaving, so a slow start does not attach to a view that moved on.
  const generation = useRef(0);
  const mounted = useRef(true);

  async function refresh(): Promise<TerminalInfo[]> {
    try {
      const list = await terminalApi.listTerminals();
      if (mounted.current) setSessions(list);
      return list;
    } catch (e) {
      console.error('[terminal-manager] list_terminals failed:', errorText(e));
      return [];
    }
  }

  function detach() {
    const a = attached.current;
    attached.current = null;
    if (!a) return;
    a.link.dispose();
    a.term.dispose();
  }

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = window.setInterval(() => void refresh(), LIST_EVERY_MS);
    return () => {
      mounted.current = false;
      generation.current += 1;
      window.clearInterval(timer);
      detach();
    };
  }, []);

  async function closeActive() {
    const a = attached.current;
    generation.current += 1;
    detach();
    setActive(null);
    if (a?.sid) {
      await terminalApi
        .closeTerminal(a.sid)
        .catch((e) => console.error('[terminal-manager] close failed:', errorText(e)));
    }
    await refresh();
  }

  async function openTool(tool: ViewTool) {
    if (active === tool.id) {
      await closeActive();
      return;
    }
    const gen = ++generation.current;
    detach();
    setActive(tool.id);
    await sleep(REATTACH_DELAY_MS);
    if (gen !== generation.current || !box.current) return;

    const term = openTerminal(box.current);
    const here: Attached = { toolId: tool.id, term, sid: null, link: null as unknown as SessionLink };
    here.link = new SessionLink({
      output: (data) => term.write(data),
      exit: () => {
        term.writeln(`\r\n[${tool.name} 进程已退出]`);
        here.sid = null;
        void refresh();
      },
    });
    const input = new TerminalInput(
      (data) => (here.sid ? terminalApi.writeTerminal(here.sid, data) : null),
      (why) => console.error('[terminal-manager] write failed:', why),
    );
    term.onData((data) => input.push(data));
    attached.current = here;
    const stale = () => gen !== generation.current;

    try {
      await here.link.open();
    } catch (e) {
      if (!stale()) term.writeln(`[错误] 启动失败: ${errorText(e)}`);
      return;
    }
    if (stale()) return;
    const list = await refresh();
    if (stale()) return;
    const existing = list.find((s) => s.tool_id === tool.id);
    if (existing) {
      here.sid = existing.session_id;
      term.writeln(`[Tarnwick] 重连到 ${tool.name} (session: ${existing.session_id.slice(0, 20)}...)`);
      here.link.bind(existing.session_id);
      term.focus();
      return;
    }

    const folder = cwd.trim();
    term.writeln(`[Tarnwick] 正在启动 ${tool.name}...`);
    if (folder) term.writeln(`[Tarnwick] 工作目录: ${folder}`);
    let id: string;
    try {
      id = await terminalApi.createTerminalSession(tool.id, folder || null);
    } catch (e) {
      if (!stale()) term.writeln(`[错误] 启动失败: ${errorText(e)}`);
      return;
    }
    // A session started for a view that moved on keeps running; the next click re-attaches it.
    if (stale()) return;
    here.sid = id;
    term.writeln(`[Tarnwick] ${tool.name} 已连接`);
    here.link.bind(id);
    term.focus();
    await terminalApi
      .writeTerminal(id, `${tool.command}\r\n`)
      .catch((e) => term.writeln(`[错误] 启动失败: ${errorText(e)}`));
    void refresh();
  }

  const running = new Set(sessions.map((s) => s.tool_id));
  const runningCount = TERMINAL_TOOLS.filter((t) => running.has(t.id)).length;
  const activeTool = TERMINAL_TOOLS.find((t) => t.id === active);

  return (
    <section className="view view-terminal-manager">
      <div className="view-head">
        <h2 className="view-title">终端管理</h2>
      </div>
      <div className="tm-body">
        <aside className="tm-side">
          <label className="field">
            <span className="field-label">工作目录</span>
            <input
              className="input"
              value={cwd}
              placeholder="留空则使用用户主目录"
              onChange={(e) => setCwd(e.target.value)}
            />
          </label>
          <ul className="tm-list">
            {TERMINAL_TOOLS.map((t) => (
              <li key={t.id}>
                <button
                  type="button"
                  className={`tm-tool ${active === t.id ? 'tm-active' : ''}`}
                  data-tool={t.id}
                  aria-pressed={active === t.id}
                  onClick={() => void openTool(t)}
                >
                  <ToolBadge id={t.id} name={t.name} size={24} />
                  <span className="tm-name">{t.name}</span>
                  {running.has(t.id) && <span className="tm-running" title="运行中" aria-label="运行中" />}
                </button>
              </li>
            ))}
          </ul>
          <div className="tm-foot muted">
            共 {runningCount}/{TERMINAL_TOOLS.length} 运行中
          </div>
        </aside>
        <div className="tm-main">
          {activeTool ? (
            <div className="term-head tm-term-head">
              <span>{activeTool.name}</span>
              <button type="button" className="icon-btn" aria-label="关闭终端" onClick={() => void closeActive()}>
                ✕
              </button>
            </div>
          ) : (
            <div className="empty tm-empty">选择左侧的工具打开终端</div>
          )}
          <div className="term-box" ref={box} data-testid="terminal" />
        </div>
      </div>
    </section>
  );
}
