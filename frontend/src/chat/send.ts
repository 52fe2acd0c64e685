import type { Dispatch, MutableRefObject, SetStateAction } from 'react';
import { errorText, listen, type Unlisten } from '../bridge';
import { buildContent, cardsOf, type PendingAttachment } from './attachments';
import { chatApi, type InstalledSkill, type ToolApiConfig } from './chatApi';
import { errorCard, nowSeconds, type DisplayMessage } from './messages';
import { skillsApi } from '../skills/skillsApi';
import { matchSkills, type MatchedSkill } from './skills';

export interface SendInput {
  toolId: string;
  sessionId: string;
  /** Already trimmed. */
  text: string;
  atts: PendingAttachment[];
  access: ToolApiConfig;
  installed: () => InstalledSkill[];
  loadSkills: () => Promise<InstalledSkill[]>;
  setMessages: Dispatch<SetStateAction<DisplayMessage[]>>;
  setErrorLine: (line: string | null) => void;
  refreshUsage: () => void;
  /** The send's event subscriptions, dropped by the caller when it ends or the view goes. */
  unlisten: MutableRefObject<Unlisten[]>;
}

export function rejectionText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

export function dropSubscriptions(unlisten: MutableRefObject<Unlisten[]>): void {
  unlisten.current.forEach((u) => u());
  unlisten.current = [];
}

/**
 * Waits for every subscription; when one fails to register, the ones that did
 * are removed before the failure is passed on, so no listener outlives the send.
 */
export async function subscribeAll(pending: Promise<Unlisten>[]): Promise<Unlisten[]> {
  const settled = await Promise.allSettled(pending);
  const done = settled.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
  const failed = settled.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) {
    done.forEach((u) => u());
    throw failed.reason;
  }
  return done;
}

/**
 * One message through the backend's stream: the skills it names are logged
 * without waiting, the answer's placeholder goes up, the three events are
 * subscribed (and the subscriptions confirmed) before the command goes out.
 */
export async function streamMessage(d: SendInput): Promise<void> {
  const { toolId, sessionId, text, atts, access: api0, setMessages, setErrorLine } = d;
  let pending: MatchedSkill[] = [];
  try {
    let known = d.installed();
    let matched = matchSkills(text, known);
    if (known.length === 0 && matched.length === 0) {
      known = await d.loadSkills();
      matched = matchSkills(text, known);
    }
    for (const m of matched) {
      skillsApi.logSkillInvoke(toolId, m.slug, m.name).then(
        (id) => console.log('[chat] skill invoke logged:', m.slug, id),
        (e) => console.error('[chat] log_skill_invoke failed:', errorText(e)),
      );
    }
    pending = matched;
  } catch (e) {
    console.error('[chat] skill matching failed:', errorText(e));
  }

  const ms = Date.now();
  const content = buildContent(text, atts);
  const astId = `ast_${ms}`;
  const user: DisplayMessage = { id: `opt_${ms}`, role: 'user', content, timestamp: nowSeconds() };
  if (atts.length > 0) user.files = cardsOf(atts);
  const markers: DisplayMessage[] = pending.map((s) => ({
    id: `skill_${ms}_${s.slug}`,
    role: 'assistant',
    content: '',
    timestamp: nowSeconds(),
    kind: 'skill-invocation',
    skill: s,
  }));
  setMessages((m) => [...m, user, { id: astId, role: 'assistant', content: '', timestamp: nowSeconds() }, ...markers]);

  // The event and the rejection report the same failure; one card is enough.
  let carded = false;
  const fail = (message: string, card: DisplayMessage) => {
    setErrorLine(message);
    if (carded) return;
    carded = true;
    setMessages((m) => [...m.filter((x) => x.id !== astId), card]);
  };

  try {
    dropSubscriptions(d.unlisten);
    d.unlisten.current = await subscribeAll([
      listen<{ content?: string }>('chat_token', (p) => {
        const next = typeof p?.content === 'string' ? p.content : '';
        setMessages((m) => m.map((x) => (x.id === astId ? { ...x, content: next } : x)));
      }),
      listen<{ error?: string }>('chat_error', (p) => {
        const err = typeof p?.error === 'string' ? p.error : rejectionText(p);
        fail(err, errorCard(err, api0.base_url, api0.model));
      }),
      listen('chat_done', () => d.refreshUsage()),
    ]);
    await chatApi.streamChat(sessionId, toolId, content);
    // chat_done may have been delivered after the reply, or not at all.
    d.refreshUsage();
  } catch (e) {
    const err = rejectionText(e);
    fail(err, errorCard(err));
  }
}
