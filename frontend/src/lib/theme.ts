import { KEYS, writeKey } from './storage';

export type Theme = 'system' | 'dark' | 'light';

export function currentTheme(): Theme {
  const t = document.documentElement.getAttribute('data-theme');
  return t === 'system' || t === 'light' ? t : 'dark';
}

export function applyTheme(t: Theme): void {
  document.documentElement.setAttribute('data-theme', t);
  writeKey(KEYS.theme, t);
}
