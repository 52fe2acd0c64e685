import { TRANSPORTS, type FormState } from './mcpForm';

interface Props {
  form: FormState;
  busy: boolean;
  onChange(f: FormState): void;
  onSave(): void;
  onCancel(): void;
}

export function McpForm({ form, busy, onChange, onSave, onCancel }: Props) {
  const set = (k: keyof FormState) => (e: { target: { value: string } }) => onChange({ ...form, [k]: e.target.value });
  const stdio = form.transport === 'stdio';
  return (
    <div className="mcp-form card" role="form" aria-label="MCP 服务器">
      <h3 className="mcp-form-title">{form.editing ? '编辑 MCP 服务器' : '添加 MCP 服务器'}</h3>
      <label className="field">
        <span className="field-label">名称</span>
        <input className="input" aria-label="名称" value={form.name} onChange={set('name')} />
      </label>
      <label className="field">
        <span className="field-label">传输方式</span>
        <select className="input" aria-label="传输方式" value={form.transport} onChange={set('transport')}>
          {TRANSPORTS.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </label>
      {stdio ? (
        <>
          <label className="field">
            <span className="field-label">命令</span>
            <input className="input mono" aria-label="命令" value={form.command} onChange={set('command')} />
          </label>
          <label className="field">
            <span className="field-label">参数 JSON 数组</span>
            <textarea
              className="input mono mcp-json"
              aria-label="参数 JSON 数组"
              value={form.args}
              onChange={set('args')}
            />
          </label>
        </>
      ) : (
        <label className="field">
          <span className="field-label">URL</span>
          <input className="input mono" aria-label="URL" value={form.url} onChange={set('url')} />
        </label>
      )}
      <label className="field">
        <span className="field-label">环境变量 JSON</span>
        <textarea className="input mono mcp-json" aria-label="环境变量 JSON" value={form.env} onChange={set('env')} />
      </label>
      <div className="mcp-form-actions">
        <button type="button" className="btn" disabled={busy} onClick={onCancel}>
          取消
        </button>
        <button type="button" className="btn btn-primary" disabled={busy} onClick={onSave}>
          保存
        </button>
      </div>
    </div>
  );
}
