import { describe, expect, it } from 'vitest';
import { dragRect, moveRect, resizeRect, toNatural, type Handle, type Rect } from '../../src/chat/crop';

describe('crop geometry', () => {
  const b = { w: 800, h: 600 };

  it.each<[string, [number, number], [number, number], Rect | null]>([
    ['a 3 × 3 drag is a click', [100, 100], [103, 103], null],
    ['4 × 4 still a click', [100, 100], [96, 96], null],
    ['5 px in one direction starts a selection', [100, 100], [105, 101], { x: 100, y: 100, w: 5, h: 1 }],
    ['dragging up-left normalises', [300, 300], [100, 200], { x: 100, y: 200, w: 200, h: 100 }],
    ['kept inside the image', [700, 500], [900, 700], { x: 700, y: 500, w: 100, h: 100 }],
  ])('drag: %s', (_n, from, to, want) => {
    expect(dragRect({ x: from[0], y: from[1] }, { x: to[0], y: to[1] }, b)).toEqual(want);
  });

  it('moves inside the image', () => {
    const r = { x: 100, y: 100, w: 200, h: 100 };
    expect(moveRect(r, 50, -20, b)).toEqual({ x: 150, y: 80, w: 200, h: 100 });
    expect(moveRect(r, 1000, 1000, b)).toEqual({ x: 600, y: 500, w: 200, h: 100 });
    expect(moveRect(r, -1000, -1000, b)).toEqual({ x: 0, y: 0, w: 200, h: 100 });
  });

  const r0 = { x: 100, y: 100, w: 200, h: 100 };
  it.each<[Handle, number, number, Rect]>([
    ['e', 50, 0, { x: 100, y: 100, w: 250, h: 100 }],
    ['w', -50, 0, { x: 50, y: 100, w: 250, h: 100 }],
    ['n', 0, -30, { x: 100, y: 70, w: 200, h: 130 }],
    ['s', 0, 30, { x: 100, y: 100, w: 200, h: 130 }],
    ['se', 20, 20, { x: 100, y: 100, w: 220, h: 120 }],
    ['nw', -20, -20, { x: 80, y: 80, w: 220, h: 120 }],
    ['ne', 20, -20, { x: 100, y: 80, w: 220, h: 120 }],
    ['sw', -20, 20, { x: 80, y: 100, w: 220, h: 120 }],
    ['e', -500, 0, { x: 100, y: 100, w: 10, h: 100 }],
    ['n', 0, 500, { x: 100, y: 190, w: 200, h: 10 }],
    ['se', 5000, 5000, { x: 100, y: 100, w: 700, h: 500 }],
    ['nw', -5000, -5000, { x: 0, y: 0, w: 300, h: 200 }],
  ])('resize %s by %i,%i', (h, dx, dy, want) => {
    expect(resizeRect(r0, h, dx, dy, b)).toEqual(want);
  });

  it('maps to image pixels and refuses crops under 10 px', () => {
    expect(toNatural({ x: 10, y: 20, w: 100, h: 50 }, { w: 800, h: 600 }, { w: 1600, h: 1200 })).toEqual({
      x: 20,
      y: 40,
      w: 200,
      h: 100,
    });
    expect(toNatural({ x: 0, y: 0, w: 5, h: 200 }, b, b)).toBeNull();
    expect(toNatural({ x: 0, y: 0, w: 9, h: 9 }, b, { w: 1600, h: 1200 })).toEqual({ x: 0, y: 0, w: 18, h: 18 });
    expect(toNatural({ x: 0, y: 0, w: 12, h: 12 }, b, { w: 400, h: 300 })).toBeNull();
  });
});
