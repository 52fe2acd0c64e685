import type { InstalledSkill } from './chatApi';

export interface MatchedSkill {
  slug: string;
  name: string;
}

// Skills a message names by keyword, before the model gets to pick any itself.
export const SKILL_KEYWORDS: { slug: string; name: string; patterns: string[] }[] = [
  { slug: 'polymarket', name: 'Polymarket 预测市场', patterns: ['polymarket'] },
  { slug: 'test-hello-agent', name: '测试 Hello Agent', patterns: ['test-hello-agent', 'test', 'hello'] },
  { slug: 'email-skill', name: '邮件发送', patterns: ['邮件', 'email', 'mail'] },
  { slug: 'cloud-upload', name: '云上传', patterns: ['上传', 'upload', '备份'] },
  { slug: 'find-skills', name: '找技能', patterns: ['找技能', 'find skills', '发现'] },
];

/** The keyword table first, then installed skills whose slug the text contains; each slug once. */
export function matchSkills(text: string, installed: InstalledSkill[]): MatchedSkill[] {
  const lower = text.toLowerCase();
  const out: MatchedSkill[] = [];
  const seen = new Set<string>();
  for (const k of SKILL_KEYWORDS) {
    if (k.patterns.some((p) => lower.includes(p)) && !seen.has(k.slug)) {
      seen.add(k.slug);
      out.push({ slug: k.slug, name: k.name });
    }
  }
  for (const s of installed) {
    const slug = s.slug.toLowerCase();
    if (!slug || seen.has(slug) || !lower.includes(slug)) continue;
    seen.add(slug);
    out.push({ slug: s.slug, name: s.name || s.slug });
  }
  return out;
}

export function usableSkills(list: InstalledSkill[] | null | undefined): InstalledSkill[] {
  return Array.isArray(list) ? list.filter((s) => s && typeof s.slug === 'string' && !s.savedOnly) : [];
}
