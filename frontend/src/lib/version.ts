// Parts that are not numbers count as 0 so "1.x" never poisons the comparison with NaN.
function parts(v: string): number[] {
  const s = v.trim().replace(/^[vV]/, '');
  if (s === '') return [];
  return s.split('.').map((p) => {
    const m = /^\d+/.exec(p.trim());
    return m ? Number(m[0]) : 0;
  });
}

/** Negative when a < b, 0 when equal, positive when a > b. */
export function compareVersions(a: string, b: string): number {
  const pa = parts(a);
  const pb = parts(b);
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export function isNewer(latest: string, current: string): boolean {
  return latest.trim() !== '' && compareVersions(latest, current) > 0;
}
