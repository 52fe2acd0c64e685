import type { McpServer, McpServerFields } from './mcpApi';

export const TRANSPORTS = ['stdio', 'sse', 'http'];

export interface FormState {
  /** Set when the form edits a stored server; a new server's id may be suggested in `id`. */
  editing: McpServer | null;
  id: string;
  name: string;
  transport: string;
  command: string;
  args: string;
  url: string;
  env: string;
}

export function emptyForm(): FormState {
  return { editing: null, id: '', name: '', transport: 'stdio', command: '', args: '', url: '', env: '' };
}

export function formOf(s: McpServer): FormState {
  return {
    editing: s,
    id: s.id,
    name: s.name,
    transport: s.transport,
    command: s.command ?? '',
    args: s.args ?? '',
    url: s.url ?? '',
    env: s.env ?? '',
  };
}

export interface Repo {
  full_name: string;
  html_url: string;
  description: string | null;
  stargazers_count: number;
  pushed_at: string;
}

/** A repository found online, as a new stdio server run through npx under its scope. */
export function formOfRepo(r: Repo): FormState {
  const [owner = '', repo = ''] = r.full_name.split('/');
  return {
    editing: null,
    id: repo.toLowerCase().replace(/[^a-z0-9]/g, '-'),
    name: repo,
    transport: 'stdio',
    command: 'npx',
    args: JSON.stringify(['-y', `@${owner}/${repo}`]),
    url: '',
    env: '',
  };
}

/** The id a new server gets from its name. */
export function idFromName(name: string): string {
  return name.toLowerCase().replace(/\s+/g, '');
}

/** The form as the stored fields, or the reason it cannot be saved. */
export function fieldsOf(f: FormState): { fields: McpServerFields } | { error: string } {
  const name = f.name.trim();
  if (!name) return { error: '请填写名称' };
  const stdio = f.transport === 'stdio';
  const command = f.command.trim();
  const url = f.url.trim();
  if (stdio && !command) return { error: '请填写命令' };
  if (!stdio && !url) return { error: '请填写 URL' };
  const args = stdio ? f.args.trim() : '';
  if (args) {
    let v: unknown;
    try {
      v = JSON.parse(args);
    } catch {
      v = null;
    }
    if (!Array.isArray(v) || !v.every((x) => typeof x === 'string')) return { error: '参数必须是 JSON 字符串数组' };
  }
  const env = f.env.trim();
  if (env) {
    let v: unknown;
    try {
      v = JSON.parse(env);
    } catch {
      v = null;
    }
    if (!v || typeof v !== 'object' || Array.isArray(v)) return { error: '环境变量必须是 JSON 对象' };
  }
  const id = f.editing ? f.editing.id : f.id.trim() || idFromName(name);
  return {
    fields: {
      id,
      name,
      transport: f.transport,
      command: stdio ? command : null,
      args: args || null,
      url: stdio ? null : url,
      env: env || null,
      headers: f.editing ? f.editing.headers : null,
    },
  };
}

/** What the list shows for a server: its command line, or its address. */
export function commandLine(s: McpServer): string {
  if (s.transport !== 'stdio') return s.url ?? '';
  let args: string[] = [];
  try {
    const v = JSON.parse(s.args ?? '[]');
    if (Array.isArray(v)) args = v.map(String);
  } catch {
    if (s.args) args = [s.args];
  }
  return [s.command ?? '', ...args].filter(Boolean).join(' ');
}
