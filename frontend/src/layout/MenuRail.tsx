import { useState } from 'react';
import { errorText } from '../bridge';
import { chatApi } from '../chat/chatApi';
import { useApp } from '../context';
import { MENU, type MenuItem } from './menu';

export function MenuRail() {
  const app = useApp();
  const [expanded, setExpanded] = useState(false);
  const [folded, setFolded] = useState<Record<string, boolean>>({});

  async function act(item: MenuItem) {
    const a = item.action;
    switch (a.kind) {
      case 'view':
        app.setView(a.view);
        break;
      case 'dialog':
        app.openDialog(a.dialog);
        break;
      case 'check-update':
        app.openDialog('update', { autoCheck: true });
        break;
      case 'new-chat':
        app.setView('chat');
        try {
          const s = await chatApi.createChatSession(app.activeTool);
          app.setCurrentSession(s.id);
          await app.reloadSessions();
        } catch (e) {
          app.toast(`创建会话失败: ${errorText(e)}`);
        }
        break;
    }
  }

  return (
    <nav
      className={`rail ${expanded ? 'rail-open' : 'rail-closed'}`}
      aria-label="菜单"
      onClick={() => {
        if (!expanded) setExpanded(true);
      }}
    >
      <button
        type="button"
        className="rail-toggle"
        aria-label={expanded ? '收起菜单' : '展开菜单'}
        onClick={(e) => {
          e.stopPropagation();
          setExpanded((v) => !v);
        }}
      >
        {expanded ? '«' : '»'}
      </button>
      <div className="rail-groups">
        {MENU.map((g) => (
          <div key={g.id} className="rail-group">
            {expanded && (
              <button
                type="button"
                className="rail-group-head"
                aria-expanded={!folded[g.id]}
                onClick={() => setFolded((f) => ({ ...f, [g.id]: !f[g.id] }))}
              >
                <span>{g.label}</span>
                <span className="chev">{folded[g.id] ? '▸' : '▾'}</span>
              </button>
            )}
            {!folded[g.id] &&
              g.items.map((item) => {
                const active = item.action.kind === 'view' && app.activeView === item.action.view;
                return (
                  <button
                    key={item.id}
                    type="button"
                    className={`rail-item ${active ? 'active' : ''}`}
                    title={item.label}
                    data-item={item.id}
                    onClick={(e) => {
                      if (!expanded) return;
                      e.stopPropagation();
                      void act(item);
                    }}
                  >
                    <span className="rail-icon">{item.icon}</span>
                    {expanded && <span className="rail-label">{item.label}</span>}
                    {item.id === 'check-update' && app.update.hasUpdate && (
                      <span className="red-dot" aria-label="有新版本" />
                    )}
                  </button>
                );
              })}
          </div>
        ))}
      </div>
      <button
        type="button"
        className="rail-version"
        onClick={(e) => {
          e.stopPropagation();
          app.openDialog('update');
        }}
      >
        {`v${app.appVersion}`}
        {app.update.hasUpdate && <span className="red-dot" aria-label="有新版本" />}
      </button>
    </nav>
  );
}
