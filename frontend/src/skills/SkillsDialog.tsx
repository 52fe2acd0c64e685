import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { SkillsMarket } from './SkillsMarket';

export function SkillsDialog() {
  const app = useApp();
  return (
    <Modal title="🧩 技能市场" onClose={app.closeDialog} width={980} className="skills-modal">
      <SkillsMarket />
    </Modal>
  );
}
