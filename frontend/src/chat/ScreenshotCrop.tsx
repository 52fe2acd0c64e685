import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { dragRect, HANDLES, moveRect, resizeRect, toNatural, type Handle, type Pt, type Rect, type Size } from './crop';

interface Props {
  image: string;
  onDone: (pngDataUrl: string) => void;
  onCancel: () => void;
  onFail: () => void;
}

type Gesture =
  | { kind: 'draw'; from: Pt }
  | { kind: 'move'; from: Pt; start: Rect }
  | { kind: 'resize'; handle: Handle; from: Pt; start: Rect };

function cropToPng(img: HTMLImageElement, r: Rect): string {
  const canvas = document.createElement('canvas');
  canvas.width = r.w;
  canvas.height = r.h;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2d context');
  ctx.drawImage(img, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h);
  return canvas.toDataURL('image/png');
}

export function ScreenshotCrop({ image, onDone, onCancel, onFail }: Props) {
  const img = useRef<HTMLImageElement>(null);
  const [sel, setSel] = useState<Rect | null>(null);
  // The selection in the image's own pixels, worked out where the image is measured.
  const [size, setSize] = useState<Rect | null>(null);
  const gesture = useRef<Gesture | null>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel]);

  function bounds(): Size {
    const el = img.current;
    return { w: el?.clientWidth ?? 0, h: el?.clientHeight ?? 0 };
  }

  function local(e: { clientX: number; clientY: number }): Pt {
    const box = img.current?.getBoundingClientRect();
    return { x: e.clientX - (box?.left ?? 0), y: e.clientY - (box?.top ?? 0) };
  }

  useEffect(() => {
    const select = (r: Rect | null) => {
      setSel(r);
      const el = img.current;
      setSize(el && r ? toNatural(r, bounds(), { w: el.naturalWidth, h: el.naturalHeight }) : null);
    };
    const onMove = (e: MouseEvent) => {
      const g = gesture.current;
      if (!g) return;
      const p = local(e);
      const b = bounds();
      if (g.kind === 'draw') select(dragRect(g.from, p, b));
      else if (g.kind === 'move') select(moveRect(g.start, p.x - g.from.x, p.y - g.from.y, b));
      else select(resizeRect(g.start, g.handle, p.x - g.from.x, p.y - g.from.y, b));
    };
    const onUp = () => {
      gesture.current = null;
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, []);

  function startDraw(e: ReactMouseEvent) {
    if (e.button !== 0) return;
    e.preventDefault();
    gesture.current = { kind: 'draw', from: local(e) };
    setSel(null);
    setSize(null);
  }

  function natural(): Rect | null {
    const el = img.current;
    if (!el || !sel) return null;
    return toNatural(sel, bounds(), { w: el.naturalWidth, h: el.naturalHeight });
  }

  function confirm() {
    const el = img.current;
    const r = natural();
    if (!el || !r) {
      onCancel();
      return;
    }
    try {
      onDone(cropToPng(el, r));
    } catch (err) {
      console.error('[chat] crop failed:', err);
      onFail();
    }
  }

  return (
    <div className="shot-overlay" data-testid="screenshot-overlay">
      <div className="shot-stage">
        <img ref={img} className="shot-image" src={image} alt="截图" draggable={false} onMouseDown={startDraw} />
        {sel && (
          <div
            className="shot-sel"
            data-testid="screenshot-selection"
            style={{ left: sel.x, top: sel.y, width: sel.w, height: sel.h }}
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              e.stopPropagation();
              gesture.current = { kind: 'move', from: local(e), start: sel };
            }}
            onDoubleClick={confirm}
          >
            {HANDLES.map((h) => (
              <span
                key={h}
                className={`shot-handle shot-${h}`}
                onMouseDown={(e) => {
                  if (e.button !== 0) return;
                  e.preventDefault();
                  e.stopPropagation();
                  gesture.current = { kind: 'resize', handle: h, from: local(e), start: sel };
                }}
              />
            ))}
          </div>
        )}
      </div>
      <div className="shot-bar">
        {sel && (
          <button type="button" className="btn btn-primary btn-sm" onClick={confirm}>
            ✓ 确认 ({size ? `${size.w}×${size.h}` : `${Math.round(sel.w)}×${Math.round(sel.h)}`})
          </button>
        )}
        <button type="button" className="btn btn-sm" onClick={onCancel}>
          ✕ 取消 (Esc)
        </button>
      </div>
    </div>
  );
}
