import { configuredServiceUrl } from '../lib/serviceUrls';
import type { Repo } from './mcpForm';

export interface FoundRepo extends Repo {
  id: number;
}

export async function repoSearchUrl(query: string): Promise<string> {
  const base = await configuredServiceUrl('code_search_base_url', '代码搜索');
  const p = new URLSearchParams({
    q: `${query} mcp server`,
    sort: 'stars',
    order: 'desc',
    per_page: '20',
    page: '1',
  });
  return `${base}/search/repositories?${p.toString()}`;
}

// Only hits that name an owner and a repository can become a server.
function readRepo(raw: unknown): FoundRepo | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.full_name !== 'string' || !/^[^/\s]+\/[^/\s]+$/.test(r.full_name)) return null;
  return {
    id: typeof r.id === 'number' ? r.id : 0,
    full_name: r.full_name,
    html_url: typeof r.html_url === 'string' ? r.html_url : '',
    description: typeof r.description === 'string' ? r.description : null,
    stargazers_count: typeof r.stargazers_count === 'number' ? r.stargazers_count : 0,
    pushed_at: typeof r.pushed_at === 'string' ? r.pushed_at : '',
  };
}

export async function searchRepos(query: string): Promise<FoundRepo[]> {
  const res = await fetch(await repoSearchUrl(query), { headers: { Accept: 'application/json' } });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = (await res.json()) as { items?: unknown };
  return (Array.isArray(body.items) ? body.items : []).map(readRepo).filter((r): r is FoundRepo => !!r);
}
