import DOMPurify from 'dompurify';
import { useMemo, useState, type MouseEvent } from 'react';
import { errorText, isWebUrl, shell } from '../bridge';
import { Modal } from '../components/Modal';
import { KEYS, readKey, writeKey } from '../lib/storage';
import type { Announcement } from './chatApi';
import { budget } from './budget';
import { planImages } from './images';

export function showsBanner(a: Announcement | null, dismissed: string | null): boolean {
  return !!a && a.enabled === true && !!a.content && (a.updated_at ?? '') !== (dismissed ?? null);
}

// The announcement comes from a server; its HTML keeps text formatting and
// links only: no styles, no forms or controls, no image maps, no remote images.
// Its data images pass the answers' check against a budget of their own, since
// the banner comes back at every start until it is dismissed.
const purifier = DOMPurify(window);
purifier.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName === 'IMG' && !/^data:image\//i.test(node.getAttribute('src') ?? '')) {
    node.removeAttribute('src');
  }
});
const ANNOUNCEMENT_TAGS = [
  'a',
  'abbr',
  'b',
  'blockquote',
  'br',
  'code',
  'del',
  'div',
  'em',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'hr',
  'i',
  'img',
  'ins',
  'li',
  'mark',
  'ol',
  'p',
  'pre',
  's',
  'small',
  'span',
  'strong',
  'sub',
  'sup',
  'table',
  'tbody',
  'td',
  'tfoot',
  'th',
  'thead',
  'tr',
  'u',
  'ul',
];
const ANNOUNCEMENT_ATTRS = ['href', 'title', 'alt', 'src', 'class', 'colspan', 'rowspan'];

export function sanitizeAnnouncement(html: string): string {
  // The tree stays in the sanitiser's own inert document, where no image is
  // fetched or decoded, until the images have been judged.
  const body = purifier.sanitize(html, {
    ALLOWED_TAGS: ANNOUNCEMENT_TAGS,
    ALLOWED_ATTR: ANNOUNCEMENT_ATTRS,
    RETURN_DOM: true,
  });
  if (!body) return '';
  const images = [...body.querySelectorAll('img')].filter((img) => img.hasAttribute('src'));
  const plan = planImages(
    images.map((img) => img.getAttribute('src') ?? ''),
    { pixels: budget().images.announcementPixels, tooMany: '公告中的图片过多' },
  );
  images.forEach((img, k) => {
    const v = plan[k];
    if (v.draw) {
      img.setAttribute('src', v.src);
      return;
    }
    // Named with why it is not drawn, as an answer's picture is.
    const label = img.ownerDocument.createElement('span');
    label.className = 'md-img-link';
    label.title = v.reason;
    label.textContent = `🖼 ${img.getAttribute('alt') || '图片'}（${v.reason}）`;
    img.replaceWith(label);
  });
  return body.innerHTML;
}

const BADGES: Record<string, string> = { success: '提醒', warning: '警告', error: '紧急' };

export function levelBadge(level: string | null | undefined): string {
  return BADGES[level ?? ''] ?? '信息';
}

function open(url: string) {
  shell.open(url).catch((e) => console.error('[announcement] open failed:', errorText(e)));
}

// Links inside the sanitised HTML would navigate the application's own page.
function keepLinksOutside(e: MouseEvent) {
  const a = (e.target as Element).closest?.('a');
  if (!a) return;
  e.preventDefault();
  const href = a.getAttribute('href') ?? '';
  if (isWebUrl(href)) open(href);
}

export function AnnouncementBanner({ data }: { data: Announcement | null }) {
  const [dismissed, setDismissed] = useState(() => readKey(KEYS.announcementDismissed));
  const [dialog, setDialog] = useState(false);
  const html = useMemo(() => sanitizeAnnouncement(data?.content ?? ''), [data?.content]);
  if (!data || !showsBanner(data, dismissed)) return null;
  const level = data.level || 'info';
  const target = data.external_link || data.link || '';
  return (
    <>
      <div className={`chat-banner chat-banner-${level}`} data-testid="announcement">
        <button type="button" className="chat-banner-text" onClick={() => setDialog(true)}>
          📢 {data.title || data.content}
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label="关闭公告"
          onClick={() => {
            writeKey(KEYS.announcementDismissed, data.updated_at ?? '');
            setDismissed(data.updated_at ?? '');
          }}
        >
          ×
        </button>
      </div>
      {dialog && (
        <Modal title={data.title || '公告'} onClose={() => setDialog(false)} width={560}>
          <div className="chat-ann-head">
            {data.category && <span className="tag">{data.category}</span>}
            <span className={`tag chat-ann-badge-${level}`}>{levelBadge(data.level)}</span>
          </div>
          <div className="chat-ann-content" onClick={keepLinksOutside} dangerouslySetInnerHTML={{ __html: html }} />
          <div className="chat-ann-foot">
            {target && isWebUrl(target) && (
              <button type="button" className="link-btn" onClick={() => open(target)}>
                查看原文 →
              </button>
            )}
            <span className="muted">{data.updated_at}</span>
          </div>
        </Modal>
      )}
    </>
  );
}
