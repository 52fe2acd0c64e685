import { errorText, isWebUrl, shell } from '../bridge';
import type { Segment } from './attachments';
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
  return (
    <span className="md-img-link" title={image.reason}>
      🖼 {alt || '图片'}（{image.reason}）
    </span>
  );
}

/** What becomes of each image segment of one message, by its index among the segments. */
export function segmentImages(segments: Segment[]): Map<number, ImageVerdict> {
  const at: number[] = [];
  const srcs: string[] = [];
  segments.forEach((s, i) => {
    if (s.kind === 'image') {
      at.push(i);
      srcs.push(s.src);
    }
  });
  const verdicts = planImages(srcs);
  return new Map(at.map((i, k) => [i, verdicts[k]]));
}

/** An image of the parsed markdown: a link (its data images were cut out before the parse, and the parse empties any left). */
export function TreeImage({ src, alt }: { src: unknown; alt: string }) {
  if (typeof src !== 'string' || !src) return null;
  return <RemoteImageLink src={src} alt={alt} />;
}
