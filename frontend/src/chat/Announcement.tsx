import DOMPurify from 'dompurify';
import { useMemo, useState, type MouseEvent } from 'react';
import { errorText, isWebUrl, shell } from '../bridge';
import { Modal } from '../components/Modal';
import { KEYS, readKey, writeKey } from '../lib/storage';
import type { Announcement } from './chatApi';

export function showsBanner(a: Announcement | null, dismissed: string | null): boolean {
  return !!a && a.enabled === true && !!a.content && (a.updated_at ?? '') !== (dismissed ?? null);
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
  const html = useMemo(() => DOMPurify.sanitize(data?.content ?? ''), [data?.content]);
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
