import { invoke } from '../bridge';

// The program keeps outside services' addresses in its settings so a user (or a
// test) can point them elsewhere; these are the program's own defaults.
export const SERVICE_DEFAULTS = {
  web_base_url: 'https://www.tarnwick.example',
  code_search_base_url: 'https://code.tarnwick.example',
} as const;

export type ServiceKey = keyof typeof SERVICE_DEFAULTS;

export const settingsApi = {
  getSetting: (key: string) => invoke<string | null>('get_setting', { key }),
};

/** Thrown instead of contacting a service whose address is still the placeholder. */
export class ServiceNotConfigured extends Error {}

export function unconfiguredText(service: string, key: string): string {
  return `${service}服务未配置：请设置 ${key}`;
}

/** The stored address, or ServiceNotConfigured while only the placeholder is there. */
export async function configuredServiceUrl(key: ServiceKey, service: string): Promise<string> {
  const base = await serviceBaseUrl(key);
  if (base === SERVICE_DEFAULTS[key]) throw new ServiceNotConfigured(unconfiguredText(service, key));
  return base;
}

/** The stored address without trailing "/", or the default when unset, empty or unreadable. */
export async function serviceBaseUrl(key: ServiceKey): Promise<string> {
  let v: string | null;
  try {
    v = await settingsApi.getSetting(key);
  } catch {
    v = null;
  }
  const trimmed = (typeof v === 'string' ? v : '').trim().replace(/\/+$/, '');
  return trimmed || SERVICE_DEFAULTS[key];
}
