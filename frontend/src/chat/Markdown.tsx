import { Children, Fragment, isValidElement, memo, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { errorText, isWebUrl, shell } from '../bridge';
import { splitImages } from './attachments';
import { beyondMarkdown, markdownBlocks, MAX_MARKDOWN_CHARS } from './blocks';
import { copyText } from '../lib/clipboard';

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

export function ZoomImage({ src, alt, onOpen }: { src: string; alt: string; onOpen: (src: string) => void }) {
  return <img className="md-img" src={src} alt={alt} onClick={() => onOpen(src)} />;
}

/**
 * An image that an answer points at on another host is shown as a link: fetched
 * on its own, its address could carry the chat to whoever the text planted in a
 * document or skill names. It opens in the system browser only on a click.
 */
export function RemoteImageLink({ src, alt }: { src: string; alt: string }) {
  let host = src;
  try {
    host = new URL(src).host || src;
  } catch {
    // An address that does not parse is shown as it is.
  }
  const label = `🖼 ${alt || host}`;
  if (!isWebUrl(src)) return <span className="md-img-link">{label}</span>;
  return (
    <a
      href={src}
      className="md-img-link"
      title={src}
      onClick={(e) => {
        e.preventDefault();
        shell.open(src).catch((err) => console.error('[chat] open failed:', errorText(err)));
      }}
    >
      {label}
    </a>
  );
}

const PLUGINS = [remarkGfm];

const Block = memo(
  function Block({ text, components }: { text: string; components: Components }) {
    if (beyondMarkdown(text)) return <div className="md-plain">{text}</div>;
    return (
      <ReactMarkdown remarkPlugins={PLUGINS} components={components}>
        {text}
      </ReactMarkdown>
    );
  },
  // The renderers depend only on the toast and zoom callbacks, which stay the same.
  (a, b) => a.text === b.text,
);

interface Props {
  text: string;
  toast: (t: string) => void;
  onImage: (src: string) => void;
}

/** Model output as markdown without raw HTML; links leave the page only for the system browser. */
export const Markdown = memo(function Markdown({ text, toast, onImage }: Props) {
  const components: Components = {
    pre: ({ children }) => <CodeBlock toast={toast}>{children}</CodeBlock>,
    img: ({ src, alt }) => {
      if (typeof src !== 'string' || !src) return null;
      if (/^(data|blob):/i.test(src)) return <ZoomImage src={src} alt={alt ?? ''} onOpen={onImage} />;
      return <RemoteImageLink src={src} alt={alt ?? ''} />;
    },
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
  const segments = splitImages(text);
  // Images aside: a screenshot's data URL is no work for the parser.
  const heavy = segments.reduce((n, s) => n + (s.kind === 'text' ? s.text.length : 0), 0) > MAX_MARKDOWN_CHARS;
  return (
    <div className={heavy ? 'md md-plain' : 'md'}>
      {segments.map((s, i) =>
        s.kind === 'image' ? (
          <ZoomImage key={i} src={s.src} alt={s.alt} onOpen={onImage} />
        ) : heavy ? (
          <Fragment key={i}>{s.text}</Fragment>
        ) : (
          markdownBlocks(s.text).map((b, j) => <Block key={`${i}.${j}`} text={b} components={components} />)
        ),
      )}
    </div>
  );
});
