// How the shell loaded this page: after its renderer ended, it adds
// `renderer=ended` (the page it reloads by itself) or `renderer=stopped`
// (the stop page's link, after a second end).
export type PageStart = 'fresh' | 'after-end' | 'from-stop';

export function pageStart(): PageStart {
  const v = new URLSearchParams(window.location.search).get('renderer');
  return v === 'stopped' ? 'from-stop' : v === 'ended' ? 'after-end' : 'fresh';
}
