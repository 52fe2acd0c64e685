import { budget } from './budget';

/** Keys that scroll the list they reach. */
const SCROLL_KEYS = new Set(['PageUp', 'PageDown', 'ArrowUp', 'ArrowDown', 'Home', 'End', ' ']);

const editable = (t: EventTarget | null) =>
  t instanceof HTMLElement &&
  (t.isContentEditable || t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT');

/**
 * Keeps a scrolled list at its end while it is pinned there. The pin is lost
 * only to a scroll up that is not the list's own (the wheel, keys, a pointer
 * held on the list or its thumb, a script), never to the list's own
 * scrolling nor to content grown by the time a scroll event is read; at the
 * end it holds again, however the view got there.
 */
export class EndFollower {
  private pinned = true;
  /** Set while a session opens: its end is shown at once, what comes after glides there. */
  private instant = true;
  private el: HTMLElement | null = null;
  private userUntil = 0;
  private held = false;
  private lastTop = 0;
  private frame = 0;
  private retry = 0;

  /** Follows `el` from now on; answers the undoing, with the listening for the keys and the letting go that reach it from the page. */
  attach(el: HTMLElement): () => void {
    this.el = el;
    const key = (e: KeyboardEvent) => {
      if (SCROLL_KEYS.has(e.key) && !editable(e.target)) this.noteUser();
    };
    const up = (e: PointerEvent | MouseEvent) => {
      if (!this.held || (e.type === 'pointermove' && e.buttons !== 0)) return;
      this.held = false;
      this.noteUser();
    };
    const events = ['pointerup', 'mouseup', 'pointermove'] as const;
    window.addEventListener('keydown', key, true);
    for (const t of events) window.addEventListener(t, up, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      for (const t of events) window.removeEventListener(t, up, true);
      window.cancelAnimationFrame(this.frame);
      window.clearTimeout(this.retry);
      this.frame = 0;
      this.retry = 0;
      this.el = null;
    };
  }

  /** A session opened: at its end, shown there at once. */
  open() {
    this.pinned = true;
    this.instant = true;
  }

  /** Back to the end, as when the user sends a message. */
  pin() {
    this.pinned = true;
  }

  /** The list changed after it was first shown: the end glides into view from now on. */
  changed() {
    this.instant = false;
  }

  /** A user's scroll input: the following waits for it, and a scroll up it brings unpins. */
  noteUser = () => {
    this.userUntil = performance.now() + budget().list.userMs;
  };

  /** A pointer down on the list or its thumb, held until it is let go anywhere. */
  hold = () => {
    this.held = true;
    this.noteUser();
  };

  private userScrolling() {
    return this.held || performance.now() < this.userUntil;
  }

  /**
   * Brings the end into view while pinned: at once while a session opens,
   * else a share of the way each frame, from a screen away at most. Every place it sets is below the
   * last, and it waits while the user scrolls, so it neither fights the user
   * nor reads as one.
   */
  follow = () => {
    const el = this.el;
    if (!el || !this.pinned || this.frame || this.retry) return;
    if (this.userScrolling()) {
      this.retry = window.setTimeout(() => {
        this.retry = 0;
        this.follow();
      }, budget().list.userMs);
      return;
    }
    if (this.instant) {
      el.scrollTop = el.scrollHeight;
      return;
    }
    if (el.scrollHeight - el.clientHeight - el.scrollTop < 1) return;
    const step = () => {
      this.frame = 0;
      if (!this.pinned) return;
      if (this.userScrolling()) return this.follow();
      const end = el.scrollHeight - el.clientHeight;
      const d = end - el.scrollTop;
      if (d < 1) return;
      // From further than two screens it skips to the last one: gliding
      // through the rest would show the list's unmeasured guesses flying by.
      if (d > 2 * el.clientHeight) el.scrollTop = end - el.clientHeight;
      else el.scrollTop = d <= 2 ? end : el.scrollTop + Math.ceil(d * budget().list.followRate);
      this.frame = window.requestAnimationFrame(step);
    };
    this.frame = window.requestAnimationFrame(step);
  };

  /** Reads a scroll of the list; answers whether it is pinned now. */
  scrolled(): boolean {
    const el = this.el;
    if (!el) return this.pinned;
    const top = el.scrollTop;
    if (top + el.clientHeight >= el.scrollHeight - budget().list.pinSlackPx) this.pinned = true;
    // Up and away from the end: the user's doing, or a script's while the
    // view rested at the end. While it glides there only the user's input counts,
    // since the engine's own anchoring may move it up a little meanwhile.
    else if (top < this.lastTop - 1 && (this.userScrolling() || !this.frame)) this.pinned = false;
    this.lastTop = top;
    return this.pinned;
  }
}
