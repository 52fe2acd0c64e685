import { errorText, isWebUrl, shell } from '../bridge';
import type { Segment } from './attachments';
import { budget } from './budget';
import { planImages, type ImageVerdict } from './images';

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

/** A data image drawn, or named with why it is not. */
export function DataImage({ image, alt, onOpen }: { image: ImageVerdict; alt: string; onOpen: (src: string) => void }) {
  if (image.draw) return <ZoomImage src={image.src} alt={alt} onOpen={onOpen} />;
  // One text, not five: a message may name tens of thousands.
  return (
    <span className="md-img-link" title={image.reason}>
      {`🖼 ${alt || '图片'}（${image.reason}）`}
    </span>
  );
}

/** A part of one message as it is drawn: a data image or its label, markdown, or text past the message's nodes. */
export type MessagePart =
  | { kind: 'image'; image: ImageVerdict; alt: string }
  | { kind: 'markdown'; text: string }
  | { kind: 'text'; text: string };

// Drawn, an image is one element; named, an element and its text. The text
// between two images is at least a paragraph's worth.
const IMAGE_NODES = 2;
const TEXT_NODES = 1;

/**
 * The parts of one message within its answer's nodes, each image counted
 * among them: the segment that crosses them and all after it are one text.
 * `nodes` is what is left for the markdown.
 */
export function planMessage(segments: Segment[]): { parts: MessagePart[]; nodes: number } {
  let nodes = budget().answer.nodes;
  let end = 0;
  for (; end < segments.length; end++) {
    const cost = segments[end].kind === 'image' ? IMAGE_NODES : TEXT_NODES;
    if (cost > nodes) break;
    nodes -= cost;
  }
  const kept = segments.slice(0, end);
  const verdicts = planImages(kept.flatMap((s) => (s.kind === 'image' ? [s.src] : [])));
  let k = 0;
  const parts: MessagePart[] = kept.map((s) =>
    s.kind === 'image' ? { kind: 'image', image: verdicts[k++], alt: s.alt } : { kind: 'markdown', text: s.text },
  );
  if (end < segments.length)
    parts.push({
      kind: 'text',
      text: segments
        .slice(end)
        .map((s) => (s.kind === 'image' ? `![${s.alt}](${s.src})` : s.text))
        .join('\n'),
    });
  return { parts, nodes };
}

/** An image of the parsed markdown: a link (its data images were cut out before the parse, and the parse empties any left). */
export function TreeImage({ src, alt }: { src: unknown; alt: string }) {
  if (typeof src !== 'string' || !src) return null;
  return <RemoteImageLink src={src} alt={alt} />;
}
