// The views' ids without their components, so that the start-up script can
// check a stored view without fetching the main screen.
export const KNOWN_VIEWS = [
  'chat',
  'providers',
  'recent',
  'memory',
  'skills',
  'terminal',
  'terminal-manager',
  'agent-management',
] as const;

export type ViewId = (typeof KNOWN_VIEWS)[number];

export function isKnownView(v: string | null): v is ViewId {
  return !!v && (KNOWN_VIEWS as readonly string[]).includes(v);
}
