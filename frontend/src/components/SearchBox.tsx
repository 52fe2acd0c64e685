import type { ReactNode } from 'react';

interface Props {
  value: string;
  onChange(v: string): void;
  /** Run by Enter and by the button. */
  onSearch(): void;
  label: string;
  placeholder: string;
  /** The button's face; an icon alone needs `buttonLabel` for its name. */
  button: ReactNode;
  buttonLabel?: string;
  disabled?: boolean;
  className?: string;
}

export function SearchBox({
  value,
  onChange,
  onSearch,
  label,
  placeholder,
  button,
  buttonLabel,
  disabled,
  className,
}: Props) {
  return (
    <div className={className ? `input-row ${className}` : 'input-row'}>
      <input
        className="input"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onSearch();
        }}
      />
      <button type="button" className="btn btn-sm" aria-label={buttonLabel} disabled={disabled} onClick={onSearch}>
        {button}
      </button>
    </div>
  );
}
