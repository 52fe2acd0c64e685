import { useState } from 'react';
import { Modal } from '../components/Modal';
import './startup.css';

export const AGREE_1 = '我已阅读并理解上述法律声明与风险提示，自愿承担使用本软件的一切责任';
export const AGREE_2 = '本人承诺：不会将本软件用于任何违法或侵权用途，否则承担全部法律责任';

interface Props {
  onAccept: () => void;
  onDecline: () => void;
}

export function Agreement({ onAccept, onDecline }: Props) {
  const [a, setA] = useState(false);
  const [b, setB] = useState(false);
  return (
    <Modal
      title="风险提示与使用协议"
      dismissOnBackdrop={false}
      width={560}
      footer={
        <>
          <button type="button" className="btn" onClick={onDecline}>
            ✖ 不同意并退出
          </button>
          <button type="button" className="btn btn-primary" disabled={!(a && b)} onClick={onAccept}>
            ✔ 同意上述协议
          </button>
        </>
      }
    >
      <div className="agreement-text">
        <p>本软件用于在本机集中配置和管理 AI 编程命令行工具。使用前请仔细阅读以下内容：</p>
        <ol>
          <li>本软件会读取并改写所管理工具在您用户目录下的配置文件，请在使用前自行备份重要配置。</li>
          <li>
            您填写的 API Key 仅保存在本机数据库中；调用模型服务产生的费用由您与服务商结算，本软件不承担任何费用责任。
          </li>
          <li>第三方工具、模型服务与技能均由其各自提供方负责，本软件不对其可用性、安全性或输出内容作任何保证。</li>
          <li>请遵守所在地法律法规及各服务商的使用条款，不得利用本软件从事任何违法、侵权或滥用服务的行为。</li>
          <li>因使用本软件造成的任何直接或间接损失，由使用者自行承担。</li>
        </ol>
      </div>
      <label className="check">
        <input type="checkbox" checked={a} onChange={(e) => setA(e.target.checked)} />
        <span>{AGREE_1}</span>
      </label>
      <label className="check">
        <input type="checkbox" checked={b} onChange={(e) => setB(e.target.checked)} />
        <span>{AGREE_2}</span>
      </label>
    </Modal>
  );
}
