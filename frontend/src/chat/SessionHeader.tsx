import { useRef, useState } from 'react';
import { errorText } from '../bridge';
import { useApp } from '../context';
import { lazyComponent } from '../lib/lazy';
import { chatApi, type Announcement } from './chatApi';

// The banner's sanitiser is large and most starts have no announcement to show.
const AnnouncementBanner = lazyComponent(() => import('./Announcement').then((m) => m.AnnouncementBanner));

interface Props {
  sessionId: string;
  title: string;
  announcement: Announcement | null;
  onNew: () => void;
}

export function SessionHeader({ sessionId, title, announcement, onNew }: Props) {
  const app = useApp();
  const [editing, setEditingState] = useState<string | null>(null);
  // Enter saves and then the field's blur would save a second time.
  const open = useRef(false);
  const setEditing = (v: string | null) => {
    open.current = v !== null;
    setEditingState(v);
  };

  async function save() {
    if (!open.current) return;
    const next = (editing ?? '').trim();
    setEditing(null);
    if (!next || next === title) return;
    try {
      await chatApi.renameChatSession(sessionId, next);
      app.toast('会话已重命名', 2000);
    } catch (e) {
      console.error('[chat] rename failed:', errorText(e));
      app.toast('重命名失败', 2000);
    }
    await app.reloadSessions();
  }

  async function remove() {
    try {
      await chatApi.deleteChatSession(sessionId);
      app.toast('会话已删除', 2000);
    } catch (e) {
      console.error('[chat] delete failed:', errorText(e));
      app.toast('删除失败', 2000);
      return;
    }
    onNew();
  }

  return (
    <div className="chat-head">
      {editing !== null ? (
        <input
          className="input chat-title-input"
          aria-label="会话标题"
          autoFocus
          value={editing}
          onChange={(e) => setEditing(e.target.value)}
          onBlur={() => void save()}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void save();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              setEditing(null);
            }
          }}
        />
      ) : (
        <h2 className="chat-title" title="双击重命名" onDoubleClick={() => setEditing(title)}>
          {title || '新对话'}
        </h2>
      )}
      <button type="button" className="link-btn" onClick={() => setEditing(title)}>
        ✏️ 重命名
      </button>
      {announcement?.enabled === true && !!announcement.content && <AnnouncementBanner data={announcement} />}
      <div className="chat-head-actions">
        <button type="button" className="btn btn-sm" onClick={onNew}>
          + 新对话
        </button>
        <button type="button" className="btn btn-sm" onClick={() => app.openDialog('bundled-skills')}>
          📦 内置技能
        </button>
        <button type="button" className="btn btn-sm" onClick={() => void remove()}>
          🗑️ 删除
        </button>
      </div>
    </div>
  );
}
