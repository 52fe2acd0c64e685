import type { ReactNode } from 'react';

interface Props {
  title: ReactNode;
  onClose?: () => void;
  children: ReactNode;
  footer?: ReactNode;
  width?: number;
  className?: string;
  /** The agreement must be answered, so a click beside it does nothing. */
  dismissOnBackdrop?: boolean;
}

export function Modal({ title, onClose, children, footer, width, className, dismissOnBackdrop = true }: Props) {
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && dismissOnBackdrop && onClose) onClose();
      }}
    >
      <div className={`modal ${className ?? ''}`} role="dialog" aria-modal="true" style={width ? { width } : undefined}>
        <div className="modal-head">
          <h2 className="modal-title">{title}</h2>
          {onClose && (
            <button type="button" className="icon-btn" aria-label="关闭" onClick={onClose}>
              ×
            </button>
          )}
        </div>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-foot">{footer}</div>}
      </div>
    </div>
  );
}
