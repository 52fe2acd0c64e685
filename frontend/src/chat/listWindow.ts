// Which messages of a long list are drawn: those near the view, and of them
// as many as the window's budget of nodes allows, nearest first.
import { budget } from './budget';
import type { DrawnCost } from './Markdown';
import type { DisplayMessage } from './messages';

export interface View {
  top: number;
  height: number;
  /** At the end: new and growing answers keep it there. */
  pinned: boolean;
}

const estimates = new WeakMap<DisplayMessage, number>();

/**
 * A message's height before it is measured, from its lines, and never more
 * than a screen or so: a window placed on too small a guess holds more
 * messages only until they are measured.
 */
export function estimate(m: DisplayMessage): number {
  let h = estimates.get(m);
  if (h === undefined) {
    let lines = 1 + Math.floor(m.content.length / 80);
    for (let k = m.content.indexOf('\n'); k >= 0; k = m.content.indexOf('\n', k + 1)) lines += 1;
    h = Math.min(48 + 22 * lines, budget().list.estimateMaxPx);
    estimates.set(m, h);
  }
  return h;
}

/**
 * The messages drawn: those within the session budget's distance of the
 * view, at least its fewest and never more than its most; the rest stand as
 * two spacers of their measured (or estimated) height, so a session of any
 * length keeps a bounded number of elements alive and still scrolls as a
 * whole.
 */
export function windowOf(sizes: number[], view: View): { first: number; last: number } {
  const { aheadPx, mounted, least } = budget().session;
  const height = view.height || budget().list.unlaidPx;
  if (view.pinned) {
    let first = sizes.length;
    for (
      let y = 0;
      first > 0 && (y < height + aheadPx || sizes.length - first < least) && sizes.length - first < mounted;
    )
      y += sizes[--first];
    return { first, last: sizes.length };
  }
  let first = 0;
  let y = 0;
  while (first < sizes.length - 1 && y + sizes[first] < view.top - aheadPx) y += sizes[first++];
  let last = first;
  while (last < sizes.length && (y < view.top + height + aheadPx || last - first < least) && last - first < mounted)
    y += sizes[last++];
  return { first, last: Math.max(last, first + 1) };
}

/** What one message was last told to have drawn, for the text it had then. */
export interface Cost extends DrawnCost {
  chars: number;
}

/**
 * How much of the window's budget a message may take: what it drew, once
 * drawn in full; its own bounds, once its room cut it; and until it is
 * parsed, its length, which few answers outgrow and those that do are cut
 * and asked again.
 */
function guess(m: DisplayMessage, c: Cost | undefined): number {
  const { nodes, cells } = budget().answer;
  const most = nodes + cells;
  if (c && c.chars === m.content.length) {
    if (c.cut) return most;
    if (c.done) return c.nodes;
  }
  return Math.min(most, 16 + m.content.length);
}

/**
 * The room in nodes of each message of the window, from the view outwards:
 * each is given what it is guessed to need while that fits in the window's
 * budget; the one that crosses it is bounded by its own bounds alone, so the
 * nearest answer is always drawn whole. Every message further out is held
 * (`null`) at its height until the view comes to it. One that outgrows its
 * guess is cut there and asked again with its own bounds.
 */
export function allot(
  sizes: number[],
  first: number,
  last: number,
  view: View,
  messages: DisplayMessage[],
  costs: ReadonlyMap<string, Cost>,
): (number | null)[] {
  const height = view.height || budget().list.unlaidPx;
  const total = sizes.reduce((a, b) => a + b, 0);
  const top = view.pinned ? total - height : view.top;
  const near: { at: number; far: number }[] = [];
  let y = sizes.slice(0, first).reduce((a, b) => a + b, 0);
  for (let i = first; i < last; i++) {
    const end = y + sizes[i];
    near.push({ at: i, far: Math.max(0, y - (top + height), top - end) });
    y = end;
  }
  // Of those in view, at the end the last come first (a streamed answer
  // grows there), elsewhere the first, as they are read.
  near.sort((a, b) => a.far - b.far || (view.pinned ? b.at - a.at : a.at - b.at));
  const rooms: (number | null)[] = Array(last - first).fill(null);
  const most = budget().session.nodes;
  let spent = 0;
  for (const { at } of near) {
    if (spent >= most) break;
    const m = messages[at];
    const want = guess(m, costs.get(m.id));
    rooms[at - first] = spent + want <= most ? want : Infinity;
    spent += want;
  }
  return rooms;
}
