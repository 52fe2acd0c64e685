import { useCallback, useEffect, useState } from 'react';
import { providersApi } from '../models/providersApi';
import { errorText } from '../bridge';
import { chatApi, type ToolUsageStats } from './chatApi';
import { toolCost, type Cost, type ProviderPrices } from './cost';
import { lazyComponent } from '../lib/lazy';

const LedgerDialog = lazyComponent(() => import('./Ledger').then((m) => m.LedgerDialog));

export interface Usage {
  input: number;
  output: number;
  stats: ToolUsageStats[];
  prices: ProviderPrices | null;
  cost(model: string): Cost;
  refresh(): Promise<void>;
}

/** The tool's token totals and its provider's prices. */
export function useUsage(toolId: string, activeProviderId: string | null): Usage {
  const [stats, setStats] = useState<ToolUsageStats[]>([]);
  const [prices, setPrices] = useState<ProviderPrices | null>(null);

  const refresh = useCallback(async () => {
    try {
      const s = await chatApi.getUsageStats();
      setStats(Array.isArray(s) ? s : []);
    } catch (e) {
      console.error('[chat] get_usage_stats failed:', errorText(e));
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [toolId, refresh]);

  // The command answers only the provider's id; its prices are in the catalogue.
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const id = await chatApi.getActiveProviderForTool(toolId);
        if (!id) {
          if (live) setPrices(null);
          return;
        }
        const p = (await providersApi.getProviders()).find((x) => x.id === id);
        if (live) setPrices(p ? { input_price: p.input_price, output_price: p.output_price } : null);
      } catch (e) {
        console.error('[chat] provider prices unavailable:', errorText(e));
        if (live) setPrices(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [toolId, activeProviderId]);

  const mine = stats.find((s) => s.tool_id === toolId);
  const input = mine?.total_input_tokens ?? 0;
  const output = mine?.total_output_tokens ?? 0;
  return { input, output, stats, prices, cost: (model) => toolCost(model, input, output, prices), refresh };
}

export function Ledger({
  toolId,
  model,
  usage,
  onClose,
}: {
  toolId: string;
  model: string;
  usage: Usage;
  onClose: () => void;
}) {
  return (
    <LedgerDialog
      toolId={toolId}
      stats={usage.stats}
      dayCost={(i, o) => toolCost(model, i, o, usage.prices)}
      onClose={onClose}
    />
  );
}
