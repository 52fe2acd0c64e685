import { useState } from 'react';
import { Modal } from '../components/Modal';
import { alertText } from '../components/alert';
import { KeyInput } from './KeyInput';
import { ProviderLogo } from './ProviderLogo';
import type { Provider } from './providersApi';
import './models.css';

interface Props {
  provider: Provider;
  /** Resolves when the key is stored and the switch has run; rejects with the error. */
  onSave: (key: string) => Promise<void>;
  onClose: () => void;
}

export function KeyDialog({ provider, onSave, onClose }: Props) {
  const [key, setKey] = useState(provider.api_key ?? '');
  const [saving, setSaving] = useState(false);

  async function save() {
    const k = key.trim();
    if (!k) {
      alertText('API Key 不能为空');
      return;
    }
    setSaving(true);
    try {
      await onSave(k);
      setKey('');
    } finally {
      setSaving(false);
    }
  }

  return (
    <Modal
      title="🔑 配置 API Key"
      onClose={onClose}
      width={460}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            取消
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={save}>
            保存并切换
          </button>
        </>
      }
    >
      <div className="key-dialog-provider">
        <ProviderLogo provider={provider} />
        <span className="p-name">{provider.name}</span>
      </div>
      <KeyInput
        providerId={provider.id}
        providerName={provider.name}
        value={key}
        onChange={setKey}
        onEnter={save}
        autoFocus
      />
    </Modal>
  );
}
