import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { isChatUsable, isKeyLike, modelLabel, modelMark, pickerOptions, type ModelOption } from '../lib/models';
import './models.css';

interface Props {
  value: string;
  options: ModelOption[];
  loading: boolean;
  onChange: (id: string) => void;
  onRefresh: () => void;
}

function line(o: { id: string; name?: string }) {
  const label = modelLabel(o.id);
  return (
    <>
      <span className="m-mark">{modelMark(o.id)}</span>
      <span className="m-name">{o.name || o.id}</span>
      {label && <span className="m-label">（{label}）</span>}
    </>
  );
}

export function ModelPicker({ value, options, loading, onChange, onRefresh }: Props) {
  const [open, setOpen] = useState(false);
  const [up, setUp] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const pop = useRef<HTMLDivElement>(null);

  // The list opens upwards when the box that scrolls it (the dialog) would cut
  // it off below, as it did for the last provider.
  useLayoutEffect(() => {
    if (!open) {
      setUp(false);
      return;
    }
    const el = pop.current;
    if (!el) return;
    let clip: HTMLElement | null = el.parentElement;
    while (clip && getComputedStyle(clip).overflowY === 'visible') clip = clip.parentElement;
    const bottom = clip ? clip.getBoundingClientRect().bottom : window.innerHeight;
    const r = el.getBoundingClientRect();
    const above = box.current ? box.current.getBoundingClientRect().top : 0;
    setUp(r.bottom > bottom && above - r.height > (clip ? clip.getBoundingClientRect().top : 0));
  }, [open]);
  const list = pickerOptions(options, value);
  const selected = value.trim()
    ? (options.find((o) => o.id === value.trim()) ?? { id: value.trim(), name: value.trim() })
    : null;

  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);

  return (
    <div className="picker" ref={box}>
      <div className="input-row">
        <button
          type="button"
          className="input picker-button"
          aria-haspopup="listbox"
          aria-expanded={open}
          onClick={() => setOpen((v) => !v)}
        >
          {selected && !isKeyLike(selected.id) ? line(selected) : <span className="muted">-- 选择模型 --</span>}
        </button>
        <button type="button" className="btn btn-sm" disabled={loading} onClick={onRefresh}>
          {loading ? '加载中' : '刷新'}
        </button>
      </div>
      {open && (
        <div className={`picker-pop${up ? ' picker-up' : ''}`} ref={pop}>
          <input
            className="input picker-typed"
            placeholder="输入模型名称"
            aria-label="输入模型名称"
            defaultValue={value}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                onChange((e.target as HTMLInputElement).value.trim());
                setOpen(false);
              }
            }}
          />
          <ul className="picker-list" role="listbox">
            {list.length === 0 ? (
              <li className="picker-empty">暂无模型，请先点「刷新」</li>
            ) : (
              list.map((o) => (
                <li
                  key={o.id}
                  role="option"
                  aria-selected={o.id === value.trim()}
                  className={`picker-option ${isChatUsable(o.id) ? '' : 'unusable'}`}
                  onClick={() => {
                    onChange(o.id);
                    setOpen(false);
                  }}
                >
                  {line(o)}
                </li>
              ))
            )}
          </ul>
        </div>
      )}
    </div>
  );
}
