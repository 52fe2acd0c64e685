import { useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge';
import { useApp } from '../context';
import { displayName } from '../lib/tools';
import { terminalApi } from './terminalApi';
import { SessionLink } from './sessionLink';
import { TerminalInput } from './terminalInput';
import './terminal.css';
import { openTerminal } from './xterm';

/** The active tool's own terminal, opened from the chat view; it lives as long as the view. */
export function TerminalView() {
  const app = useApp();
  const toolId = app.activeTool;
  const name = app.tools.find((t) => t.id === toolId)?.name ?? displayName(toolId);
  const box = useRef<HTMLDivElement>(null);
  const [connected, setConnected] = useState(false);

  useEffect(() => {
    const term = openTerminal(box.current!);
    let sid: string | null = null;
    let gone = false;
    const link = new SessionLink({
      output: (data) => term.write(data),
      exit: () => {
        term.writeln('\r\n[进程已退出]');
        setConnected(false);
      },
    });
    const input = new TerminalInput(
      (data) => (sid ? terminalApi.writeTerminal(sid, data) : null),
      (why) => console.error('[terminal] write failed:', why),
    );
    term.onData((data) => input.push(data));

    (async () => {
      try {
        await link.open();
        if (gone) return;
        const id = await terminalApi.createTerminalSession(toolId);
        if (gone) {
          // The view went away while the session started: nobody will show it.
          terminalApi.closeTerminal(id).catch(() => undefined);
          return;
        }
        sid = id;
        term.writeln('[Tarnwick] 终端已连接...');
        setConnected(true);
        link.bind(id);
        term.focus();
      } catch (e) {
        if (!gone) term.writeln(`[错误] 启动失败: ${errorText(e)}`);
      }
    })();

    return () => {
      gone = true;
      link.dispose();
      if (sid) terminalApi.closeTerminal(sid).catch(() => undefined);
      term.dispose();
    };
  }, [toolId]);

  return (
    <section className="view view-terminal">
      <div className="view-head term-head">
        <h2 className="view-title">{name}</h2>
        <span className={`term-state ${connected ? 'ok-text' : 'muted'}`}>{connected ? '已连接' : '未连接'}</span>
      </div>
      <div className="term-box" ref={box} data-testid="terminal" />
    </section>
  );
}
