// What a message carries besides its text, and how that text is shown again.
export type AttachmentKind = 'image' | 'text' | 'binary';

export interface PendingAttachment {
  id: string;
  /** A data URL for images, else the text that goes to the model. */
  url: string;
  kind: AttachmentKind;
  name: string;
  /** The text's full length before the cut, for the card. */
  length?: number;
}

export interface AttachmentCard {
  name: string;
  kind: AttachmentKind;
  chars?: number;
  truncated?: boolean;
  originalChars?: number;
}

export const TEXT_LIMIT = 4000;

export const IMAGE_EXTS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];
export const TEXT_EXTS = [
  'txt',
  'md',
  'markdown',
  'json',
  'csv',
  'log',
  'yml',
  'yaml',
  'xml',
  'js',
  'ts',
  'tsx',
  'jsx',
  'py',
  'rs',
  'go',
  'java',
  'c',
  'cpp',
  'h',
  'hpp',
  'html',
  'css',
  'scss',
  'less',
  'toml',
  'ini',
  'env',
  'gitignore',
  'sql',
  'sh',
  'bat',
  'ps1',
  'lock',
];
export const DOC_EXTS = ['pdf', 'docx', 'pptx', 'pptm', 'xlsx', 'xlsm'];

export const DIALOG_FILTERS = [
  {
    name: '图片与文档',
    extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'pdf', 'docx', 'pptx', 'xlsx', 'txt', 'md', 'json', 'csv'],
  },
  { name: '所有文件', extensions: ['*'] },
];

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

/** ".env" and ".gitignore" count by the word after their dot. */
export function extOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export type FileClass = 'image' | 'text' | 'document' | 'other';

export function classify(path: string): FileClass {
  const ext = extOf(path);
  if (IMAGE_EXTS.includes(ext)) return 'image';
  if (TEXT_EXTS.includes(ext)) return 'text';
  if (DOC_EXTS.includes(ext)) return 'document';
  return 'other';
}

export function imageDataUrl(path: string, base64: string): string {
  const ext = extOf(path);
  return `data:image/${ext === 'jpg' ? 'jpeg' : ext};base64,${base64}`;
}

export function truncationNote(length: number): string {
  return `[… 已截断，原文件共 ${length} 字，仅发送前 ${TEXT_LIMIT} 字给 AI]`;
}

/** Cuts at the limit in UTF-16 units, one short when that would split a surrogate pair. */
export function limitText(text: string): string {
  if (text.length <= TEXT_LIMIT) return text;
  let cut = TEXT_LIMIT;
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return `${text.slice(0, cut)}\n\n${truncationNote(text.length)}`;
}

export function placeholder(name: string, failure?: string): string {
  return failure === undefined ? `[文件: ${name}]` : `[文件: ${name} — 解析失败: ${failure}]`;
}

export function attachmentId(now: number = Date.now()): string {
  const rand = Math.random().toString(36).slice(2, 6).padEnd(4, '0');
  return `fi_${now}_${rand}`;
}

export function textAttachment(name: string, text: string, now?: number): PendingAttachment {
  return { id: attachmentId(now), url: limitText(text), kind: 'text', name, length: text.length };
}

/** The text of the user's message as the model receives it. */
export function buildContent(text: string, atts: PendingAttachment[]): string {
  if (atts.length === 0) return text;
  const parts = atts.map((a) => {
    if (a.kind === 'image') return `![截图](${a.url})`;
    if (a.kind === 'text') return `\n\n--- 文件 ${a.name} ---\n${a.url}`;
    return a.url;
  });
  return `${text}\n\n${parts.join('\n')}`;
}

export function cardsOf(atts: PendingAttachment[]): AttachmentCard[] {
  return atts.map((a) => {
    if (a.kind === 'image') return { name: a.name || '图片', kind: 'image' };
    if (a.kind === 'text') {
      const length = a.length ?? a.url.length;
      const card: AttachmentCard = {
        name: a.name || '文本文件',
        kind: 'text',
        chars: Math.min(length, TEXT_LIMIT),
        truncated: length > TEXT_LIMIT,
      };
      if (length > TEXT_LIMIT) card.originalChars = length;
      return card;
    }
    return { name: a.name || '文件', kind: 'binary' };
  });
}

export function cardText(c: AttachmentCard): string {
  if (c.kind === 'binary') return '附件 · 不会发送给 AI';
  if (c.kind === 'text') return c.truncated ? `截断发送 · ${c.chars} / ${c.originalChars} 字` : `${c.chars} 字`;
  return '';
}

const SKILL_MARKER = /<skill:[A-Za-z0-9_-]+>/g;
const FILE_HEADER = /^--- 文件 .* ---$/;
const PLACEHOLDER = /^\[文件: .*\]$/;
const NOTE = /^\[… 已截断，原文件共 \d+ 字，仅发送前 \d+ 字给 AI\]$/;
const DATA_IMAGE_LINE = /^!\[[^\]\n]*\]\(data:image\//;

export function stripMarkers(text: string): string {
  return text.replace(SKILL_MARKER, '');
}

/**
 * What a message shows of its content: skill markers, the text that travelled
 * with attached files, truncation notes and file placeholders are left out.
 * Attachments always follow the typed text, so a file's block runs until the
 * next attachment or the end, blank lines inside the file included.
 */
export function displayText(content: string): string {
  const out: string[] = [];
  let inFile = false;
  for (const line of stripMarkers(content).split('\n')) {
    if (FILE_HEADER.test(line)) {
      inFile = true;
      continue;
    }
    if (PLACEHOLDER.test(line) || NOTE.test(line)) {
      inFile = false;
      continue;
    }
    if (inFile && !DATA_IMAGE_LINE.test(line)) continue;
    inFile = false;
    out.push(line);
  }
  return out.join('\n').replace(/\s+$/, '');
}

export type Segment = { kind: 'text'; text: string } | { kind: 'image'; alt: string; src: string };

const DATA_IMAGE = /!\[([^\]\n]*)\]\((data:image\/[A-Za-z0-9.+-]+;base64,[A-Za-z0-9+/=]*)\)/g;

/** Data-URL images are cut out before the markdown pass, which would drop their URLs and crawl through megabytes. */
export function splitImages(text: string): Segment[] {
  const out: Segment[] = [];
  let at = 0;
  for (const m of text.matchAll(DATA_IMAGE)) {
    const i = m.index ?? 0;
    if (i > at) out.push({ kind: 'text', text: text.slice(at, i) });
    out.push({ kind: 'image', alt: m[1], src: m[2] });
    at = i + m[0].length;
  }
  if (at < text.length) out.push({ kind: 'text', text: text.slice(at) });
  return out.filter((s) => s.kind === 'image' || s.text.trim() !== '');
}
