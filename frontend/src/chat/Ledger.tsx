import { useEffect, useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { LEDGER_TOOLS } from '../lib/toolTable';
import { displayName } from '../lib/tools';
import { chatApi, type DailyRow, type ModelTokenUsage, type ToolUsageStats } from './chatApi';
import { tableCost, tokenText, yuanText, type Cost } from './cost';

export interface ToolLedger {
  tool: string;
  input: number;
  output: number;
  cost: Cost;
}

/** Each model's rows priced through the table and summed per tool. */
export function ledgerOf(tool: string, rows: ModelTokenUsage[]): ToolLedger {
  const out: ToolLedger = { tool, input: 0, output: 0, cost: { yuan: 0, usd: 0 } };
  for (const r of rows) {
    if (r.tool_id !== tool) continue;
    const c = tableCost(r.model, r.input_tokens, r.output_tokens);
    out.input += r.input_tokens;
    out.output += r.output_tokens;
    out.cost = { yuan: out.cost.yuan + c.yuan, usd: out.cost.usd + c.usd };
  }
  return out;
}

interface Props {
  toolId: string;
  stats: ToolUsageStats[];
  dayCost: (input: number, output: number) => Cost;
  onClose: () => void;
}

function monthDay(date: string): string {
  const m = /^\d{4}-(\d{2})-(\d{2})$/.exec(date);
  return m ? `${m[1]}-${m[2]}` : date;
}

export function LedgerDialog({ toolId, stats, dayCost, onClose }: Props) {
  const [rows, setRows] = useState<ModelTokenUsage[]>([]);
  const [daily, setDaily] = useState<DailyRow[]>([]);

  useEffect(() => {
    chatApi
      .getCostBreakdown()
      .then((r) => setRows(Array.isArray(r) ? r : []))
      .catch((e) => console.error('[chat] get_cost_breakdown failed:', errorText(e)));
    chatApi
      .getDailyUsage(toolId, 7)
      .then((d) => setDaily(Array.isArray(d) ? d : []))
      .catch((e) => console.error('[chat] get_daily_usage failed:', errorText(e)));
  }, [toolId]);

  const mine = ledgerOf(toolId, rows);
  const others = LEDGER_TOOLS.map((t) => {
    const s = stats.find((x) => x.tool_id === t);
    const l = ledgerOf(t, rows);
    return { ...l, input: s?.total_input_tokens ?? l.input, output: s?.total_output_tokens ?? l.output };
  }).filter((l) => l.input + l.output > 0);
  const total = others.reduce(
    (a, l) => ({
      input: a.input + l.input,
      output: a.output + l.output,
      yuan: a.yuan + l.cost.yuan,
      usd: a.usd + l.cost.usd,
    }),
    { input: 0, output: 0, yuan: 0, usd: 0 },
  );
  const peak = Math.max(1, ...daily.map(([, i, o]) => Math.max(i, o)));
  const costs = daily.map(([, i, o]) => dayCost(i, o).yuan);
  const peakCost = Math.max(0, ...costs);

  return (
    <Modal title="账本详情" onClose={onClose} width={640} className="chat-ledger">
      <h3 className="chat-ledger-h">{displayName(toolId)}</h3>
      {mine.input + mine.output === 0 ? (
        <p className="empty">暂无费用数据</p>
      ) : (
        <div className="chat-ledger-mine" data-testid="ledger-mine">
          <span>↑ {tokenText(mine.input)}</span>
          <span>↓ {tokenText(mine.output)}</span>
          <span>{yuanText(mine.cost.yuan)}</span>
          <span>${mine.cost.usd.toFixed(4)}</span>
        </div>
      )}
      {others.length > 0 && (
        <table className="chat-ledger-table">
          <thead>
            <tr>
              <th>工具</th>
              <th>输入</th>
              <th>输出</th>
              <th>费用</th>
            </tr>
          </thead>
          <tbody>
            {others.map((l) => (
              <tr key={l.tool}>
                <td>{displayName(l.tool)}</td>
                <td>{tokenText(l.input)}</td>
                <td>{tokenText(l.output)}</td>
                <td>{yuanText(l.cost.yuan)}</td>
              </tr>
            ))}
            <tr className="chat-ledger-total">
              <td>合计</td>
              <td>{tokenText(total.input)}</td>
              <td>{tokenText(total.output)}</td>
              <td>{yuanText(total.yuan)}</td>
            </tr>
          </tbody>
        </table>
      )}
      <h3 className="chat-ledger-h">近 7 天</h3>
      {daily.length === 0 ? (
        <p className="empty">暂无 Token 用量记录</p>
      ) : (
        <div className="chat-chart" data-testid="ledger-chart">
          {daily.map(([day, i, o], k) => (
            <div key={day} className="chat-chart-day" title={`${day} ↑${i} ↓${o} ${yuanText(costs[k])}`}>
              <div className="chat-chart-bars">
                <span className="chat-bar-in" style={{ height: `${(i / peak) * 100}%` }} />
                <span className="chat-bar-out" style={{ height: `${(o / peak) * 100}%` }} />
                {peakCost > 0 && (
                  <span className="chat-cost-dot" style={{ bottom: `${(costs[k] / peakCost) * 100}%` }} />
                )}
              </div>
              <span className="chat-chart-label">{monthDay(day)}</span>
            </div>
          ))}
        </div>
      )}
    </Modal>
  );
}
