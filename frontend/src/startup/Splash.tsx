import { useEffect, useState } from 'react';
import { Logo } from '../components/Logo';
import './startup.css';

export const SPLASH_TIPS = [
  '🔧 正在加载工具配置...',
  '⚡ 正在连接模型服务...',
  '📦 正在初始化技能系统...',
  '🛡️ 正在检查安全策略...',
  '🚀 正在准备就绪...',
];

export function Splash() {
  const [progress, setProgress] = useState(0);
  const [tip, setTip] = useState(0);

  useEffect(() => {
    const p = window.setInterval(() => setProgress((v) => (v >= 100 ? 100 : v + 1)), 50);
    const t = window.setInterval(() => setTip((v) => (v + 1) % SPLASH_TIPS.length), 700);
    return () => {
      window.clearInterval(p);
      window.clearInterval(t);
    };
  }, []);

  return (
    <div className="splash" data-testid="splash">
      <div className="splash-card">
        <Logo size={72} />
        <h1 className="splash-title">Tarnwick CN</h1>
        <p className="splash-greeting">欢迎回来 👋</p>
        <div className="bar" role="progressbar" aria-valuenow={progress} aria-valuemin={0} aria-valuemax={100}>
          <div className="bar-fill" style={{ width: `${progress}%` }} />
        </div>
        <p className="splash-tip">{SPLASH_TIPS[tip]}</p>
      </div>
    </div>
  );
}
