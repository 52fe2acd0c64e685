import { configuredServiceUrl, serviceBaseUrl } from '../lib/serviceUrls';
import { readFrontMatter } from './frontMatter';

/** A skill as the maker's skills route lists it; every field may be missing. */
export interface MarketSkill {
  slug: string;
  name: string;
  description?: string;
  category?: string;
  author?: string;
  version?: string;
  download_url?: string;
  npm_package?: string;
  link?: string;
  /** Set on search hits, which the search service only returns when they can be installed. */
  installable?: boolean;
}

export const SKILLS_ROUTE = '/wp-json/qelm/v1/skills';

export const CATEGORIES: [string, string][] = [
  ['all', '全部'],
  ['efficiency', '效率工具'],
  ['coding', 'AI编程'],
  ['writing', '写作助手'],
  ['agent', 'Agent开发'],
  ['prompt', '提示词工程'],
  ['system', '系统'],
  ['document', '文档'],
  ['browser', '浏览器'],
  ['search', '搜索'],
];

/** The label of a known category key; other categories show as they came. */
export function categoryLabel(key: string): string {
  return CATEGORIES.find(([k]) => k === key)?.[1] ?? key;
}

const CJK = '\\u3400-\\u4dbf\\u4e00-\\u9fff\\uf900-\\ufaff';

/** The slug a typed name suggests. */
export function slugFromName(name: string): string {
  return name
    .toLowerCase()
    .replace(new RegExp(`[^a-z0-9${CJK}]+`, 'g'), '-')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '');
}

/** A slug typed by hand: only what the skills folder accepts as a name. */
export function cleanSlug(slug: string): string {
  return slug
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, '-')
    .replace(/-+/g, '-');
}

export function isInstallable(s: MarketSkill): boolean {
  if (s.installable) return true;
  if (typeof s.npm_package === 'string' && s.npm_package !== '') return true;
  return typeof s.download_url === 'string' && s.download_url.startsWith('http');
}

/** One entry per slug, in the order slugs first appear; an installable entry wins over one that is not. */
export function mergeBySlug(list: MarketSkill[]): MarketSkill[] {
  const out: MarketSkill[] = [];
  const at = new Map<string, number>();
  for (const s of list) {
    const i = at.get(s.slug);
    if (i === undefined) {
      at.set(s.slug, out.length);
      out.push(s);
    } else if (!isInstallable(out[i]!) && isInstallable(s)) {
      out[i] = s;
    }
  }
  return out;
}

/**
 * A SKILL.md's front-matter `name`; else the value of the first "name: <value>"
 * line after the block (of the whole text without one), quotes removed; else the slug.
 */
export function readmeName(readme: string, slug: string): string {
  const front = readFrontMatter(readme);
  if (front?.name) return front.name;
  for (const line of (front ? front.body : readme).split(/\r?\n/)) {
    const m = /^\s*name:\s*(.*?)\s*$/.exec(line);
    if (m) {
      const v = m[1]!.replace(/^["']+|["']+$/g, '').trim();
      if (v) return v;
    }
  }
  return slug;
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : undefined;
}

// Records come from a web service: keep only the fields shown, as texts.
function readSkill(raw: unknown): MarketSkill | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const slug = text(r.slug);
  if (!slug) return null;
  return {
    slug,
    name: text(r.name) || slug,
    description: text(r.description),
    category: text(r.category),
    author: text(r.author),
    version: text(r.version),
    download_url: text(r.download_url),
    npm_package: text(r.npm_package),
    link: text(r.link),
  };
}

export interface MarketPage {
  skills: MarketSkill[];
  total: number;
}

export interface MarketQuery {
  perPage: number;
  category?: string;
  search?: string;
  all?: boolean;
}

export async function skillsRouteUrl(q: MarketQuery): Promise<string> {
  const base = await configuredServiceUrl('web_base_url', '技能市场');
  const p = new URLSearchParams();
  p.set('per_page', String(q.perPage));
  if (q.category && q.category !== 'all') p.set('category', q.category);
  if (q.search) p.set('search', q.search);
  if (q.all) p.set('all', '1');
  return `${base}${SKILLS_ROUTE}?${p.toString()}`;
}

export async function fetchMarket(q: MarketQuery): Promise<MarketPage> {
  const res = await fetch(await skillsRouteUrl(q), { headers: { Accept: 'application/json' } });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = (await res.json()) as { skills?: unknown; total?: unknown };
  const skills = (Array.isArray(body.skills) ? body.skills : []).map(readSkill).filter((s): s is MarketSkill => !!s);
  const total = typeof body.total === 'number' ? body.total : skills.length;
  return { skills, total };
}

/** The maker's page listing every skill. */
export async function skillsPageUrl(): Promise<string> {
  return `${await serviceBaseUrl('web_base_url')}/skills`;
}
