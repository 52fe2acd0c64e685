import { describe, expect, it } from 'vitest';
import { serviceBaseUrl } from '../../src/lib/serviceUrls';
import { skillsRouteUrl } from '../../src/skills/market';
import { mockHost } from '../support/host';

describe('service addresses', () => {
  it.each([
    [null, 'https://www.tarnwick.example'],
    ['', 'https://www.tarnwick.example'],
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080'],
  ])('web_base_url %j is read as %s', async (stored, want) => {
    mockHost({ get_setting: () => stored });
    expect(await serviceBaseUrl('web_base_url')).toBe(want);
  });

  it('falls back to the default when the setting cannot be read', async () => {
    mockHost({ get_setting: () => Promise.reject('db locked') });
    expect(await serviceBaseUrl('code_search_base_url')).toBe('https://code.tarnwick.example');
  });

  it('asks the skills route for a category only when one is chosen', async () => {
    mockHost({ get_setting: () => 'http://127.0.0.1:9' });
    expect(await skillsRouteUrl({ perPage: 50, category: 'all' })).toBe(
      'http://127.0.0.1:9/wp-json/qelm/v1/skills?per_page=50',
    );
    expect(await skillsRouteUrl({ perPage: 50, category: 'coding', search: 'pdf 工具' })).toBe(
      'http://127.0.0.1:9/wp-json/qelm/v1/skills?per_page=50&category=coding&search=pdf+%E5%B7%A5%E5%85%B7',
    );
    expect(await skillsRouteUrl({ perPage: 300, all: true })).toBe(
      'http://127.0.0.1:9/wp-json/qelm/v1/skills?per_page=300&all=1',
    );
  });
});
