import { useState } from 'react';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { applyTheme, currentTheme, type Theme } from '../lib/theme';
import './dialogs.css';

const CHOICES: [Theme, string, string][] = [
  ['system', '跟随系统', '🖥️'],
  ['dark', '深色模式', '🌙'],
  ['light', '浅色模式', '☀️'],
];

export function ThemeDialog() {
  const app = useApp();
  const [theme, setTheme] = useState<Theme>(currentTheme);
  return (
    <Modal title="🎨 外观设置" onClose={app.closeDialog} width={440}>
      <div className="theme-choices">
        {CHOICES.map(([id, label, icon]) => (
          <button
            key={id}
            type="button"
            className={`theme-choice ${theme === id ? 'active' : ''}`}
            aria-pressed={theme === id}
            onClick={() => {
              applyTheme(id);
              setTheme(id);
            }}
          >
            <span className={`theme-swatch swatch-${id}`}>{icon}</span>
            <span>{label}</span>
          </button>
        ))}
      </div>
    </Modal>
  );
}
