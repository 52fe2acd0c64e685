import { useCallback, useEffect, useMemo, useState } from 'react';
import { errorText } from '../bridge';
import { useApp } from '../context';
import { InstalledSkills, type InstalledEntry } from './InstalledSkills';
import { readmeName } from './market';
import { MarketSection } from './MarketSection';
import { MoreSkillsDialog } from './MoreSkillsDialog';
import { skillsApi } from './skillsApi';
import { UploadDialog } from './UploadDialog';
import { useInvoking } from './useInvoking';
import './skills.css';

/** The installed skills above the market; shown as a view and inside the market dialog. */
export function SkillsMarket() {
  const app = useApp();
  const toolId = app.activeTool;
  const [installed, setInstalled] = useState<InstalledEntry[]>([]);
  const [sub, setSub] = useState<null | 'more' | 'upload'>(null);
  const invoking = useInvoking();

  const { toast } = app;
  const loadInstalled = useCallback(async () => {
    try {
      const list = await skillsApi.getInstalledSkills();
      const entries = await Promise.all(
        list.map(async (s) => {
          let name = s.slug;
          try {
            name = readmeName(await skillsApi.getSkillReadme(s.slug), s.slug);
          } catch {
            // a folder without a readable SKILL.md still lists under its slug
          }
          return { slug: s.slug, name, savedOnly: s.savedOnly };
        }),
      );
      setInstalled(entries);
    } catch (e) {
      toast(`❌ 读取已安装技能失败: ${errorText(e)}`);
    }
  }, [toast]);

  // The tool's own skill list is refreshed for the backend's sake; nothing here shows it.
  const refreshToolSkills = useCallback(() => {
    skillsApi.getToolSkills(toolId).catch((e) => console.error('[skills] get_tool_skills failed:', errorText(e)));
  }, [toolId]);

  useEffect(() => {
    refreshToolSkills();
  }, [refreshToolSkills]);

  useEffect(() => {
    void loadInstalled();
  }, [loadInstalled]);

  const changed = useCallback(async () => {
    refreshToolSkills();
    await loadInstalled();
  }, [refreshToolSkills, loadInstalled]);

  const installedSlugs = useMemo(() => new Set(installed.filter((s) => !s.savedOnly).map((s) => s.slug)), [installed]);

  return (
    <div className="skills">
      <InstalledSkills entries={installed} invoking={invoking} toast={app.toast} reload={changed} />
      <MarketSection
        installed={installedSlugs}
        toolId={toolId}
        toast={app.toast}
        changed={changed}
        onMore={() => setSub('more')}
        onUpload={() => setSub('upload')}
      />
      {sub === 'more' && <MoreSkillsDialog toolId={toolId} toast={app.toast} onClose={() => setSub(null)} />}
      {sub === 'upload' && (
        <UploadDialog
          toolId={toolId}
          onClose={() => setSub(null)}
          onDone={(text) => {
            setSub(null);
            app.toast(text);
            void changed();
          }}
        />
      )}
    </div>
  );
}
