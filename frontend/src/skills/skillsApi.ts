import { invoke } from '../bridge';

/** One row of the invoke log, as the overlay lists it. */
export interface SkillInvoke {
  id: number;
  skill_slug: string;
  skill_name: string;
  tool_id: string;
  created_at: string;
}

export interface InstalledSkill {
  slug: string;
  savedOnly: boolean;
  name?: string;
}

/** A skill of the built-in catalogue or of the skills folder. */
export interface LocalSkill {
  name: string;
  slug: string;
  description: string;
  source: string;
  category: string;
  author: string;
  version: string;
}

/** A skill as the market search and the archive preview describe it. */
export interface SkillInfo {
  slug: string;
  name: string;
  description: string;
  category: string;
  author: string;
  version: string;
  download_url: string;
  downloadable: boolean;
}

export const skillsApi = {
  getToolSkills: (toolId: string) => invoke<LocalSkill[]>('get_tool_skills', { toolId }),
  getInstalledSkills: () => invoke<InstalledSkill[]>('get_installed_skills'),
  getSkillReadme: (slug: string) => invoke<string>('get_skill_readme', { slug }),
  searchSkills: (query: string, limit: number) => invoke<SkillInfo[]>('search_skills', { query, limit }),
  installSkillViaNpm: (packageName: string, name: string, slug: string) =>
    invoke<string>('install_skill_via_npm', { packageName, name, slug }),
  installSkillFromMarket: (slug: string, name: string, downloadUrl: string) =>
    invoke<string>('install_skill_from_market', { slug, name, downloadUrl }),
  uninstallSkill: (slug: string) => invoke<string>('uninstall_skill', { slug }),
  installSavedSkill: (slug: string) => invoke<string>('install_saved_skill', { slug }),
  exportSkillZip: (slug: string, savePath: string) => invoke<string>('export_skill_zip', { slug, savePath }),
  previewLocalSkill: (zipPath: string) => invoke<SkillInfo>('preview_local_skill', { zipPath }),
  uploadSkillLocal: (zipPath: string, slug: string) => invoke<string>('upload_skill_local', { zipPath, slug }),
  installLocalSkill: (zipPath: string, slug: string) => invoke<string>('install_local_skill', { zipPath, slug }),
  logSkillInvoke: (toolId: string, skillSlug: string, skillName: string) =>
    invoke<number>('log_skill_invoke', { toolId, skillSlug, skillName }),
  getBundledSkills: () => invoke<LocalSkill[]>('get_bundled_skills'),
  getRecentSkillInvokes: (limit: number) => invoke<SkillInvoke[]>('get_recent_skill_invokes', { limit }),
  dedupSkillInvokeLogAll: () => invoke<number>('dedup_skill_invoke_log_all', {}),
};
