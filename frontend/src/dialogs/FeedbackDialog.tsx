import { useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { feedbackApi } from './feedbackApi';
import './maintenance.css';

/** Where the maker's reply would go when the user leaves no contact. */
export const NO_REPLY_EMAIL = 'noreply@tarnwick.example';

export function FeedbackDialog() {
  const app = useApp();
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [contact, setContact] = useState('');
  const [sending, setSending] = useState(false);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);

  async function submit() {
    if (!content.trim()) {
      setStatus({ ok: false, text: '请填写反馈内容' });
      return;
    }
    setSending(true);
    setStatus(null);
    try {
      await feedbackApi.submitFeedback(title.trim(), content, contact.trim() || NO_REPLY_EMAIL);
      setStatus({ ok: true, text: '感谢反馈！' });
      setTitle('');
      setContent('');
      setContact('');
    } catch (e) {
      setStatus({ ok: false, text: errorText(e) });
    } finally {
      setSending(false);
    }
  }

  return (
    <Modal
      title="💬 反馈"
      onClose={app.closeDialog}
      width={480}
      footer={
        <button type="button" className="btn btn-primary" disabled={sending} onClick={() => void submit()}>
          {sending ? '提交中...' : '提交反馈'}
        </button>
      }
    >
      <label className="field">
        <span className="field-label">标题（可选）</span>
        <input className="input" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">反馈内容</span>
        <textarea className="input mt-textarea" rows={6} value={content} onChange={(e) => setContent(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">联系方式（可选）</span>
        <input className="input" value={contact} placeholder="邮箱" onChange={(e) => setContact(e.target.value)} />
      </label>
      {status && (
        <p className={`mt-status ${status.ok ? 'ok-text' : 'err-text'}`} role="note">
          {status.text}
        </p>
      )}
    </Modal>
  );
}
