import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { keyFormatHint } from '../../src/lib/models';
import { hasBrand, providerColor, signupUrl } from '../../src/lib/providers';
import { PROVIDER_TABLE } from '../../src/lib/providerTable';
import type { Provider } from '../../src/models/providersApi';

/** The cells of the core's provider catalogue that the page keeps as well. */
interface Cells {
  id: string;
  signup_url: string;
  brand_badge: boolean;
  color: string;
  key_link: boolean;
  key_page: string;
  key_form: string;
}

// The core's own test checks its catalogue against the same file; a missing
// file fails here rather than passing nothing.
const here = dirname(fileURLToPath(import.meta.url));
const rows: Cells[] = JSON.parse(
  readFileSync(resolve(here, '../../../tests/provider_catalogue/page_cells.json'), 'utf8'),
);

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

describe("the page's provider facts against the core's catalogue", () => {
  it('knows no provider the core does not', () => {
    const core = new Set(rows.map((c) => c.id));
    expect(PROVIDER_TABLE.map((p) => p.id).filter((id) => !core.has(id))).toEqual([]);
  });

  it.each(rows)('$id has the core cells', (c) => {
    expect(hasBrand(c.id)).toBe(c.brand_badge);
    if (c.color) expect(providerColor(c.id)).toBe(c.color);
    else expect(providerColor(c.id)).toMatch(/^hsl\(/);
    expect(signupUrl(stored(c.id, null))).toBe(c.key_link ? c.key_page || null : null);
    expect(keyFormatHint(c.id, 'P', '').text).toBe(`P 的 Key 格式：${c.key_form || '请查看官方文档'}`);
  });

  // Quick configuration links to the row's own stored address, so the key page
  // is shown only where the stored one is empty (ollama) or no web address.
  it.each(rows.filter((c) => c.key_link))('$id links to its stored sign-up page first', (c) => {
    expect(signupUrl(stored(c.id, c.signup_url))).toBe(c.signup_url || c.key_page);
    expect(signupUrl(stored(c.id, 'console.example/keys'))).toBe(c.key_page || null);
  });
});
