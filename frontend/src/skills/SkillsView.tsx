import { SkillsMarket } from './SkillsMarket';

export function SkillsView() {
  return (
    <section className="view view-skills">
      <h2 className="view-title">🧩 技能市场</h2>
      <SkillsMarket />
    </section>
  );
}
