import { useEffect, useState } from 'react';
import { listen, type Unlisten } from '../bridge';

/** Slugs the chat has called since its answer began; cleared when the answer ends. */
export function useInvoking(): Set<string> {
  const [active, setActive] = useState<Set<string>>(() => new Set());
  useEffect(() => {
    const subs: Promise<Unlisten | void>[] = [
      listen<{ skill_slug?: string }>('skill-invoked', (p) => {
        const slug = p?.skill_slug;
        if (typeof slug === 'string' && slug) setActive((s) => new Set(s).add(slug));
      }).catch(() => undefined),
      listen('chat-finished', () => setActive(new Set())).catch(() => undefined),
    ];
    return () => subs.forEach((u) => void u.then((f) => f && f()));
  }, []);
  return active;
}
