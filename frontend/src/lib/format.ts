const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** Sizes in 1024 steps with one decimal: "1.5 MB"; below a kilobyte "n B". */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return '0 B';
  if (n >= GB) return `${(n / GB).toFixed(1)} GB`;
  if (n >= MB) return `${(n / MB).toFixed(1)} MB`;
  if (n >= KB) return `${(n / KB).toFixed(1)} KB`;
  return `${Math.floor(n)} B`;
}

/** "tarnwick-YYYY-MM-DD.json" for the given moment's UTC date. */
export function exportFileName(now: Date = new Date()): string {
  return `tarnwick-${now.toISOString().slice(0, 10)}.json`;
}

/** The last part of a path, for messages. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
