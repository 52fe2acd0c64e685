import {
  Children,
  isValidElement,
  memo,
  startTransition,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import type { Root } from 'hast';
import { toJsxRuntime, type Components } from 'hast-util-to-jsx-runtime';
import { errorText, isWebUrl, shell } from '../bridge';
import { splitImages } from './attachments';
import { LIMITS, markdownBlocks, MAX_MARKDOWN_CHARS } from './blocks';
import { BUDGET_MS, cancel, drawn, lookup, request, type Entry } from './markdownPool';
import { copyText } from '../lib/clipboard';
import { DataImage, segmentImages, TreeImage } from './MarkdownImage';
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
 * The blocks of one answer as the worker has parsed them, within the answer's
 * budget: parse time, drawn nodes and table cells summed over its blocks. The
 * block that crosses a bound and all after it are one plain text. A block
 * not parsed yet shows its last tree (a streamed block grows) or its text.
 */
function useDrawnBlocks(blocks: string[]): Drawn[] {
  const [owner] = useState(() => ({}));
  const own = useRef(new Map<string, Entry>());
  const last = useRef<Root[]>([]);
  const asked = useRef<string[]>([]);
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const [deliver] = useState(() => (text: string, e: Entry) => {
    own.current.set(text, e);
    startTransition(bump);
  });

  const out: Drawn[] = [];
  // Blocks shown as text one after another are one text: a long answer still
  // being parsed is not thousands of elements.
  const text = (t: string) => {
    const prev = out[out.length - 1];
    if (prev?.kind === 'text') prev.text += '\n' + t;
    else out.push({ kind: 'text', text: t });
  };
  const need: string[] = [];
  let spent = 0;
  let nodes = 0;
  let cells = 0;
  let rest = blocks.length;
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i];
    let e = own.current.get(block);
    if (!e) {
      e = lookup(block);
      if (e) own.current.set(block, e);
    }
    if (!e || (e.kind === 'time' && BUDGET_MS - spent > e.limit)) {
      need.push(block);
      if (last.current[i]) out.push({ kind: 'tree', tree: last.current[i] });
      else text(block);
      continue;
    }
    if (e.kind === 'time') {
      rest = i;
      break;
    }
    spent += e.ms;
    if (e.kind === 'tree') {
      if (nodes + e.nodes > LIMITS.nodes || cells + e.cells > LIMITS.cells) {
        rest = i;
        break;
      }
      nodes += e.nodes;
      cells += e.cells;
      last.current[i] = e.tree;
      out.push({ kind: 'tree', tree: e.tree });
    } else {
      text(block);
    }
    if (spent >= BUDGET_MS) {
      rest = i + 1;
      break;
    }
  }
  if (rest < blocks.length) text(blocks.slice(rest).join('\n'));
  last.current.length = Math.min(last.current.length, blocks.length);
  if (own.current.size > 2 * blocks.length + 64) {
    const keep = new Set(blocks);
    for (const k of own.current.keys()) if (!keep.has(k)) own.current.delete(k);
  }

  const remaining = BUDGET_MS - spent;
  useEffect(() => {
    const same = need.length === asked.current.length && need.every((t, i) => t === asked.current[i]);
    if (remaining > 0 && !same)
      request(owner, need, remaining, { nodes: LIMITS.nodes - nodes, cells: LIMITS.cells - cells }, deliver);
    asked.current = need;
    drawn(owner);
  });
  useEffect(() => () => cancel(owner), [owner]);
  return out;
}

function Blocks({ text, components }: { text: string; components: Partial<Components> }) {
  const blocks = useMemo(() => markdownBlocks(text), [text]);
  const parts = useDrawnBlocks(blocks);
  return parts.map((p, i) =>
    p.kind === 'tree' ? (
      <TreeBlock key={i} tree={p.tree} components={components} />
    ) : (
      <PlainText key={i} text={p.text} />
    ),
  );
}

interface Props {
  text: string;
  toast: (t: string) => void;
  onImage: (src: string) => void;
}

/** Model output as markdown without raw HTML; links leave the page only for the system browser. */
export const Markdown = memo(function Markdown({ text, toast, onImage }: Props) {
  const components: Partial<Components> = {
    pre: ({ children }) => <CodeBlock toast={toast}>{children}</CodeBlock>,
    img: ({ src, alt }) => <TreeImage src={src} alt={alt ?? ''} onOpen={onImage} />,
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
  const { shown: segments, hidden } = drawnSegments(splitImages(text), limit);
  const images = segmentImages(segments);
  // Images aside: a screenshot's data URL is no work for the parser.
  const heavy = segments.reduce((n, s) => n + (s.kind === 'text' ? s.text.length : 0), 0) > MAX_MARKDOWN_CHARS;
  return (
    <div className={heavy ? 'md md-plain' : 'md'}>
      {segments.map((s, i) =>
        s.kind === 'image' ? (
          <DataImage key={i} image={images.get(i)!} alt={s.alt} onOpen={onImage} />
        ) : heavy ? (
          <PlainText key={i} text={s.text} limit={Infinity} />
        ) : (
          <Blocks key={i} text={s.text} components={components} />
        ),
      )}
      {hidden > 0 && <ShowMore hidden={hidden} onMore={more} />}
    </div>
  );
});
