import { describe, expect, it } from 'vitest';
import { parseInvokeTime, relativeTime } from '../../src/lib/time';

describe('relative time of skill calls', () => {
  // 2026-03-10 12:00:00 UTC
  const now = Date.UTC(2026, 2, 10, 12, 0, 0);

  it.each([
    ['2026-03-10 11:59:30', '刚刚'],
    ['2026-03-10 11:59:00', '1分钟前'],
    ['2026-03-10 11:01:00', '59分钟前'],
    ['2026-03-10 11:00:00', '1小时前'],
    ['2026-03-09 12:00:01', '23小时前'],
    ['not a time', 'not a time'],
    ['', ''],
  ])('listed time %s -> %s', (t, want) => {
    expect(relativeTime(t, now)).toBe(want);
  });

  it('reads listed times as UTC and event times as local', () => {
    expect(parseInvokeTime('2026-03-10 12:00:00')).toBe(now);
    expect(parseInvokeTime('2026-03-10T12:00:00')).toBe(new Date(2026, 2, 10, 12, 0, 0).getTime());
    const local = new Date(2026, 2, 10, 12, 0, 0).getTime();
    expect(relativeTime('2026-03-10T11:55:00', local)).toBe('5分钟前');
  });

  it('shows month/day and hour:minute after a day', () => {
    const old = new Date(2026, 0, 5, 8, 7, 0);
    const text = relativeTime('2026-01-05T08:07:00', old.getTime() + 3 * 86400_000);
    expect(text).toBe('1/5 08:07');
  });
});
