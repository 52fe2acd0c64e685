import { useState } from 'react';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { KEYS, readKey } from '../lib/storage';
import './dialogs.css';

export function AboutDialog() {
  const app = useApp();
  const [tab, setTab] = useState<'info' | 'disclaimer'>('info');
  function close() {
    app.closeDialog();
    if (readKey(KEYS.riskAgreed) === null) app.showAgreement();
  }
  return (
    <Modal title="关于" onClose={close} width={520}>
      <div className="tabs-inline" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={tab === 'info'}
          className={tab === 'info' ? 'active' : ''}
          onClick={() => setTab('info')}
        >
          项目信息
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === 'disclaimer'}
          className={tab === 'disclaimer' ? 'active' : ''}
          onClick={() => setTab('disclaimer')}
        >
          免责声明
        </button>
      </div>
      {tab === 'info' ? (
        <div className="about">
          <h3>Tarnwick CN</h3>
          <p className="muted">AI CLI 工具统一配置管理器</p>
          <p>版本：v{app.appVersion}</p>
          <p>为本机上的 AI 编程命令行工具统一配置模型供应商、API Key、技能、MCP 服务与记忆文件。</p>
        </div>
      ) : (
        <div className="about">
          <p>本软件按“现状”提供，不对任何第三方工具、模型服务或技能的可用性与输出作出保证。</p>
          <p>您的 API Key 与配置仅保存在本机。调用模型服务产生的费用与责任由使用者自行承担。</p>
          <p>请遵守所在地法律法规及各服务商的使用条款。</p>
        </div>
      )}
    </Modal>
  );
}

const GUIDE_STEPS = [
  '在顶部选择要配置的工具（如 Claude Code、Codex）。',
  '打开「一键配置」，为供应商填写 API Key，并选择模型。',
  '在对话工具栏点「切换模型」，为当前工具选择供应商，配置会自动写入工具的配置文件。',
  '在「工具」分组中管理技能、MCP 服务、记忆文件与终端。',
  '在终端中启动工具开始使用；遇到问题可在「设置」中查看更新或提交反馈。',
];

export function GuideDialog() {
  const app = useApp();
  return (
    <Modal title="📖 使用说明" onClose={app.closeDialog} width={520}>
      <ol className="guide">
        {GUIDE_STEPS.map((s) => (
          <li key={s}>{s}</li>
        ))}
      </ol>
    </Modal>
  );
}

export function DonateDialog() {
  const app = useApp();
  return (
    <Modal title="☕ 捐赠" onClose={app.closeDialog} width={420}>
      <p>感谢您的支持！Tarnwick 会持续免费更新。</p>
    </Modal>
  );
}
