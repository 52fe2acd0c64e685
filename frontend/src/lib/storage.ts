// Local storage can throw (disabled storage, quota); the page must keep working without it.
export const KEYS = {
  theme: 'tarnwick-theme',
  activeTool: 'tarnwick-activeTool',
  activeView: 'tarnwick-activeView',
  riskAgreed: 'tarnwick-risk-agreed',
  announcementDismissed: 'tarnwick-announcement-dismissed',
  // The session whose messages were being drawn; cleared once they are drawn.
  drawingSession: 'tarnwick-drawing-session',
} as const;

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* view state is a convenience; losing it is not an error */
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* as above */
  }
}
