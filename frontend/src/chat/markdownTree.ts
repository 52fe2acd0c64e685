// Markdown to a drawable tree, as react-markdown makes it: GFM, HTML kept as
// its text, unsafe link protocols dropped. Runs in the markdown worker; the
// page draws the tree it posts back.
import type { Nodes as HastNodes, Root as HastRoot } from 'hast';
import { urlAttributes } from 'html-url-attributes';
import type { Nodes as MdastNodes, Root as MdastRoot } from 'mdast';
import { defaultUrlTransform } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';

export type Parsed =
  | { kind: 'tree'; tree: HastRoot; nodes: number; cells: number }
  | { kind: 'plain'; reason: 'size' | 'depth' | 'error' };

const parser = unified().use(remarkParse).use(remarkGfm);
const toHast = unified().use(remarkRehype, { allowDangerousHtml: true });

export type BlockLimits = { nodes: number; cells: number; depth: number };

interface Walk {
  nodes: number;
  cells: number;
  depth: number;
}

type AnyNode = { type: string; tagName?: string; value?: string; children?: AnyNode[]; align?: unknown[] | null };

const TABLE_PARTS = new Set(['table', 'thead', 'tbody', 'tr']);

/**
 * Counts nodes, drawn table cells and depth without recursion; stops early
 * past the limits. A table's cells count against the cell bound alone (each
 * row padded to the header's width, as drawn), and so do the line breaks
 * between them: what a cell holds counts as nodes.
 */
function measure(root: AnyNode, limits: BlockLimits): Walk {
  const w: Walk = { nodes: 0, cells: 0, depth: 0 };
  const stack: [AnyNode, number, boolean][] = [[root, 1, false]];
  while (stack.length > 0) {
    const [node, depth, inTable] = stack.pop()!;
    if (depth > w.depth) w.depth = depth;
    const tag = node.type === 'element' ? node.tagName : undefined;
    if (node.type === 'table') {
      const rows = node.children ?? [];
      let width = node.align?.length ?? 0;
      for (const r of rows) width = Math.max(width, r.children?.length ?? 0);
      w.cells += width * rows.length;
    } else if (tag === 'td' || tag === 'th') {
      w.cells += 1;
    } else if (node.type !== 'tableCell' && !(inTable && node.type === 'text' && !node.value?.trim())) {
      w.nodes += 1;
    }
    if (w.nodes > limits.nodes || w.cells > limits.cells || w.depth > limits.depth) return w;
    const table = node.type === 'table' || node.type === 'tableRow' || (tag !== undefined && TABLE_PARTS.has(tag));
    for (const c of node.children ?? []) stack.push([c, depth + 1, table]);
  }
  return w;
}

function over(w: Walk, limits: BlockLimits): Parsed | null {
  if (w.depth > limits.depth) return { kind: 'plain', reason: 'depth' };
  if (w.nodes > limits.nodes || w.cells > limits.cells) return { kind: 'plain', reason: 'size' };
  return null;
}

/** HTML becomes its text, URLs pass react-markdown's protocol check, and positions go (they only cost copying). */
function clean(root: HastRoot) {
  const stack: HastNodes[] = [root];
  while (stack.length > 0) {
    const node = stack.pop()!;
    delete node.position;
    if (node.type === 'element') {
      for (const key of Object.keys(node.properties)) {
        const test = Object.prototype.hasOwnProperty.call(urlAttributes, key) ? urlAttributes[key] : undefined;
        if (test === undefined) continue;
        if (test === null || test.includes(node.tagName))
          node.properties[key] = defaultUrlTransform(String(node.properties[key] ?? ''));
      }
    }
    if ('children' in node) {
      const children = node.children as HastNodes[];
      for (let i = 0; i < children.length; i++) {
        const c = children[i];
        if (c.type === 'raw') children[i] = { type: 'text', value: c.value };
        else stack.push(c);
      }
    }
  }
}

/** One block of an answer as a tree to draw, or why it is to be shown as its text. */
export function parseMarkdown(text: string, limits: BlockLimits): Parsed {
  try {
    const mdast = parser.parse(text) as MdastRoot;
    const before = over(measure(mdast as unknown as AnyNode, limits), limits);
    if (before) return before;
    const hast = toHast.runSync(mdast as MdastNodes as MdastRoot) as unknown as HastRoot;
    const w = measure(hast as unknown as AnyNode, limits);
    const after = over(w, limits);
    if (after) return after;
    clean(hast);
    return { kind: 'tree', tree: hast, nodes: w.nodes, cells: w.cells };
  } catch {
    // The parser recurses per level of nesting; a stack it overflows is text.
    return { kind: 'plain', reason: 'error' };
  }
}
