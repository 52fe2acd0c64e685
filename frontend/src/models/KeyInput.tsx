import { useState } from 'react';
import { keyFormatHint } from '../lib/models';
import './models.css';

interface Props {
  providerId: string;
  providerName: string;
  value: string;
  onChange: (v: string) => void;
  onEnter?: () => void;
  autoFocus?: boolean;
  id?: string;
}

/** A masked key field: shown only on request, no context menu, never logged. */
export function KeyInput({ providerId, providerName, value, onChange, onEnter, autoFocus, id }: Props) {
  const [visible, setVisible] = useState(false);
  const hint = keyFormatHint(providerId, providerName, value);
  return (
    <div className="key-input">
      <div className="input-row">
        <input
          id={id}
          className="input mono"
          type={visible ? 'text' : 'password'}
          value={value}
          autoFocus={autoFocus}
          autoComplete="off"
          spellCheck={false}
          placeholder="API Key"
          aria-label="API Key"
          onContextMenu={(e) => e.preventDefault()}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && onEnter) {
              e.preventDefault();
              onEnter();
            }
          }}
        />
        <button
          type="button"
          className="icon-btn eye"
          aria-label={visible ? '隐藏' : '显示'}
          aria-pressed={visible}
          onClick={() => setVisible((v) => !v)}
        >
          {visible ? '🙈' : '👁'}
        </button>
      </div>
      <p className={`hint hint-${hint.kind}`} data-testid="key-hint">
        {hint.text}
      </p>
    </div>
  );
}
