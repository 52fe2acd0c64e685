import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import type { PendingAttachment } from './attachments';
import { slashMatches, type SlashCommand } from './slash';

const MAX_HEIGHT = 150;
// Chromium reports keyCode 229 for keys that an input method is still composing.
const IME_KEY = 229;

interface Props {
  toolId: string;
  toolName: string;
  value: string;
  onChange: (v: string) => void;
  sending: boolean;
  attachments: PendingAttachment[];
  listening: boolean;
  onSend: () => void;
  onRemove: (id: string) => void;
  onAttach: () => void;
  onScreenshot: () => void;
  onVoice: () => void;
  onSlash: (c: SlashCommand) => void;
  toast: (t: string, ms?: number) => void;
}

export function Composer(p: Props) {
  const area = useRef<HTMLTextAreaElement>(null);
  const [index, setIndex] = useState(0);
  const [closedFor, setClosedFor] = useState<string | null>(null);
  const matches = closedFor === p.value ? [] : slashMatches(p.toolId, p.value);
  const popup = matches.length > 0;

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_HEIGHT)}px`;
  }, [p.value]);

  useEffect(() => setIndex(0), [p.value]);

  // The field is disabled while an answer streams; the next message starts where the last one was typed.
  const wasSending = useRef(false);
  useEffect(() => {
    if (wasSending.current && !p.sending) area.current?.focus();
    wasSending.current = p.sending;
  }, [p.sending]);

  function choose(c: SlashCommand) {
    p.onChange('');
    p.onSlash(c);
  }

  function onKeyDown(e: KeyboardEvent<HTMLTextAreaElement>) {
    if (e.nativeEvent.isComposing || e.keyCode === IME_KEY) return;
    if (popup) {
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        setIndex((i) => (i + 1) % matches.length);
        return;
      }
      if (e.key === 'ArrowUp') {
        e.preventDefault();
        setIndex((i) => (i - 1 + matches.length) % matches.length);
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        choose(matches[Math.min(index, matches.length - 1)]);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setClosedFor(p.value);
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      p.onSend();
    }
  }

  function onPaste(e: ClipboardEvent<HTMLTextAreaElement>) {
    const items = Array.from(e.clipboardData?.items ?? []);
    if (items.some((i) => i.kind === 'file' && i.type.startsWith('image/'))) {
      e.preventDefault();
      p.toast('图片暂不支持发送，请发送文字');
    }
  }

  const canSend = !p.sending && (p.value.trim() !== '' || p.attachments.length > 0);

  return (
    <div className="chat-composer">
      {popup && (
        <ul className="chat-slash" role="listbox" aria-label="命令">
          {matches.map((c, i) => (
            <li
              key={c.cmd}
              role="option"
              aria-selected={i === index}
              className={i === index ? 'active' : ''}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(c);
              }}
            >
              <span className="mono">{c.cmd}</span>
              <span className="muted">{c.desc}</span>
            </li>
          ))}
        </ul>
      )}
      {p.attachments.length > 0 && (
        <div className="chat-pending">
          {p.attachments.map((a) => (
            <span key={a.id} className="chat-pending-item" data-testid="pending-attachment">
              {a.kind === 'image' ? <img src={a.url} alt={a.name} /> : <span>📄</span>}
              <span className="chat-pending-name">{a.name}</span>
              <button type="button" className="icon-btn" aria-label={`移除 ${a.name}`} onClick={() => p.onRemove(a.id)}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="chat-input-row">
        <textarea
          ref={area}
          className="chat-input"
          rows={1}
          value={p.value}
          disabled={p.sending}
          placeholder={`向 ${p.toolName} 发送消息… 输入 / 查看命令`}
          onChange={(e) => p.onChange(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <div className="chat-input-actions">
          <button type="button" className="icon-btn" aria-label="添加附件" title="添加附件" onClick={p.onAttach}>
            📎
          </button>
          <button type="button" className="icon-btn" aria-label="截图" title="截图" onClick={p.onScreenshot}>
            ✂️
          </button>
          <button
            type="button"
            className={`icon-btn ${p.listening ? 'chat-listening' : ''}`}
            aria-label="语音输入"
            title="语音输入"
            onClick={p.onVoice}
          >
            🎤
          </button>
          <button
            type="button"
            className="btn btn-primary btn-sm"
            aria-label="发送"
            disabled={!canSend}
            onClick={p.onSend}
          >
            {p.sending ? '...' : '发送'}
          </button>
        </div>
      </div>
      <div className="chat-disclaimer muted">内容由 AI 生成，请仔细甄别</div>
    </div>
  );
}
