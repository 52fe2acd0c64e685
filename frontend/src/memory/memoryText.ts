import type { MemoryFile } from './memoryApi';

export const NO_CHANGE = '(无变更)';

/**
 * What a save changes, line by line: lines that differ at the same index among
 * the lines both texts have, and the growth or shrinkage in line count.
 */
export function changeSummary(before: string, after: string): string {
  if (before === after) return NO_CHANGE;
  const a = before.split('\n');
  const b = after.split('\n');
  const common = Math.min(a.length, b.length);
  let modified = 0;
  for (let i = 0; i < common; i++) if (a[i] !== b[i]) modified++;
  const parts: string[] = [];
  if (modified > 0) parts.push(`${modified} 行修改`);
  const diff = b.length - a.length;
  if (diff > 0) parts.push(`+${diff} 行`);
  if (diff < 0) parts.push(`-${-diff} 行`);
  return parts.length ? parts.join(', ') : '(有变更)';
}

export interface LineHit {
  path: string;
  name: string;
  line: number;
  text: string;
}

/** Every line of every file that holds the query, ignoring case. */
export function searchLines(files: MemoryFile[], query: string): LineHit[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const hits: LineHit[] = [];
  for (const f of files) {
    f.content.split('\n').forEach((l, i) => {
      if (l.toLowerCase().includes(q)) hits.push({ path: f.path, name: f.name, line: i + 1, text: l.trim() });
    });
  }
  return hits;
}
