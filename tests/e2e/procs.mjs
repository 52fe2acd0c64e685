// What the suites and the benchmark drivers read of the program's processes in /proc.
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
  // /proc is read once; the tree is walked from its parent links.
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const st = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const parent = Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(d));
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

/** `pid` and every descendant. */
export const tree = (pid) => [pid, ...descendants(pid)];
