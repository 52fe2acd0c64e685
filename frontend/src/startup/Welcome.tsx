import { Logo } from '../components/Logo';
import './startup.css';

const FEATURES = [
  '🔌 一处配置九款 AI 编程工具的模型供应商',
  '🔑 集中管理 API Key，切换后自动写入工具配置',
  '🧩 技能市场、MCP 服务与记忆文件统一管理',
  '📊 本地网关与用量统计，数据只留在本机',
];

export function Welcome({ onStart }: { onStart: () => void }) {
  return (
    <div className="welcome">
      <div className="welcome-card">
        <Logo size={64} />
        <h1 className="welcome-title">Tarnwick CN</h1>
        <p className="welcome-subtitle">AI CLI 工具统一配置管理器</p>
        <ul className="feature-list">
          {FEATURES.map((f) => (
            <li key={f}>{f}</li>
          ))}
        </ul>
        <button type="button" className="btn btn-primary btn-lg" onClick={onStart}>
          🔍 开始检测工具安装状态
        </button>
      </div>
    </div>
  );
}
