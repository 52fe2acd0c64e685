import {
  Children,
  isValidElement,
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import type { Root } from 'hast';
import { toJsxRuntime, type Components } from 'hast-util-to-jsx-runtime';
import { errorText, isWebUrl, shell } from '../bridge';
import { splitImages } from './attachments';
import { markdownBlocks } from './blocks';
import { account, closeAccount, keepDrawn, subscribe, version } from './accounts';
import { budget } from './budget';
import { cancel, drawn, forget, lookup, request } from './markdownPool';
import { copyText } from '../lib/clipboard';
import { DataImage, planMessage, TreeImage } from './MarkdownImage';
import { drawnSegments, PlainText, ShowMore, useDrawnLimit } from './PlainText';

function plain(node: ReactNode): string {
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  if (Array.isArray(node)) return node.map(plain).join('');
  if (isValidElement<{ children?: ReactNode }>(node)) return plain(node.props.children);
  return '';
}

function CodeBlock({ children, toast }: { children: ReactNode; toast: (t: string) => void }) {
  const code = Children.toArray(children)[0];
  const className = isValidElement<{ className?: string }>(code) ? (code.props.className ?? '') : '';
  const lang = /language-(\S+)/.exec(className)?.[1] ?? '';
  const text = plain(code).replace(/\n$/, '');
  return (
    <div className="md-code">
      <div className="md-code-head">
        <span className="md-code-lang">{lang || 'text'}</span>
        <button
          type="button"
          className="link-btn"
          onClick={() =>
            copyText(text).then(
              () => toast('已复制代码'),
              (e) => console.error('[chat] copy failed:', errorText(e)),
            )
          }
        >
          复制
        </button>
      </div>
      <pre>{children}</pre>
    </div>
  );
}

const TreeBlock = memo(
  function TreeBlock({ tree, components }: { tree: Root; components: Partial<Components> }) {
    return toJsxRuntime(tree, {
      Fragment,
      jsx,
      jsxs,
      components,
      ignoreInvalidStyle: true,
      passKeys: true,
      passNode: true,
    });
  },
  // The renderers depend only on the toast and zoom callbacks, which stay the same.
  (a, b) => a.tree === b.tree,
);

type Drawn = { kind: 'tree'; tree: Root } | { kind: 'text'; text: string };

/**
 * What an answer has drawn of the list's budget: its nodes and table cells
 * (and images); `done` once nothing is left to parse, `cut` when its share
 * ended it before its own bounds did.
 */
export interface DrawnCost {
  nodes: number;
  done: boolean;
  cut: boolean;
}

/**
 * The blocks of one answer as the worker has parsed them, within the answer's
 * budget: parse time, drawn nodes (`room`, what its images left) and table
 * cells summed over its blocks. A block past its own bounds is text; the
 * block that crosses the answer's and all after it are one plain text, and
 * so do those past the `share` of the list's budget it is given, nodes and
 * cells together. A block not parsed yet shows its last tree (a streamed
 * block grows) or its text.
 */
function useDrawnBlocks(
  blocks: string[],
  order: number,
  room: number,
  share: number,
): { parts: Drawn[]; waiting: boolean; cost: DrawnCost } {
  const [owner] = useState(() => ({}));
  const listen = useCallback((l: () => void) => subscribe(owner, l), [owner]);
  useSyncExternalStore(listen, () => version(owner));
  const acc = account(owner);
  const limits = { ...budget().answer, nodes: room };

  const out: Drawn[] = [];
  // Blocks shown as text one after another are one text: a long answer still
  // being parsed is not thousands of elements.
  const text = (t: string) => {
    const prev = out[out.length - 1];
    if (prev?.kind === 'text') prev.text += '\n' + t;
    else out.push({ kind: 'text', text: t });
  };
  const need: string[] = [];
  const trees: (Root | undefined)[] = [];
  let spent = acc.lost;
  let nodes = 0;
  let cells = 0;
  let rest = blocks.length;
  let cut = false;
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i];
    const e = acc.entries.get(block) ?? lookup(block);
    if (!e || (e.kind === 'time' && limits.ms - spent > e.limit)) {
      need.push(block);
      const last = acc.trees[i];
      trees.push(last);
      if (last) out.push({ kind: 'tree', tree: last });
      else text(block);
      continue;
    }
    if (e.kind === 'time') {
      rest = i;
      break;
    }
    spent += e.ms;
    if (e.kind === 'tree') {
      if (nodes + e.nodes > limits.nodes || cells + e.cells > limits.cells) {
        rest = i;
        break;
      }
      if (nodes + cells + e.nodes + e.cells > share) {
        rest = i;
        cut = true;
        break;
      }
      nodes += e.nodes;
      cells += e.cells;
      trees.push(e.tree);
      out.push({ kind: 'tree', tree: e.tree });
    } else {
      trees.push(undefined);
      text(block);
    }
    if (spent >= limits.ms) {
      rest = i + 1;
      break;
    }
  }
  if (rest < blocks.length) text(blocks.slice(rest).join('\n'));

  const remaining = limits.ms - spent;
  const left = share - nodes - cells;
  useEffect(() => {
    const superseded = keepDrawn(owner, blocks, trees);
    if (superseded !== undefined) forget(superseded);
    request(
      owner,
      remaining > 0 ? need : [],
      remaining,
      { nodes: Math.min(limits.nodes - nodes, left), cells: Math.min(limits.cells - cells, left) },
      order,
    );
    drawn(owner);
  });
  useEffect(
    () => () => {
      cancel(owner);
      closeAccount(owner);
    },
    [owner],
  );
  const waiting = remaining > 0 && need.length > 0;
  return { parts: out, waiting, cost: { nodes: nodes + cells, done: !waiting, cut } };
}

