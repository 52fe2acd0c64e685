import type { Provider } from '../models/providersApi';
import { providerRecord } from './providerTable';

export function hasBrand(id: string): boolean {
  return providerRecord(id)?.brandBadge ?? false;
}

/** Providers without a colour of their own get one derived from their id, so cards stay distinguishable. */
export function providerColor(id: string): string {
  const own = providerRecord(id)?.color;
  if (own) return own;
  let h = 0;
  for (const c of id) h = (h * 31 + c.charCodeAt(0)) % 360;
  return `hsl(${h}, 55%, 50%)`;
}

export function hasKey(p: Provider | undefined): boolean {
  return !!p && typeof p.api_key === 'string' && p.api_key !== '';
}

/** The registration page: the row's own address wins, else the known one. */
export function signupUrl(p: Provider): string | null {
  const record = providerRecord(p.id);
  if (!record?.keyLink) return null;
  const own = p.api_key_signup_url;
  if (own && /^https?:\/\//.test(own)) return own;
  return record.keyPage ?? null;
}
