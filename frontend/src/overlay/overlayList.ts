import type { SkillInvoke } from '../skills/skillsApi';

export const OVERLAY_CAP = 100;

export interface OverlayEntry extends SkillInvoke {
  key: string;
}

export interface OverlayState {
  entries: OverlayEntry[];
  active: string[];
}

export const emptyOverlay: OverlayState = { entries: [], active: [] };

export function fromRows(rows: SkillInvoke[]): OverlayEntry[] {
  return rows.map((r, i) => ({ ...r, key: r.id >= 1 ? `id:${r.id}` : `row:${i}` }));
}

function mark(active: string[], key: string, entries: OverlayEntry[]): string[] {
  const keep = active.filter((k) => k !== key && entries.some((e) => e.key === k));
  return [...keep, key];
}

/**
 * A repeat of the same skill within the log's five-second window is not stored
 * again and reaches the page with id 0; it stands for the call already listed,
 * so that entry moves to the top instead of a duplicate being added.
 */
export function applyInvoke(state: OverlayState, p: SkillInvoke, localKey: string): OverlayState {
  if (typeof p.id === 'number' && p.id >= 1) {
    const key = `id:${p.id}`;
    const entries = state.entries.some((e) => e.key === key)
      ? state.entries
      : [{ ...p, key }, ...state.entries].slice(0, OVERLAY_CAP);
    return { entries, active: mark(state.active, key, entries) };
  }
  const idx = state.entries.findIndex((e) => e.tool_id === p.tool_id && e.skill_slug === p.skill_slug);
  if (idx >= 0) {
    const hit = state.entries[idx];
    const entries = [hit, ...state.entries.slice(0, idx), ...state.entries.slice(idx + 1)];
    return { entries, active: mark(state.active, hit.key, entries) };
  }
  const entries = [{ ...p, key: localKey }, ...state.entries].slice(0, OVERLAY_CAP);
  return { entries, active: mark(state.active, localKey, entries) };
}

export function clearActive(state: OverlayState): OverlayState {
  return { ...state, active: [] };
}
