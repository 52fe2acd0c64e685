import { useState } from 'react';
import { errorText, isWebUrl, shell } from '../bridge';
import { searchRepos, type FoundRepo } from './discover';
import { SearchBox } from '../components/SearchBox';

type Found =
  { state: 'idle' } | { state: 'busy' } | { state: 'error'; text: string } | { state: 'ok'; repos: FoundRepo[] };

export function McpDiscover({ onPick }: { onPick(r: FoundRepo): void }) {
  const [query, setQuery] = useState('');
  const [found, setFound] = useState<Found>({ state: 'idle' });

  async function search() {
    const q = query.trim();
    if (!q) return;
    setFound({ state: 'busy' });
    try {
      setFound({ state: 'ok', repos: await searchRepos(q) });
    } catch (e) {
      setFound({ state: 'error', text: `搜索失败: ${errorText(e)}` });
    }
  }

  return (
    <div className="mcp-discover">
      <SearchBox
        label="搜索 MCP 服务器"
        placeholder="输入关键词，如 database、browser..."
        value={query}
        onChange={setQuery}
        onSearch={() => void search()}
        button="🔍 搜索"
        disabled={found.state === 'busy'}
      />
      {found.state === 'busy' && <p className="muted">搜索中...</p>}
      {found.state === 'error' && <p className="hint hint-error">{found.text}</p>}
      {found.state === 'ok' && found.repos.length === 0 && <p className="muted">没有找到结果</p>}
      {found.state === 'ok' && (
        <ul className="mcp-list">
          {found.repos.map((r) => (
            <li key={`${r.id}:${r.full_name}`} className="mcp-row card" data-repo={r.full_name}>
              <div className="mcp-row-info">
                {isWebUrl(r.html_url) ? (
                  <button
                    type="button"
                    className="link-btn mcp-name"
                    onClick={() => shell.open(r.html_url).catch(() => undefined)}
                  >
                    {r.full_name}
                  </button>
                ) : (
                  <span className="mcp-name">{r.full_name}</span>
                )}
                <span className="muted">{r.description || '无描述'}</span>
                <span className="muted mcp-meta">
                  ⭐ {r.stargazers_count} · {r.pushed_at.slice(0, 10)}
                </span>
              </div>
              <button type="button" className="btn btn-sm" onClick={() => onPick(r)}>
                + 添加
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
