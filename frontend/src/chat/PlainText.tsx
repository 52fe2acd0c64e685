import { useState } from 'react';
import type { Segment } from './attachments';

/**
 * What the page draws of one message's text at first, and how much more each
 * request shows: past a few MiB the engine's layout and memory grow with it,
 * while the message's 复制 still copies all of it.
 */
export const DRAWN_CHARS = 1 << 20;

const CHUNK_LINES = 200;
// A long line is cut too: one text node of megabytes is laid out in one piece.
const CHUNK_CHARS = 16_384;

function isHighSurrogate(c: number) {
  return c >= 0xd800 && c <= 0xdbff;
}

/** The first `n` UTF-16 units, one fewer when that would split a pair. */
function head(text: string, n: number): string {
  if (n >= text.length) return text;
  return text.slice(0, n > 0 && isHighSurrogate(text.charCodeAt(n - 1)) ? n - 1 : n);
}

/** Pieces of at most 200 lines and 16 Ki characters, cut at line ends where the lines allow. */
export function textChunks(text: string): string[] {
  const out: string[] = [];
  let nl = -1;
  for (let at = 0; at < text.length;) {
    const cap = Math.min(text.length, at + CHUNK_CHARS);
    let end = at;
    for (let lines = 0; lines < CHUNK_LINES; lines++) {
      if (nl < end) {
        nl = text.indexOf('\n', end);
        if (nl < 0) nl = text.length;
      }
      if (nl >= cap) {
        end = cap;
        break;
      }
      end = nl + 1;
    }
    if (end < text.length && end - 1 > at && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

/**
 * The segments of one message that fit in `limit` characters of text, the
 * segment that crosses it cut short; images cost none of it. `hidden` is the
 * text left out.
 */
export function drawnSegments(segments: Segment[], limit: number): { shown: Segment[]; hidden: number } {
  const shown: Segment[] = [];
  let used = 0;
  let hidden = 0;
  for (const s of segments) {
    if (s.kind === 'image') {
      if (hidden === 0) shown.push(s);
      continue;
    }
    if (hidden > 0 || used + s.text.length > limit) {
      const part = hidden > 0 ? '' : head(s.text, limit - used);
      if (part) shown.push({ kind: 'text', text: part });
      used += part.length;
      hidden += s.text.length - part.length;
      continue;
    }
    shown.push(s);
    used += s.text.length;
  }
  return { shown, hidden };
}

export function ShowMore({ hidden, onMore }: { hidden: number; onMore: () => void }) {
  return (
    <button type="button" className="link-btn md-more" onClick={onMore}>
      显示更多（还有 {hidden} 字未显示）
    </button>
  );
}

/** How much of a message is drawn, grown a step at a time on request. */
export function useDrawnLimit(): [number, () => void] {
  const [limit, setLimit] = useState(DRAWN_CHARS);
  return [limit, () => setLimit((l) => l + DRAWN_CHARS)];
}

/**
 * Text of many lines in parts the engine lays out only when they come into
 * view: an answer of 90,000 short lines otherwise costs seconds of layout.
 * Of a longer text only the first part is drawn until more is asked for;
 * `limit` is for a caller that has bounded the text itself.
 */
export function PlainText({
  text,
  className = 'md-plain',
  limit,
}: {
  text: string;
  className?: string;
  limit?: number;
}) {
  const [own, more] = useDrawnLimit();
  const shown = head(text, limit ?? own);
  const hidden = text.length - shown.length;
  const chunks = textChunks(shown);
  return (
    <div className={className}>
      {chunks.length <= 1
        ? shown
        : chunks.map((c, i) => (
            <div key={i} className="md-chunk">
              {c}
            </div>
          ))}
      {hidden > 0 && <ShowMore hidden={hidden} onMore={more} />}
    </div>
  );
}
