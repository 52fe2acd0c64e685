import { useEffect, useRef, useState } from 'react';
import { errorText, shell } from '../bridge';
import { Modal } from '../components/Modal';
import { copyText } from '../lib/clipboard';
import { fetchMarket, skillsPageUrl, type MarketSkill } from './market';
import { skillsApi } from './skillsApi';

export const COPIED_MS = 2000;

export function copyCommand(slug: string): string {
  return `npx skills add ${slug} -g`;
}

interface Props {
  toolId: string;
  onClose(): void;
  toast(text: string): void;
}

/** Skills that live only as source repositories: installed with the skills client by hand. */
export function MoreSkillsDialog({ toolId, onClose, toast }: Props) {
  const [list, setList] = useState<MarketSkill[] | null>(null);
  const [error, setError] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);

  useEffect(() => {
    fetchMarket({ perPage: 300, all: true })
      .then((p) => setList(p.skills.filter((s) => !s.npm_package && !s.download_url)))
      .catch((e) => {
        console.error('[skills] more skills failed:', errorText(e));
        setError(true);
      });
    return () => window.clearTimeout(timer.current);
  }, []);

  async function copy(slug: string) {
    try {
      await copyText(copyCommand(slug));
      setCopied(slug);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setCopied(null), COPIED_MS);
    } catch (e) {
      toast(`❌ 复制失败: ${errorText(e)}`);
    }
  }

  async function openPage() {
    try {
      await shell.open(await skillsPageUrl());
    } catch (e) {
      toast(`❌ 打开失败: ${errorText(e)}`);
    }
  }

  return (
    <Modal
      title="🐙 GitHub 开源技能"
      onClose={onClose}
      width={720}
      footer={
        <button type="button" className="link-btn" onClick={openPage}>
          🌐 浏览全部技能
        </button>
      }
    >
      {error && <p className="hint hint-error">❌ 加载技能市场失败</p>}
      {!error && list === null && <p className="muted">加载中...</p>}
      {list && list.length === 0 && <p className="muted">暂无技能</p>}
      {list && list.length > 0 && (
        <ul className="skills-more">
          {list.map((s) => (
            <li key={s.slug} className="skill-row card" data-slug={s.slug}>
              <button
                type="button"
                className="skill-row-info skill-more-main"
                onClick={() => skillsApi.logSkillInvoke(toolId, s.slug, s.name).catch(() => undefined)}
              >
                <span className="skill-name">{s.name}</span>
                {s.description && <span className="muted skill-desc">{s.description}</span>}
                <code className="mono">{copyCommand(s.slug)}</code>
              </button>
              <button type="button" className="btn btn-sm" onClick={() => copy(s.slug)}>
                {copied === s.slug ? '✅ 已复制' : '📋 复制'}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
