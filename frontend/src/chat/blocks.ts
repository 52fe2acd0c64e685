// A streamed answer is re-rendered after every token. Cut into top-level
// blocks, only the block still growing is parsed again; the ones before it keep
// their rendered form.
//
// A block ends at a blank line outside a code fence when the next line starts
// in the first column: indented lines continue a list item or the block before.
// A backtick fence's info string holds no backtick ("```x`" opens nothing).
const FENCE = /^ {0,3}(`{3,}(?=[^`]*$)|~{3,})/;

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
