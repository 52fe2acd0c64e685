import { useEffect, useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { categoryLabel } from './market';
import { skillsApi, type LocalSkill } from './skillsApi';
import './skills.css';

/** The skills that ship with the program; picking one records it as called by the active tool. */
export function BundledSkillsDialog() {
  const app = useApp();
  const [skills, setSkills] = useState<LocalSkill[] | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    skillsApi
      .getBundledSkills()
      .then(setSkills)
      .catch((e) => {
        console.error('[skills] get_bundled_skills failed:', errorText(e));
        setFailed(true);
        app.toast('加载内置技能失败');
      });
    // Fetched once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function pick(s: LocalSkill) {
    try {
      await skillsApi.logSkillInvoke(app.activeTool, s.slug, s.name);
      app.toast(`已调用 ${s.name}`);
      app.closeDialog();
    } catch (e) {
      console.error('[skills] log_skill_invoke failed:', errorText(e));
      app.toast('调用技能失败');
    }
  }

  return (
    <Modal title={`📦 内置技能 (${skills?.length ?? 0})`} onClose={app.closeDialog} width={820}>
      {failed && <p className="hint hint-error">加载内置技能失败</p>}
      {!failed && skills === null && <p className="muted">加载中...</p>}
      {skills && (
        <div className="skills-grid">
          {skills.map((s) => (
            <button
              key={s.slug}
              type="button"
              className="skill-card card bundled-card"
              data-slug={s.slug}
              onClick={() => pick(s)}
            >
              <div className="skill-card-head">
                <span className="skill-name">{s.name}</span>
                {s.category && <span className="tag">{categoryLabel(s.category)}</span>}
              </div>
              <p className="skill-desc">{s.description}</p>
              <div className="skill-card-foot muted">
                <span>{s.author}</span>
                {s.version && <span>v{s.version}</span>}
              </div>
            </button>
          ))}
        </div>
      )}
    </Modal>
  );
}
