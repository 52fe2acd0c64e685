// The store lists skill calls with SQLite's UTC datetime('now') text, while the
// live event carries the caller's local time without a zone; each is read as what it is.
const UTC_SQL = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;
const LOCAL_ISO = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?$/;

export function parseInvokeTime(text: string): number {
  const t = (text ?? '').trim();
  let m = UTC_SQL.exec(t);
  if (m) return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  m = LOCAL_ISO.exec(t);
  if (m) return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
  if (t === '') return NaN;
  return Date.parse(t);
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

export function relativeTime(text: string, now: number = Date.now()): string {
  const t = parseInvokeTime(text);
  if (Number.isNaN(t)) return text;
  const diff = Math.floor((now - t) / 1000);
  if (diff < 60) return '刚刚';
  if (diff < 3600) return `${Math.floor(diff / 60)}分钟前`;
  if (diff < 86400) return `${Math.floor(diff / 3600)}小时前`;
  const d = new Date(t);
  return `${d.getMonth() + 1}/${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** Unix seconds as local date and time, as the history list shows them. */
export function formatUnixSeconds(secs: number): string {
  const d = new Date(secs * 1000);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}