interface BlocksProps {
  text: string;
  order: number;
  nodes: number;
  share: number;
  components: Partial<Components>;
  onCost: (c: DrawnCost) => void;
}

function Blocks({ text, order, nodes, share, components, onCost }: BlocksProps) {
  const blocks = useMemo(() => markdownBlocks(text), [text]);
  const { parts, waiting, cost } = useDrawnBlocks(blocks, order, nodes, share);
  useEffect(() => onCost(cost));
  return (
    <>
      {parts.map((p, i) =>
        p.kind === 'tree' ? (
          <TreeBlock key={i} tree={p.tree} components={components} />
        ) : (
          <PlainText key={i} text={p.text} />
        ),
      )}
      {/* The list keeps its session marked as being drawn while this is here. */}
      {waiting && <span hidden data-md-waiting="" />}
    </>
  );
}

/**
 * Sums what the answer's texts have drawn with its images for the list. The
 * texts tell theirs as they are drawn, before the answer's own effect runs,
 * so the sum is told first with all of them in it.
 */
function useCost(texts: number[], pictures: number, onCost?: (c: DrawnCost) => void) {
  const [costs] = useState(() => new Map<number, DrawnCost>());
  const shape = useRef<{ texts: number[]; pictures: number } | null>(null);
  const tell = useRef(onCost);
  const [flush] = useState(() => () => {
    const s = shape.current;
    if (!s || !tell.current) return;
    const total: DrawnCost = { nodes: s.pictures, done: true, cut: false };
    for (const i of s.texts) {
      const c = costs.get(i);
      if (!c) total.done = false;
      else {
        total.nodes += c.nodes;
        total.done &&= c.done;
        total.cut ||= c.cut;
      }
    }
    tell.current(total);
  });
  const key = texts.join(',');
  const reporters = useMemo(
    () =>
      Object.fromEntries(
        key
          .split(',')
          .filter(Boolean)
          .map((i) => [
            Number(i),
            (c: DrawnCost) => {
              costs.set(Number(i), c);
              flush();
            },
          ]),
      ) as Record<number, (c: DrawnCost) => void>,
    [key, costs, flush],
  );
  useEffect(() => {
    tell.current = onCost;
    shape.current = { texts, pictures };
    for (const i of costs.keys()) if (!texts.includes(i)) costs.delete(i);
    flush();
  });
  return reporters;
}

interface Props {
  text: string;
  /** Of the answers waiting, those of greater order are parsed first (the list's last). */
  order?: number;
  toast: (t: string) => void;
  onImage: (src: string) => void;
  /** Nodes and cells the list gives this answer beside its own bounds. */
  room?: number;
  /** Told what the answer has drawn whenever that changes. */
  onCost?: (c: DrawnCost) => void;
}

/** Model output as markdown without raw HTML; links leave the page only for the system browser. */
export const Markdown = memo(function Markdown({ text, order = 0, toast, onImage, room = Infinity, onCost }: Props) {
  const components: Partial<Components> = {
    pre: ({ children }) => <CodeBlock toast={toast}>{children}</CodeBlock>,
    img: ({ src, alt }) => <TreeImage src={src} alt={alt ?? ''} />,
    a: ({ href, children }) => (
      <a
        href={href}
        onClick={(e) => {
          e.preventDefault();
          if (href && isWebUrl(href))
            shell.open(href).catch((err) => console.error('[chat] open failed:', errorText(err)));
        }}
      >
        {children}
      </a>
    ),
  };
  const [limit, more] = useDrawnLimit();
  const { shown, hidden } = drawnSegments(splitImages(text), limit);
  const { parts, nodes } = planMessage(shown);
  // Images aside: a screenshot's data URL is no work for the parser.
  const heavy =
    parts.reduce((n, p) => n + (p.kind === 'markdown' ? p.text.length : 0), 0) > budget().answer.parsedChars;
  const texts = heavy ? [] : parts.flatMap((p, i) => (p.kind === 'markdown' ? [i] : []));
  // What its images took of the answer's nodes counts in the list's too.
  const cost = useCost(texts, budget().answer.nodes - nodes, onCost);
  return (
    <div className={heavy ? 'md md-plain' : 'md'}>
      {parts.map((p, i) =>
        p.kind === 'image' ? (
          <DataImage key={i} image={p.image} alt={p.alt} onOpen={onImage} />
        ) : p.kind === 'text' ? (
          <PlainText key={i} text={p.text} />
        ) : heavy ? (
          <PlainText key={i} text={p.text} limit={Infinity} />
        ) : (
          <Blocks
            key={i}
            text={p.text}
            order={order}
            nodes={nodes}
            share={room / Math.max(1, texts.length)}
            components={components}
            onCost={cost[i]}
          />
        ),
      )}
      {hidden > 0 && <ShowMore hidden={hidden} onMore={more} />}
    </div>
  );
});
