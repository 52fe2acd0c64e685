import { Component, memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../bridge';
import { cardText, displayText } from './attachments';
import { copyText } from '../lib/clipboard';
import { lazyComponent } from '../lib/lazy';
import { KEYS, readKey, removeKey, writeKey } from '../lib/storage';
import { whenDrawn } from './markdownPool';
import { hhmm, skillsAfter, type DisplayMessage } from './messages';
import { PlainText } from './PlainText';

// The markdown renderer is a large share of the page's script; until it is
// fetched an answer shows as its plain text.
const Markdown = lazyComponent(
  () => import('./Markdown').then((m) => m.Markdown),
  ({ text }) => <PlainText className="md md-plain" text={text} />,
);

/**
 * A message whose rendering fails shows its text instead, so one hostile
 * answer cannot take the whole window (and the way to delete it) with it. It
 * stays plain from then on: a streamed answer would fail again on every token.
 */
class PlainOnError extends Component<{ text: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(e: unknown) {
    console.error('[chat] message shown as plain text:', errorText(e));
  }
  render() {
    if (this.state.failed) return <PlainText className="md md-plain" text={this.props.text} />;
    return this.props.children;
  }
}

interface Props {
  /** The session shown; it is marked as being drawn until its answers are. */
  sessionId?: string | null;
  messages: DisplayMessage[];
  toast: (t: string, ms?: number) => void;
  onReEdit: (text: string) => void;
}

interface ItemProps {
  m: DisplayMessage;
  skills: string;
  toast: (t: string, ms?: number) => void;
  onReEdit: (text: string) => void;
  onZoom: (src: string) => void;
}

// One message per component, so a streamed token re-renders only the answer it belongs to.
const MessageItem = memo(function MessageItem({ m, skills, toast, onReEdit, onZoom }: ItemProps) {
  const text = displayText(m.content);
  const cards = (m.files ?? []).filter((f) => f.kind !== 'image');
  return (
    <div className={`chat-msg chat-${m.role} ${m.id.startsWith('err_') ? 'chat-err' : ''}`} data-testid="chat-msg">
      <div className="chat-bubble">
        {cards.length > 0 && (
          <div className="chat-cards">
            {cards.map((c, j) => (
              <div key={j} className={`chat-card chat-card-${c.kind}`}>
                <span className="chat-card-name">📄 {c.name}</span>
                <span className="chat-card-meta">{cardText(c)}</span>
              </div>
            ))}
          </div>
        )}
        {m.role === 'assistant' && m.content === '' ? (
          <span className="chat-thinking">
            正在思考<span className="dots">…</span>
          </span>
        ) : (
          <PlainOnError text={text}>
            <Markdown text={text} toast={toast} onImage={onZoom} />
          </PlainOnError>
        )}
      </div>
      <div className="chat-meta">
        <span>{hhmm(m.timestamp)}</span>
        {skills && <span className="chat-skill">⚡ {skills}</span>}
        <span className="chat-actions">
          <button
            type="button"
            className="link-btn"
            onClick={() =>
              copyText(text).then(
                () => toast('已复制'),
                (e) => console.error('[chat] copy failed:', errorText(e)),
              )
            }
          >
            复制
          </button>
          <button type="button" className="link-btn" onClick={() => onReEdit(text)}>
            重新编辑
          </button>
          <button type="button" className="link-btn" onClick={() => toast('分享功能开发中')}>
            分享
          </button>
        </span>
      </div>
    </div>
  );
});

export function MessageList({ sessionId, messages, toast, onReEdit }: Props) {
  const end = useRef<HTMLDivElement>(null);
  const scrolled = useRef(false);
  const [zoom, setZoom] = useState<string | null>(null);

  useEffect(() => {
    if (!sessionId || messages.length === 0) return;
    if (readKey(KEYS.drawingSession) !== sessionId) writeKey(KEYS.drawingSession, sessionId);
    let live = true;
    const done = () => {
      if (live && readKey(KEYS.drawingSession) === sessionId) removeKey(KEYS.drawingSession);
    };
    Markdown.preload().then(
      () => whenDrawn(done),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [sessionId, messages]);

  useEffect(() => {
    const el = end.current;
    if (!el || typeof el.scrollIntoView !== 'function') return;
    el.scrollIntoView({ behavior: scrolled.current ? 'smooth' : 'auto', block: 'end' });
    scrolled.current = true;
  }, [messages]);

  return (
    <div className="chat-messages" data-testid="chat-messages">
      {messages.map((m, i) =>
        m.kind === 'skill-invocation' ? null : (
          <MessageItem
            key={m.id}
            m={m}
            skills={m.role === 'assistant' ? skillsAfter(messages, i).join('、') : ''}
            toast={toast}
            onReEdit={onReEdit}
            onZoom={setZoom}
          />
        ),
      )}
      <div ref={end} />
      {zoom && (
        <div className="chat-zoom" onClick={() => setZoom(null)}>
          <img src={zoom} alt="" />
        </div>
      )}
    </div>
  );
}
