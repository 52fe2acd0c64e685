import { useEffect, useRef, useState } from 'react';
import { errorText, listen, win, type Unlisten } from '../bridge';
import { relativeTime } from '../lib/time';
import { overlayTag } from '../lib/tools';
import { skillsApi, type SkillInvoke } from '../skills/skillsApi';
import { applyInvoke, clearActive, emptyOverlay, fromRows, type OverlayState } from './overlayList';
import './overlay.css';

// Light tag colours (the cyan ones) need dark text to stay readable.
function textOn(hex: string): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) return '#fff';
  const [r, g, b] = [m[1], m[2], m[3]].map((x) => parseInt(x, 16));
  return 0.299 * r + 0.587 * g + 0.114 * b > 160 ? '#0b0b12' : '#fff';
}

export function Overlay() {
  const [state, setState] = useState<OverlayState>(emptyOverlay);
  const [now, setNow] = useState(() => Date.now());
  const listRef = useRef<HTMLUListElement>(null);
  const seq = useRef(0);

  useEffect(() => {
    let live = true;
    const load = () =>
      skillsApi
        .getRecentSkillInvokes(50)
        .then((rows) => {
          if (live) setState((s) => ({ entries: fromRows(rows), active: s.active }));
        })
        .catch((e) => console.error('[skill-overlay] load failed:', errorText(e)));
    void load();
    skillsApi
      .dedupSkillInvokeLogAll()
      .then((n) => {
        console.log('[skill-overlay] deduped:', n, 'rows');
        if (n > 0) void load();
      })
      .catch((e) => console.error('[skill-overlay] dedup failed:', errorText(e)));
    win.setFocus().catch(() => undefined);

    const subs: Promise<Unlisten | void>[] = [
      listen<SkillInvoke>('skill-invoked', (p) => {
        if (!p) return;
        seq.current += 1;
        const key = `live:${seq.current}`;
        setState((s) => applyInvoke(s, p, key));
        setNow(Date.now());
      }).catch(() => undefined),
      listen('chat-finished', () => setState((s) => clearActive(s))).catch(() => undefined),
    ];
    const tick = window.setInterval(() => setNow(Date.now()), 30000);
    return () => {
      live = false;
      window.clearInterval(tick);
      subs.forEach((u) => void u.then((f) => f && f()));
    };
  }, []);

  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [state.entries.length]);

  return (
    <div className="overlay" data-testid="overlay">
      <div
        className="overlay-head"
        onMouseDown={(e) => {
          if ((e.target as HTMLElement).closest('button')) return;
          win.startDragging().catch(() => undefined);
        }}
      >
        <span className="overlay-title">技能调用记录</span>
        <button
          type="button"
          className="overlay-close"
          aria-label="关闭"
          onClick={() => win.close().catch(() => undefined)}
        >
          ×
        </button>
      </div>
      {state.entries.length === 0 ? (
        <p className="overlay-empty">暂无调用记录</p>
      ) : (
        <ul className="overlay-list" ref={listRef}>
          {state.entries.map((e) => {
            const [tag, color] = overlayTag(e.tool_id);
            const active = state.active.includes(e.key);
            return (
              <li key={e.key} className={`overlay-item ${active ? 'active' : ''}`} data-testid="overlay-item">
                <div className="overlay-meta">
                  <span className="overlay-tag" style={{ background: color, color: textOn(color) }}>
                    {tag}
                  </span>
                  <span className="overlay-time">{relativeTime(e.created_at, now)}</span>
                </div>
                <div className="overlay-skill">
                  {active && <span className="overlay-bolt">⚡</span>}
                  {e.skill_name || e.skill_slug}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
