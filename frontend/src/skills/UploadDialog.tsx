import { useState } from 'react';
import { dialog, errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { toolInfo } from '../lib/tools';
import { cleanSlug, slugFromName } from './market';
import { skillsApi } from './skillsApi';

interface Props {
  toolId: string;
  onClose(): void;
  /** Called after the skill was saved or installed, with the text to show. */
  onDone(text: string): void;
}

export function UploadDialog({ toolId, onClose, onDone }: Props) {
  const [zipPath, setZipPath] = useState('');
  const [name, setName] = useState('');
  const [slug, setSlug] = useState('');
  const [description, setDescription] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function choose() {
    setError(null);
    let picked: string | string[] | null;
    try {
      picked = await dialog.open({ filters: [{ name: 'Skill Package', extensions: ['zip'] }] });
    } catch (e) {
      setError(`❌ ${errorText(e)}`);
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setZipPath(path);
    try {
      const info = await skillsApi.previewLocalSkill(path);
      setName(info.name ?? '');
      setDescription(info.description ?? '');
      setSlug(cleanSlug(info.slug || slugFromName(info.name ?? '')));
    } catch (e) {
      setError(`❌ ${errorText(e)}`);
    }
  }

  async function submit(install: boolean) {
    const s = slug;
    if (!zipPath || !name.trim() || !s) {
      setError('请填写完整信息');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      if (install) {
        const reply = await skillsApi.installLocalSkill(zipPath, s);
        onDone(`✅ ${reply}`);
      } else {
        await skillsApi.uploadSkillLocal(zipPath, s);
        onDone(`📁 技能 "${name.trim()}" 已保存`);
      }
    } catch (e) {
      setError(`❌ ${errorText(e)}`);
      setBusy(false);
    }
  }

  return (
    <Modal
      title="📤 上传技能"
      onClose={onClose}
      width={560}
      footer={
        <>
          <button type="button" className="btn" disabled={busy} onClick={() => submit(false)}>
            📁 仅保存
          </button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => submit(true)}>
            ✅ 安装技能
          </button>
        </>
      }
    >
      <div className="skills-upload">
        <div className="field">
          <span className="field-label">技能包 (ZIP)</span>
          <div className="input-row">
            <input className="input mono" aria-label="技能包路径" readOnly value={zipPath} placeholder="未选择文件" />
            <button type="button" className="btn btn-sm" onClick={choose}>
              选择文件
            </button>
          </div>
        </div>
        <label className="field">
          <span className="field-label">名称</span>
          <input
            className="input"
            aria-label="技能名称"
            value={name}
            onChange={(e) => {
              setName(e.target.value);
              setSlug(slugFromName(e.target.value));
            }}
          />
        </label>
        <label className="field">
          <span className="field-label">Slug</span>
          <input
            className="input mono"
            aria-label="技能 Slug"
            value={slug}
            onChange={(e) => setSlug(cleanSlug(e.target.value))}
          />
        </label>
        {description && <p className="muted skill-desc">{description}</p>}
        <p className="muted">目标工具: {toolInfo(toolId)?.name ?? toolId}</p>
        {error && <p className="hint hint-error">{error}</p>}
      </div>
    </Modal>
  );
}
