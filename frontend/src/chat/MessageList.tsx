import {
  Component,
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { errorText } from '../bridge';
import { cardText, displayText } from './attachments';
import { copyText } from '../lib/clipboard';
import { lazyComponent } from '../lib/lazy';
import { KEYS, readKey, removeKey, writeKey } from '../lib/storage';
import { budget } from './budget';
import { EndFollower } from './follow';
import { allot, estimate, windowOf, type Cost, type View } from './listWindow';
import type { DrawnCost } from './Markdown';
import { hhmm, skillsAfter, type DisplayMessage } from './messages';
import { PlainText } from './PlainText';
import { CutNote, isCutAnswer } from './CutNote';

// The markdown renderer is a large share of the page's script; until it is
// fetched an answer shows as its plain text.
const Markdown = lazyComponent(
  () => import('./Markdown').then((m) => m.Markdown),
  ({ text }) => <PlainText className="md md-plain md-pending" text={text} />,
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
  order: number;
  skills: string;
  toast: (t: string, ms?: number) => void;
  onReEdit: (text: string) => void;
  onZoom: (src: string) => void;
  room: number;
  onCost: (id: string, c: Cost) => void;
}

// One message per component, so a streamed token re-renders only the answer it belongs to.
const MessageItem = memo(function MessageItem({ m, order, skills, toast, onReEdit, onZoom, room, onCost }: ItemProps) {
  const text = displayText(m.content);
  const chars = m.content.length;
  const cost = useCallback((c: DrawnCost) => onCost(m.id, { ...c, chars }), [m.id, chars, onCost]);
  const cards = (m.files ?? []).filter((f) => f.kind !== 'image');
  return (
    <div
      className={`chat-msg chat-${m.role} ${m.id.startsWith('err_') ? 'chat-err' : ''}`}
      data-testid="chat-msg"
      data-mid={m.id}
    >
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
            <Markdown text={text} order={order} toast={toast} onImage={onZoom} room={room} onCost={cost} />
          </PlainOnError>
        )}
        {m.role === 'assistant' && isCutAnswer(m.content) && <CutNote />}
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

const pause = (ms: number) => new Promise((r) => window.setTimeout(r, ms));

const decodes = new WeakMap<HTMLImageElement, { src: string; done: boolean }>();
let decoded: Promise<unknown> = Promise.resolve();

/**
 * Whether an image is still to be decoded: a data URL is complete long
 * before the engine has decoded it, and the decoding is what costs memory.
 * One that fails to decode is done with. They are decoded one at a time:
 * the window's images together may be many answers' pixels.
 */
function decoding(img: HTMLImageElement): boolean {
  const d = decodes.get(img);
  if (d && d.src === img.src) return !d.done;
  const entry = { src: img.src, done: false };
  decodes.set(img, entry);
  decoded = decoded
    .then(() => (typeof img.decode === 'function' ? img.decode() : undefined))
    .catch(() => undefined)
    .then(() => (entry.done = true));
  return true;
}

/** Whether an answer in the list is still being drawn: its renderer, its blocks or its images. */
function drawing(el: HTMLElement): boolean {
  if (el.querySelector('.md-pending, [data-md-waiting]')) return true;
  let busy = false;
  // Every image is looked at, so that all of them are queued at once.
  el.querySelectorAll('img').forEach((i) => (busy = decoding(i) || !i.complete || busy));
  return busy;
}

const users = (list: DisplayMessage[]) => list.reduce((n, m) => n + (m.role === 'user' ? 1 : 0), 0);

export function MessageList({ sessionId, messages, toast, onReEdit }: Props) {
  const list = useRef<HTMLDivElement>(null);
  const [zoom, setZoom] = useState<string | null>(null);
  const [view, setView] = useState<View>({ top: 0, height: 0, pinned: true });
  const [heights, setHeights] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [costs, setCosts] = useState<ReadonlyMap<string, Cost>>(() => new Map());
  const onCost = useCallback(
    (id: string, c: Cost) =>
      setCosts((prev) => {
        const p = prev.get(id);
        if (p && p.nodes === c.nodes && p.done === c.done && p.cut === c.cut && p.chars === c.chars) return prev;
        return new Map(prev).set(id, c);
      }),
    [],
  );
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());
  const watching = useRef<string | null>(null);
  /** When an answer drawn or the view last moved. */
  const moved = useRef(0);
  const [end] = useState(() => new EndFollower());
  const seen = useRef<{ session: string | null | undefined; list: DisplayMessage[] | null; users: number }>({
    session: undefined,
    list: null,
    users: 0,
  });

  const shown = useMemo(
    () => messages.flatMap((m, i) => (m.kind === 'skill-invocation' ? [] : [{ m, i }])),
    [messages],
  );
  const gap = budget().list.gapPx;
  const sizes = shown.map(({ m }) => {
    const h = heights.get(m.id);
    return h === undefined ? estimate(m) : h + gap;
  });
  const { first, last } = windowOf(sizes, view);
  const rooms = allot(
    sizes,
    first,
    last,
    view,
    shown.map(({ m }) => m),
    costs,
  );
  const sum = (from: number, to: number) => sizes.slice(from, to).reduce((a, b) => a + b, 0);
  const above = sum(0, first);
  const below = sum(last, sizes.length);

  // A session opened starts at its end, at once; a message the user sends
  // brings the end back into view.
  useLayoutEffect(() => {
    const pin = () => setView((v) => (v.pinned ? v : { ...v, pinned: true }));
    if (seen.current.session !== sessionId) {
      seen.current = { session: sessionId, list: null, users: 0 };
      end.open();
      pin();
    }
    if (messages.length === 0) return;
    const s = seen.current;
    const n = users(messages);
    if (s.list && s.list !== messages) end.changed();
    if (s.list && n > s.users) {
      end.pin();
      pin();
    }
    s.list = messages;
    s.users = n;
  }, [sessionId, messages, end]);

  useLayoutEffect(() => (list.current ? end.attach(list.current) : undefined), [end]);

  // The answers drawn are measured as they change, images and all; the list
  // itself too, whose end moves when it is resized.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    const ro = new ResizeObserver((entries) => {
      moved.current = Date.now();
      setHeights((prev) => {
        let next: Map<string, number> | null = null;
        for (const e of entries) {
          const id = (e.target as HTMLElement).dataset.mid;
          const h = (e.target as HTMLElement).offsetHeight;
          if (!id || !e.target.isConnected || prev.get(id) === h) continue;
          next ??= new Map(prev);
          next.set(id, h);
        }
        return next ?? prev;
      });
      end.follow();
    });
    ro.observe(el);
    observer.current = ro;
    const els = observed.current;
    return () => {
      ro.disconnect();
      els.clear();
      observer.current = null;
    };
  }, [end]);
  useLayoutEffect(() => {
    const el = list.current;
    const ro = observer.current;
    if (!el || !ro) return;
    // An observed element is kept alive: those gone from the window are let go.
    for (const c of observed.current) {
      if (!c.isConnected) {
        ro.unobserve(c);
        observed.current.delete(c);
      }
    }
    el.querySelectorAll<HTMLElement>(':scope > [data-mid]').forEach((c) => {
      if (observed.current.has(c)) return;
      observed.current.add(c);
      ro.observe(c);
    });
  });

  // At the end, the end stays in view as answers come and grow.
  useLayoutEffect(() => end.follow());

  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    const top = el.scrollTop;
    const height = el.clientHeight;
    const pinned = end.scrolled();
    moved.current = Date.now();
    setView((v) => (v.top === top && v.height === height && v.pinned === pinned ? v : { top, height, pinned }));
  };

  // The session is marked as being drawn while an answer in the window is
  // not yet drawn in full (its renderer still loading, blocks still to parse
  // or draw, images still loading): a renderer that dies on one then does not
  // reopen it at start. Looked at after every commit, so answers the window
  // takes in as it moves or is measured are marked before they are drawn.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el || !sessionId || watching.current === sessionId || !drawing(el)) return;
    if (readKey(KEYS.drawingSession) !== sessionId) writeKey(KEYS.drawingSession, sessionId);
    const id = sessionId;
    watching.current = id;
    // Drawn, and still: what a move or a measure brings into the window is
    // drawn and decoded before the mark goes.
    const busy = () => drawing(el) || Date.now() - moved.current < budget().list.stillMs;
    (async () => {
      while (list.current === el && watching.current === id && busy()) await pause(budget().list.drawPollMs);
      if (watching.current === id) watching.current = null;
      if (readKey(KEYS.drawingSession) === id) removeKey(KEYS.drawingSession);
    })().catch(() => undefined);
  });

  // A page that goes on purpose (a reload) was not
  // killed by what it drew: its session opens again at the next start. A
  // renderer that dies runs no handler, so its mark stays.
  useEffect(() => {
    if (!sessionId) return;
    const leave = () => {
      if (readKey(KEYS.drawingSession) === sessionId) removeKey(KEYS.drawingSession);
    };
    window.addEventListener('pagehide', leave);
    return () => window.removeEventListener('pagehide', leave);
  }, [sessionId]);

  return (
    <div
      className="chat-messages"
      data-testid="chat-messages"
      ref={list}
      style={{ '--chat-gap': `${gap}px` } as CSSProperties}
      onScroll={onScroll}
      onWheel={end.noteUser}
      onTouchMove={end.noteUser}
      onPointerDown={end.hold}
    >
      {above > 0 && <div className="chat-spacer" style={{ height: above - gap }} />}
      {shown.slice(first, last).map(({ m, i }, k) => {
        const room = rooms[k];
        // Past the window's budget: held at its height until the view comes to it.
        if (room === null)
          return <div key={m.id} className="chat-held" data-held={m.id} style={{ height: sizes[first + k] - gap }} />;
        return (
          <MessageItem
            key={m.id}
            m={m}
            order={i}
            skills={m.role === 'assistant' ? skillsAfter(messages, i).join('、') : ''}
            toast={toast}
            onReEdit={onReEdit}
            onZoom={setZoom}
            room={room}
            onCost={onCost}
          />
        );
      })}
      {below > 0 && <div className="chat-spacer" style={{ height: below - gap }} />}
      {zoom && (
        <div className="chat-zoom" onClick={() => setZoom(null)}>
          <img src={zoom} alt="" />
        </div>
      )}
    </div>
  );
}
