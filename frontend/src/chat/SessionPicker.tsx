import type { ChatSession } from './chatApi';
import { hhmm } from './messages';

interface Props {
  sessions: ChatSession[];
  toolName: string;
  onNew: () => void;
  onPick: (id: string) => void;
}

/** What the chat view shows before a session is chosen. */
export function SessionPicker({ sessions, toolName, onNew, onPick }: Props) {
  return (
    <div className="chat-welcome">
      <h2>与 {toolName} 对话</h2>
      <p className="muted">选择历史会话或点击下方按钮开始聊天</p>
      <button type="button" className="btn btn-primary" onClick={onNew}>
        + 新建对话
      </button>
      {sessions.length > 0 && (
        <div className="chat-history">
          <h3>历史会话</h3>
          <ul>
            {sessions.map((s) => (
              <li key={s.id}>
                <button type="button" className="chat-history-item" onClick={() => onPick(s.id)}>
                  <span>{s.title || '未命名会话'}</span>
                  <span className="muted">
                    {s.message_count} 条 · {hhmm(s.updated_at)}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
