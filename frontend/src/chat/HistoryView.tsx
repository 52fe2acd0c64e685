import { useEffect } from 'react';
import { errorText } from '../bridge';
import { useApp } from '../context';
import { formatUnixSeconds } from '../lib/time';
import { chatApi } from './chatApi';
import './history.css';

export function HistoryView() {
  const app = useApp();
  const { reloadSessions } = app;

  // Turns stored while another view was open change the counts and times shown here.
  useEffect(() => {
    void reloadSessions();
  }, [reloadSessions]);

  async function rename(id: string, title: string) {
    const next = window.prompt('新名称', title);
    if (next === null) return;
    try {
      await chatApi.renameChatSession(id, next);
    } catch (e) {
      app.toast(`❌ 重命名失败: ${errorText(e)}`);
    }
    await app.reloadSessions();
  }

  async function remove(id: string) {
    if (!window.confirm('确认删除此对话？')) return;
    try {
      await chatApi.deleteChatSession(id);
      if (app.currentSession === id) app.setCurrentSession(null);
    } catch (e) {
      app.toast(`❌ 删除失败: ${errorText(e)}`);
    }
    await app.reloadSessions();
  }

  return (
    <section className="view view-history">
      <h2 className="view-title">📋 历史对话</h2>
      {app.sessions.length === 0 ? (
        <p className="empty">暂无对话记录</p>
      ) : (
        <ul className="session-list">
          {app.sessions.map((s) => (
            <li key={s.id} className={`session ${s.id === app.currentSession ? 'active' : ''}`}>
              <button
                type="button"
                className="session-main"
                onClick={() => {
                  app.setCurrentSession(s.id);
                  app.setView('chat');
                }}
              >
                <span className="session-title">{s.title || '新对话'}</span>
                <span className="session-meta">
                  {s.message_count > 0 ? `${s.message_count} 条消息` : '空对话'} · {formatUnixSeconds(s.updated_at)}
                </span>
              </button>
              <button type="button" className="icon-btn" aria-label="重命名" onClick={() => rename(s.id, s.title)}>
                ✏️
              </button>
              <button type="button" className="icon-btn" aria-label="删除" onClick={() => remove(s.id)}>
                🗑️
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
