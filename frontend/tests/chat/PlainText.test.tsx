import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Markdown } from '../../src/chat/Markdown';
import { DEFAULT_LIMITS } from '../../src/chat/budget';
import { drawnSegments, PlainText, textChunks } from '../../src/chat/PlainText';

const MiB = 1 << 20;
const DRAWN_CHARS = DEFAULT_LIMITS.text.drawnChars;
const drawnText = (root: Element) =>
  [...root.querySelectorAll('.md-chunk')].map((c) => c.textContent).join('') || root.firstChild?.textContent || '';

describe('long plain text', () => {
  it('a long line is laid out in pieces, never one node of megabytes', () => {
    const line = 'x'.repeat(3 * MiB);
    const r = render(<PlainText text={line} />);
    const chunks = [...r.container.querySelectorAll('.md-chunk')];
    expect(chunks.length).toBeGreaterThan(60);
    expect(Math.max(...chunks.map((c) => c.textContent!.length))).toBeLessThanOrEqual(16_384);
    // Only the first part is drawn, the rest on request, a step at a time.
    expect(chunks.map((c) => c.textContent).join('')).toBe(line.slice(0, DRAWN_CHARS));
    fireEvent.click(screen.getByRole('button', { name: `显示更多（还有 ${3 * MiB - DRAWN_CHARS} 字未显示）` }));
    expect(drawnText(r.container.firstElementChild!)).toBe(line.slice(0, 2 * DRAWN_CHARS));
    fireEvent.click(screen.getByRole('button', { name: /显示更多/ }));
    expect(drawnText(r.container.firstElementChild!)).toBe(line);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it.each<[string, string]>([
    ['many short lines', 'ab\n'.repeat(1000)],
    ['lines of every length', Array.from({ length: 300 }, (_, i) => 'y'.repeat(i * 97)).join('\n')],
    ['a pair of surrogates at every cut', '😀'.repeat(40_000)],
    ['a line ending exactly at a cut', 'z'.repeat(16_383) + '\n' + 'w'.repeat(20_000)],
  ])('pieces of %s hold the whole text, within 200 lines and 16 Ki characters', (_name, text) => {
    const chunks = textChunks(text);
    expect(chunks.join('')).toBe(text);
    for (const c of chunks) {
      expect(c.length).toBeLessThanOrEqual(16_384);
      expect(c.split('\n').length - 1).toBeLessThanOrEqual(200);
      // No piece starts with the second half of a pair.
      expect(c.charCodeAt(0) >= 0xdc00 && c.charCodeAt(0) <= 0xdfff).toBe(false);
    }
  });

  it('the text of one message counts against one bound; its images cost none of it', () => {
    const img = { kind: 'image' as const, alt: '', src: `data:image/png;base64,${'A'.repeat(5000)}` };
    const t = (n: number, c = 'a') => ({ kind: 'text' as const, text: c.repeat(n) });
    expect(drawnSegments([t(4), img, t(4), img, t(4)], 10)).toEqual({ shown: [t(4), img, t(4), img, t(2)], hidden: 2 });
    expect(drawnSegments([t(4), t(6), img, t(3)], 10)).toEqual({ shown: [t(4), t(6), img], hidden: 3 });
    expect(drawnSegments([t(12), img], 10)).toEqual({ shown: [t(10)], hidden: 2 });
  });

  it('an answer of 2,000,000 short lines draws its first part, the rest on request', async () => {
    const text = 'ab\n'.repeat(2_000_000);
    const r = render(<Markdown text={text} toast={() => {}} onImage={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const root = r.container.querySelector('.md')!;
    const chunks = root.querySelectorAll('.md-chunk');
    expect(chunks.length).toBe(Math.ceil(DRAWN_CHARS / 3 / 200));
    const button = screen.getByRole('button', { name: `显示更多（还有 ${text.length - DRAWN_CHARS} 字未显示）` });
    fireEvent.click(button);
    expect(root.querySelectorAll('.md-chunk').length).toBe(Math.ceil((2 * DRAWN_CHARS) / 3 / 200));
  });
});
