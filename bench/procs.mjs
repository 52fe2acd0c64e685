// What the benchmark drivers read of the program's processes in /proc.
import fs from 'node:fs';

/** A process's resident memory in bytes; 0 once it has gone. */
export const rss = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
  } catch {
    return 0;
  }
};

/** Every descendant of `pid` (the web engine's renderers among them), not `pid` itself. */
export function descendants(pid) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const st = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(d), ...descendants(Number(d)));
    } catch {}
  }
  return out;
}

/** `pid` and every descendant. */
export const tree = (pid) => [pid, ...descendants(pid)];
