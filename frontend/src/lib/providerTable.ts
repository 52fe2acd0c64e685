import { PROVIDER_CELLS } from './catalogueCells.generated';

/**
 * What the page knows about a provider beyond its stored row, one record per
 * provider. The cells the core keeps too come from the core's provider
 * catalogue through catalogueCells.generated.ts; a provider without a record
 * here gets a colour derived from its id, its own icon, no key link and the
 * generic key hint.
 */
export interface ProviderRecord {
  id: string;
  /** The badge shows the name's initial on `color` rather than the row's icon. */
  brandBadge?: boolean;
  /** The badge and the card band. */
  color?: string;
  /** Quick configuration offers "申请 API Key →": to the row's own address when it is a web address, else to `keyPage`. */
  keyLink?: boolean;
  keyPage?: string;
  /** The customary form of a key, shown by the key hint. */
  keyForm?: string;
  /** The vendor's name and the prefix its keys usually begin with. */
  keyPrefix?: [string, string];
}

export const RELAY_PROVIDER_ID = 'ruvka-api';

/** Known to the page alone: the vendor's name and the prefix its keys usually begin with. */
const KEY_PREFIXES: Record<string, [string, string]> = {
  deepseek: ['DeepSeek', 'sk-'],
  openai: ['OpenAI', 'sk-'],
};

export const PROVIDER_TABLE: readonly ProviderRecord[] = PROVIDER_CELLS.map((c) => ({
  id: c.id,
  // An empty cell is one the provider does not have.
  ...(c.brandBadge && { brandBadge: true }),
  ...(c.color && { color: c.color }),
  ...(c.keyLink && { keyLink: true }),
  ...(c.keyPage && { keyPage: c.keyPage }),
  ...(c.keyForm && { keyForm: c.keyForm }),
  ...(KEY_PREFIXES[c.id] && { keyPrefix: KEY_PREFIXES[c.id] }),
}));

export function providerRecord(id: string): ProviderRecord | undefined {
  return PROVIDER_TABLE.find((p) => p.id === id);
}
