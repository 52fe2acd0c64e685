import { describe, expect, it } from 'vitest';
import { PROVIDER_CELLS } from '../../src/lib/catalogueCells.generated';
import { keyFormatHint } from '../../src/lib/models';
import { hasBrand, providerColor, signupUrl } from '../../src/lib/providers';
import type { Provider } from '../../src/models/providersApi';

function stored(id: string, signup: string | null): Provider {
  return {
    id,
    name: id,
    base_url: '',
    api_key: null,
    api_key_signup_url: signup,
    icon: '',
    category: 'custom',
  } as Provider;
}

describe("the page's provider facts", () => {
  // An empty cell of the catalogue is one the provider does not have: the
  // readers fall back as for a provider the catalogue does not know.
  it.each([...PROVIDER_CELLS, { id: 'mine', brandBadge: false, color: '', keyLink: false, keyPage: '', keyForm: '' }])(
    '$id: badge, colour, key page and key hint',
    (c) => {
      expect(hasBrand(c.id)).toBe(c.brandBadge);
      if (c.color) expect(providerColor(c.id)).toBe(c.color);
      else expect(providerColor(c.id)).toMatch(/^hsl\(/);
      expect(signupUrl(stored(c.id, null))).toBe(c.keyLink ? c.keyPage || null : null);
      expect(keyFormatHint(c.id, 'P', '').text).toBe(`P 的 Key 格式：${c.keyForm || '请查看官方文档'}`);
    },
  );

  // Quick configuration links to the row's own stored address, so the key page
  // is shown only where the stored one is empty (ollama) or no web address.
  it.each([
    ['openai', 'https://platform.openai.com/', 'https://platform.openai.com/'],
    ['openai', 'console.example/keys', 'https://platform.openai.com/api-keys'],
    ['ollama', '', 'https://ollama.com/settings/keys'],
    ['ruvka-api', 'https://api.ruvka.example/', 'https://api.ruvka.example/'],
    ['ruvka-api', 'console.example/keys', null],
    ['volcengine', 'https://console.volcengine.com/', null],
  ])('%s with the stored page %j links to %j', (id, page, want) => {
    expect(signupUrl(stored(id, page))).toBe(want);
  });
});
