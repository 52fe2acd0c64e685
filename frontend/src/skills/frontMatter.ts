/**
 * The YAML front-matter block that skills are commonly published with at the
 * top of their SKILL.md. Only the top-level keys `name` and `description` are
 * read, each as a one-line plain or quoted scalar; the rest of the block is
 * ignored. The backend reads manifests by the same rules.
 */
export interface FrontMatter {
  /** Absent when missing, empty, or not a one-line scalar. */
  name?: string;
  description?: string;
  /** The text after the closing line. */
  body: string;
}

const trimBlanks = (s: string) => s.replace(/^[ \t]+|[ \t]+$/g, '');
const isFence = (line: string, mark: string) => line.replace(/\r$/, '').replace(/[ \t]+$/, '') === mark;

function codePoint(code: number): string {
  const surrogate = code >= 0xd800 && code < 0xe000;
  return surrogate || code > 0x10ffff ? '\ufffd' : String.fromCodePoint(code);
}

const SIMPLE: Record<string, string> = {
  '0': '\0',
  a: '\x07',
  b: '\b',
  t: '\t',
  n: '\n',
  v: '\v',
  f: '\f',
  r: '\r',
  e: '\x1b',
  N: '\u0085',
  _: '\u00a0',
  L: '\u2028',
  P: '\u2029',
};

function doubleQuoted(v: string): string | undefined {
  let out = '';
  for (let i = 1; i < v.length; i++) {
    const c = v[i]!;
    if (c === '"') return out;
    if (c !== '\\') {
      out += c;
      continue;
    }
    if (++i === v.length) return undefined;
    const e = v[i]!;
    const digits = e === 'x' ? 2 : e === 'u' ? 4 : e === 'U' ? 8 : 0;
    if (digits) {
      const hex = v.slice(i + 1, i + 1 + digits);
      if (!new RegExp(`^[0-9a-fA-F]{${digits}}$`).test(hex)) return undefined;
      let code = parseInt(hex, 16);
      i += digits;
      const low = /^\\u([dD][c-fC-F][0-9a-fA-F]{2})/.exec(v.slice(i + 1));
      if (code >= 0xd800 && code < 0xdc00 && low) {
        code = 0x10000 + ((code - 0xd800) << 10) + (parseInt(low[1]!, 16) - 0xdc00);
        i += 6;
      }
      out += codePoint(code);
    } else {
      out += SIMPLE[e] ?? e;
    }
  }
  return undefined;
}

function singleQuoted(v: string): string | undefined {
  let out = '';
  for (let i = 1; i < v.length; i++) {
    if (v[i] !== "'") out += v[i];
    else if (v[i + 1] === "'") {
      out += "'";
      i++;
    } else return out;
  }
  return undefined;
}

function scalar(raw: string): string | undefined {
  let v = trimBlanks(raw);
  let out: string | undefined;
  if (!v || v[0] === '|' || v[0] === '>' || v[0] === '#') return undefined;
  if (v[0] === '"') out = doubleQuoted(v);
  else if (v[0] === "'") out = singleQuoted(v);
  else {
    const comment = /[ \t]#/.exec(v);
    if (comment) v = trimBlanks(v.slice(0, comment.index));
    out = v;
  }
  return out || undefined;
}

/** The block at the very start of `text`, or undefined when there is none (or it never closes). */
export function readFrontMatter(text: string): FrontMatter | undefined {
  const lines = text.split('\n');
  if (lines.length < 2 || !isFence(lines[0]!, '---')) return undefined;
  const fm: FrontMatter = { body: '' };
  const seen = new Set<string>();
  let offset = lines[0]!.length + 1;
  for (let i = 1; i < lines.length; i++) {
    const raw = lines[i]!;
    if (isFence(raw, '---') || isFence(raw, '...')) {
      fm.body = text.slice(Math.min(offset + raw.length + 1, text.length));
      return fm;
    }
    offset += raw.length + 1;
    const line = raw.replace(/\r$/, '');
    // Top-level keys only; the first occurrence of a key decides.
    const m = /^(name|description):(?:[ \t]|$)/.exec(line);
    if (m && !seen.has(m[1]!)) {
      seen.add(m[1]!);
      const value = scalar(line.slice(m[1]!.length + 1));
      if (m[1] === 'name') fm.name = value;
      else fm.description = value;
    }
  }
  return undefined;
}
