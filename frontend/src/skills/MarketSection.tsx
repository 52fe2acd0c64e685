import { useCallback, useEffect, useState } from 'react';
import { errorText, isWebUrl, shell } from '../bridge';
import { ServiceNotConfigured } from '../lib/serviceUrls';
import { CATEGORIES, categoryLabel, fetchMarket, isInstallable, mergeBySlug, type MarketSkill } from './market';
import { skillsApi } from './skillsApi';
import { SearchBox } from '../components/SearchBox';

interface Props {
  installed: Set<string>;
  toolId: string;
  toast(text: string): void;
  /** After an installation or removal: the installed list and the tool's skills again. */
  changed(): Promise<void>;
  onMore(): void;
  onUpload(): void;
}

type Listing =
  { state: 'loading' } | { state: 'error'; text: string } | { state: 'ok'; skills: MarketSkill[]; total: number };

export function MarketSection({ installed, toolId, toast, changed, onMore, onUpload }: Props) {
  const [category, setCategory] = useState('all');
  const [query, setQuery] = useState('');
  const [listing, setListing] = useState<Listing>({ state: 'loading' });
  const [busy, setBusy] = useState<string | null>(null);

  const loadMarket = useCallback(async (cat: string) => {
    setListing({ state: 'loading' });
    try {
      const page = await fetchMarket({ perPage: 50, category: cat });
      setListing({ state: 'ok', skills: mergeBySlug(page.skills), total: page.total });
    } catch (e) {
      console.error('[skills] market failed:', errorText(e));
      setListing({ state: 'error', text: e instanceof ServiceNotConfigured ? e.message : '❌ 加载技能市场失败' });
    }
  }, []);

  useEffect(() => {
    void loadMarket(category);
  }, [category, loadMarket]);

  async function search() {
    const q = query.trim();
    if (!q) {
      await loadMarket(category);
      return;
    }
    setListing({ state: 'loading' });
    try {
      const hits = await skillsApi.searchSkills(q, 50);
      const skills = mergeBySlug(
        hits.map((h) => ({
          slug: h.slug,
          name: h.name || h.slug,
          description: h.description,
          category: h.category,
          author: h.author,
          version: h.version,
          download_url: h.download_url,
          installable: true,
        })),
      );
      setListing({ state: 'ok', skills, total: hits.length });
    } catch (e) {
      setListing({ state: 'error', text: `❌ 搜索失败: ${errorText(e)}` });
    }
  }

  async function install(s: MarketSkill) {
    setBusy(s.slug);
    try {
      if (s.npm_package) await skillsApi.installSkillViaNpm(s.npm_package, s.name, s.slug);
      else await skillsApi.installSkillFromMarket(s.slug, s.name, s.download_url || s.link || '');
      skillsApi.logSkillInvoke(toolId, s.slug, s.name).catch(() => undefined);
      toast(`✅ ${s.name} 安装成功`);
    } catch (e) {
      toast(`❌ 安装失败: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
    await changed();
  }

  async function uninstall(s: MarketSkill) {
    setBusy(s.slug);
    try {
      await skillsApi.uninstallSkill(s.slug);
      toast(`✅ ${s.slug} 已卸载`);
    } catch (e) {
      toast(`❌ 卸载失败: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
    await changed();
  }

  function action(s: MarketSkill) {
    if (busy === s.slug) {
      return (
        <button type="button" className="btn btn-sm" disabled>
          处理中...
        </button>
      );
    }
    if (installed.has(s.slug)) {
      return (
        <button type="button" className="btn btn-sm skill-installed" title="点击卸载" onClick={() => uninstall(s)}>
          已安装
        </button>
      );
    }
    if (!isInstallable(s)) {
      return (
        <button type="button" className="btn btn-sm" disabled>
          纯展示
        </button>
      );
    }
    return (
      <button type="button" className="btn btn-sm btn-primary" disabled={busy !== null} onClick={() => install(s)}>
        安装
      </button>
    );
  }

  return (
    <section className="skills-section">
      <div className="skills-market-head">
        <h3 className="skills-section-title">🌐 技能市场 ({listing.state === 'ok' ? listing.total : 0})</h3>
        <div className="skills-market-tools">
          <button type="button" className="btn btn-sm" onClick={onUpload}>
            📤 上传技能
          </button>
          <button type="button" className="btn btn-sm" onClick={onMore}>
            更多技能
          </button>
        </div>
      </div>
      <SearchBox
        className="skills-search"
        label="搜索技能"
        placeholder="搜索技能..."
        value={query}
        onChange={setQuery}
        onSearch={() => void search()}
        button="搜索"
      />
      <div className="skills-categories" role="tablist">
        {CATEGORIES.map(([key, label]) => (
          <button
            key={key}
            type="button"
            role="tab"
            aria-selected={key === category}
            className={`chip ${key === category ? 'chip-active' : ''}`}
            onClick={() => {
              setQuery('');
              if (key === category) void loadMarket(key);
              else setCategory(key);
            }}
          >
            {label}
          </button>
        ))}
      </div>
      {listing.state === 'loading' && <p className="muted">加载中...</p>}
      {listing.state === 'error' && <p className="hint hint-error">{listing.text}</p>}
      {listing.state === 'ok' &&
        (listing.skills.length === 0 ? (
          <p className="muted">暂无技能</p>
        ) : (
          <div className="skills-grid">
            {listing.skills.map((s) => (
              <div key={s.slug} className="skill-card card" data-slug={s.slug}>
                <div className="skill-card-head">
                  <span className="skill-name">{s.name}</span>
                  {s.category && <span className="tag">{categoryLabel(s.category)}</span>}
                </div>
                {s.description && <p className="skill-desc">{s.description}</p>}
                <div className="skill-card-foot">
                  <span className="muted">
                    {[s.author, s.version ? `v${s.version}` : ''].filter(Boolean).join(' · ')}
                  </span>
                  {s.link && isWebUrl(s.link) && (
                    <button
                      type="button"
                      className="link-btn"
                      onClick={() => shell.open(s.link!).catch(() => undefined)}
                    >
                      详情
                    </button>
                  )}
                  {action(s)}
                </div>
              </div>
            ))}
          </div>
        ))}
    </section>
  );
}
