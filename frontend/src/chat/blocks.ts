// A streamed answer is re-rendered after every token. Cut into top-level
// blocks, only the block still growing is parsed again; the ones before it keep
// their rendered form.
//
// A block ends at a blank line outside a code fence when the next line starts
// in the first column: indented lines continue a list item or the block before.
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

export function markdownBlocks(text: string): string[] {
  const lines = text.split('\n');
  const out: string[] = [];
  let cur: string[] = [];
  let fence: string | null = null;
  let blank = false;
  for (const line of lines) {
    const f = FENCE.exec(line);
    if (fence === null && blank && line.trim() !== '' && !/^\s/.test(line) && cur.length > 0) {
      out.push(cur.join('\n'));
      cur = [];
    }
    cur.push(line);
    if (f) {
      const mark = f[1];
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length && line.trim() === mark) fence = null;
    }
    blank = fence === null && line.trim() === '';
  }
  if (cur.length > 0) out.push(cur.join('\n'));
  return out;
}

// The markdown parser recurses once per level of nesting and spends time that
// grows with the square of a run of inline markers: 10,000 ">" overflow the
// page's stack, 30,000 "[a](" keep it busy for many seconds. Text past these
// bounds is shown as it stands; fenced code is literal and costs nothing, so
// it counts towards none of them.
export const MAX_MARKDOWN_CHARS = 200_000;
export const MAX_BLOCK_CHARS = 20_000;
export const MAX_BLOCK_MARKERS = 1_000;
export const MAX_NESTING = 32;

const INLINE_MARKERS = new Set(['*', '_', '~', '[', ']', '`']);

/** Quote and list markers at the start of a line, two columns of indentation counting as one level. */
function nesting(line: string): number {
  let depth = 0;
  let indent = 0;
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === ' ') {
      indent += 1;
      i += 1;
    } else if (c === '\t') {
      indent += 4;
      i += 1;
    } else if (c === '>') {
      depth += 1;
      i += 1;
    } else if ((c === '-' || c === '*' || c === '+') && (i + 1 === line.length || /\s/.test(line[i + 1]))) {
      depth += 1;
      i += 1;
    } else {
      const ordered = /^\d{1,9}[.)](?=\s|$)/.exec(line.slice(i, i + 11));
      if (!ordered) break;
      depth += 1;
      i += ordered[0].length;
    }
  }
  return depth + Math.floor(indent / 2);
}

/** Whether a block from markdownBlocks is to be shown as plain text rather than parsed. */
export function beyondMarkdown(block: string): boolean {
  let fence: string | null = null;
  let chars = 0;
  let markers = 0;
  for (const line of block.split('\n')) {
    const f = FENCE.exec(line);
    if (fence !== null) {
      if (f && f[1][0] === fence[0] && f[1].length >= fence.length && line.trim() === f[1]) fence = null;
      continue;
    }
    if (f) {
      fence = f[1];
      continue;
    }
    chars += line.length + 1;
    if (chars > MAX_BLOCK_CHARS || nesting(line) > MAX_NESTING) return true;
    for (const c of line) if (INLINE_MARKERS.has(c)) markers += 1;
    if (markers > MAX_BLOCK_MARKERS) return true;
  }
  return false;
}
