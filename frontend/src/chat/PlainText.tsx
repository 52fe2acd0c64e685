import { useState } from 'react';
import type { Segment } from './attachments';
import { budget } from './budget';
import './PlainText.css';

function isHighSurrogate(c: number) {
  return c >= 0xd800 && c <= 0xdbff;
}

/** The first `n` UTF-16 units, one fewer when that would split a pair. */
function head(text: string, n: number): string {
  if (n >= text.length) return text;
  return text.slice(0, n > 0 && isHighSurrogate(text.charCodeAt(n - 1)) ? n - 1 : n);
}

/** Pieces within the text's bounds of lines and characters, cut at line ends where the lines allow. */
export function textChunks(text: string): string[] {
  const { pieceLines, pieceChars } = budget().text;
  const out: string[] = [];
  let nl = -1;
  for (let at = 0; at < text.length;) {
    const cap = Math.min(text.length, at + pieceChars);
    let end = at;
    for (let lines = 0; lines < pieceLines; lines++) {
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
 * segment that crosses it cut short. Images cost none of it: their count,
 * their addresses and their nodes have bounds of their own. `hidden` is the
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
  const [limit, setLimit] = useState(() => budget().text.drawnChars);
  return [limit, () => setLimit((l) => l + budget().text.drawnChars)];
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
