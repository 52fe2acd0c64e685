import { describe, expect, it } from 'vitest';
import { exportFileName, formatBytes } from '../../src/lib/format';

describe('sizes and file names', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'],
    [1_073_741_824, '1.0 GB'],
    [5_905_580_032, '5.5 GB'],
  ])('%i bytes -> %s', (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });

  it('names the export by the UTC date', () => {
    // 23:30 on the 31st in UTC-… is still the 31st in UTC; 00:30 UTC is already the next day.
    expect(exportFileName(new Date(Date.UTC(2026, 11, 31, 23, 30)))).toBe('tarnwick-2026-12-31.json');
    expect(exportFileName(new Date(Date.UTC(2027, 0, 1, 0, 30)))).toBe('tarnwick-2027-01-01.json');
  });
});
