import { toolInfo } from '../lib/tools';

/** A tool's mark: its initials on its colour, so the header needs no image files. */
export function ToolBadge({ id, name, size = 28 }: { id: string; name?: string; size?: number }) {
  const info = toolInfo(id);
  const label = info?.name ?? name ?? id;
  const initials = label
    .split(/[\s-]+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join('');
  return (
    <span
      className="tool-badge"
      style={{ width: size, height: size, fontSize: size * 0.4, background: info?.color ?? '#555' }}
      aria-hidden="true"
    >
      {initials}
    </span>
  );
}
