// Selection geometry of the screenshot crop, in displayed pixels until the
// last step maps it onto the image's own pixels.
export interface Pt {
  x: number;
  y: number;
}
export interface Size {
  w: number;
  h: number;
}
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export type Handle = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

export const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
/** Below this in both directions a drag is a click, not a selection. */
export const START_THRESHOLD = 5;
export const MIN_SIDE = 10;

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

function inside(p: Pt, b: Size): Pt {
  return { x: clamp(p.x, 0, b.w), y: clamp(p.y, 0, b.h) };
}

export function dragRect(from: Pt, to: Pt, bounds: Size): Rect | null {
  if (Math.abs(to.x - from.x) < START_THRESHOLD && Math.abs(to.y - from.y) < START_THRESHOLD) return null;
  const a = inside(from, bounds);
  const b = inside(to, bounds);
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

export function moveRect(r: Rect, dx: number, dy: number, bounds: Size): Rect {
  return {
    ...r,
    x: clamp(r.x + dx, 0, Math.max(0, bounds.w - r.w)),
    y: clamp(r.y + dy, 0, Math.max(0, bounds.h - r.h)),
  };
}

export function resizeRect(r: Rect, handle: Handle, dx: number, dy: number, bounds: Size): Rect {
  let left = r.x;
  let top = r.y;
  let right = r.x + r.w;
  let bottom = r.y + r.h;
  if (handle.includes('w')) left = clamp(left + dx, 0, Math.max(0, right - MIN_SIDE));
  if (handle.includes('e')) right = clamp(right + dx, Math.min(bounds.w, left + MIN_SIDE), bounds.w);
  if (handle.includes('n')) top = clamp(top + dy, 0, Math.max(0, bottom - MIN_SIDE));
  if (handle.includes('s')) bottom = clamp(bottom + dy, Math.min(bounds.h, top + MIN_SIDE), bounds.h);
  return { x: left, y: top, w: right - left, h: bottom - top };
}

/** The selection in the image's own pixels, or null when it is too small to keep. */
export function toNatural(r: Rect, displayed: Size, natural: Size): Rect | null {
  if (displayed.w <= 0 || displayed.h <= 0) return null;
  const sx = natural.w / displayed.w;
  const sy = natural.h / displayed.h;
  const x = clamp(Math.round(r.x * sx), 0, natural.w);
  const y = clamp(Math.round(r.y * sy), 0, natural.h);
  const w = Math.min(Math.round(r.w * sx), natural.w - x);
  const h = Math.min(Math.round(r.h * sy), natural.h - y);
  if (w < MIN_SIDE || h < MIN_SIDE) return null;
  return { x, y, w, h };
}
