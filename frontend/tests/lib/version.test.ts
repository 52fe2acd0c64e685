import { describe, expect, it } from 'vitest';
import { compareVersions, isNewer } from '../../src/lib/version';

describe('version comparison', () => {
  it.each([
    ['v0.1.10', '0.1.9', 1],
    ['0.2', '0.2.0', 0],
    ['V1.0.0', 'v1.0', 0],
    ['1.2.3', '1.10.0', -1],
    ['1.x', '1.0', 0],
    ['1.0.beta', '1.0.0', 0],
    ['2', '1.99.99', 1],
    ['', '0.0.0', 0],
  ])('%s vs %s -> %i', (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
  });

  it('never calls an empty or unreadable latest version newer', () => {
    expect(isNewer('', '0.1.0')).toBe(false);
    expect(isNewer('abc', '0.1.0')).toBe(false);
    expect(isNewer('v0.1.10', '0.1.9')).toBe(true);
  });
});
