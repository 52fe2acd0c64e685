import { dialog, errorText } from '../bridge';
import { skillsApi } from './skillsApi';

export interface InstalledEntry {
  slug: string;
  name: string;
  savedOnly: boolean;
}

interface Props {
  entries: InstalledEntry[];
  invoking: Set<string>;
  toast(text: string): void;
  reload(): Promise<void>;
}

export function InstalledSkills({ entries, invoking, toast, reload }: Props) {
  async function exportZip(slug: string) {
    let target: string | null;
    try {
      target = await dialog.save({ defaultPath: `${slug}.zip`, filters: [{ name: 'ZIP', extensions: ['zip'] }] });
    } catch (e) {
      toast(`❌ 导出失败: ${errorText(e)}`);
      return;
    }
    if (!target) return;
    const path = target.toLowerCase().endsWith('.zip') ? target : `${target}.zip`;
    try {
      await skillsApi.exportSkillZip(slug, path);
      toast(`📦 ${slug} 已导出`);
    } catch (e) {
      toast(`❌ 导出失败: ${errorText(e)}`);
    }
  }

  async function uninstall(slug: string) {
    try {
      await skillsApi.uninstallSkill(slug);
      toast(`✅ ${slug} 已卸载`);
    } catch (e) {
      toast(`❌ 卸载失败: ${errorText(e)}`);
    }
    await reload();
  }

  async function installSaved(slug: string) {
    try {
      toast(`✅ ${await skillsApi.installSavedSkill(slug)}`);
    } catch (e) {
      toast(`❌ 安装失败: ${errorText(e)}`);
    }
    await reload();
  }

  return (
    <section className="skills-section">
      <h3 className="skills-section-title">📦 已安装技能 ({entries.length})</h3>
      {entries.length === 0 ? (
        <p className="muted">暂无已安装技能</p>
      ) : (
        <ul className="skills-installed">
          {entries.map((s) => (
            <li key={s.slug} className="skill-row card" data-slug={s.slug}>
              <div className="skill-row-info">
                <span className="skill-name">{s.name}</span>
                <span className="muted mono">{s.slug}</span>
                {invoking.has(s.slug) && <span className="tag skill-invoking">⚡ 调用中</span>}
                {s.savedOnly && <span className="tag skill-saved">仅保存</span>}
              </div>
              <div className="skill-row-actions">
                {s.savedOnly ? (
                  <button type="button" className="btn btn-sm btn-primary" onClick={() => installSaved(s.slug)}>
                    🚀 去安装
                  </button>
                ) : (
                  <button type="button" className="btn btn-sm" onClick={() => exportZip(s.slug)}>
                    ⬇ 下载
                  </button>
                )}
                <button type="button" className="btn btn-sm" onClick={() => uninstall(s.slug)}>
                  卸载
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
