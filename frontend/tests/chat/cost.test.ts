import { describe, expect, it } from 'vitest';
import { costText, PRICE_TABLE, priceRow, tableCost, tokenText, toolCost, yuanText } from '../../src/chat/cost';

describe('cost', () => {
  it('has a row for every vendor the estimate covers', () => {
    expect(PRICE_TABLE).toHaveLength(44);
    expect(priceRow('claude-3-5-sonnet-20241022')).toMatchObject({ usdIn: 3, usdOut: 15 });
    // The longest fragment wins: gpt-4o-mini is not priced as gpt-4o.
    expect(priceRow('GPT-4o-mini')).toMatchObject({ fragment: 'gpt-4o-mini', usdIn: 0.15, usdOut: 0.6 });
    expect(priceRow('ep-m-xyz')?.fragment).toBe('doubao');
    expect(priceRow('doubao-pro-32k')?.fragment).toBe('doubao-pro');
    expect(priceRow('my-own-model')).toBeUndefined();
  });

  it.each<
    [string, string, number, number, { input_price?: number | null; output_price?: number | null } | null, string]
  >([
    ['provider prices per 10,000 tokens', 'any-model', 10_000, 5_000, { input_price: 2, output_price: 8 }, '¥6.0000'],
    ['provider prices need a model', '', 10_000, 5_000, { input_price: 2, output_price: 8 }, '—'],
    [
      'one missing price falls back to the table',
      'deepseek-chat',
      1_000_000,
      0,
      { input_price: 2, output_price: null },
      '¥1.0000',
    ],
    ['yuan rows price per thousand', 'deepseek-chat', 10_000, 5_000, null, '¥0.0300'],
    ['doubao endpoints take the doubao row', 'ep-m-xyz', 1_000, 1_000, null, '¥0.0080'],
    ['dollar rows convert at 7.2', 'claude-3-5-sonnet', 1_000_000, 0, null, '¥21.6000'],
    ['below a thousandth of a yuan', 'gpt-4o-mini', 100, 0, null, '<$0.01'],
    ['no row, no cost', 'my-own-model', 50_000, 50_000, null, '—'],
    ['no tokens, no cost', 'gpt-4o', 0, 0, { input_price: 2, output_price: 8 }, '—'],
  ])('%s', (_n, model, input, output, prices, want) => {
    expect(costText(toolCost(model, input, output, prices))).toBe(want);
  });

  it('shows dollars when the yuan figure is small but the dollars are not', () => {
    expect(costText({ yuan: 0.0005, usd: 0.02 })).toBe('$0.0200');
    expect(tableCost('gpt-4o', 1_000_000, 0).usd).toBeCloseTo(2.5);
  });

  it.each([
    [0, '—'],
    [0.0004, '<¥0.001'],
    [0.001, '¥0.0010'],
    [12.34567, '¥12.3457'],
  ])('ledger yuan %s -> %s', (y, want) => expect(yuanText(y)).toBe(want));

  it.each([
    [0, '0'],
    [999, '999'],
    [1_000, '1.0k'],
    [15_360, '15.4k'],
    [1_000_000, '1.00M'],
    [2_345_678, '2.35M'],
  ])('tokens %s -> %s', (n, want) => expect(tokenText(n)).toBe(want));
});
