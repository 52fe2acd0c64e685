// What each answer has spent of its budget: the pool reports every parsed
// block here, and an answer reads its own account through
// `useSyncExternalStore`.
import type { Root } from 'hast';
import type { BlockResult } from './markdownJob';

/**
 * A block as far as it is known: parsed (a tree or text), or out of time
 * when it was given `limit` ms, so that it is tried again only with more.
 */
export type Entry = BlockResult | { kind: 'time'; limit: number };

/** What one answer has been given. */
export interface Account {
  entries: Map<string, Entry>;
  /** Parse time lost to blocks that ran out of it, whatever text they had: a growing block is not given the whole budget again. */
  lost: number;
  /** The tree drawn at each block's place, kept while a grown block is parsed again. */
  trees: (Root | undefined)[];
  /** The blocks at the last drawing, and the text of the last of them. */
  current?: Set<string>;
  last?: string;
  version: number;
  listeners: Set<() => void>;
}

const accounts = new Map<object, Account>();
const changed = new Set<Account>();

export function account(owner: object): Account {
  let a = accounts.get(owner);
  if (!a) {
    a = { entries: new Map(), lost: 0, trees: [], version: 0, listeners: new Set() };
    accounts.set(owner, a);
  }
  return a;
}

export function isOpen(owner: object): boolean {
  return accounts.has(owner);
}

export function closeAccount(owner: object) {
  const a = accounts.get(owner);
  if (a) changed.delete(a);
  accounts.delete(owner);
}

/**
 * After a drawing: the trees it drew by place, and only the entries of the
 * blocks it has now. Returns the text its last block had before, once the
 * answer no longer has it: a streamed answer's growing block, each version
 * of which would otherwise be kept with its tree.
 */
export function keepDrawn(owner: object, blocks: string[], trees: (Root | undefined)[]): string | undefined {
  const a = accounts.get(owner);
  if (!a) return undefined;
  a.trees = trees;
  a.current = new Set(blocks);
  const before = a.last;
  a.last = blocks[blocks.length - 1];
  let gone: string | undefined;
  if (before !== undefined && !a.current.has(before)) {
    a.entries.delete(before);
    gone = before;
  }
  if (a.entries.size > 2 * blocks.length + 64) {
    const keep = new Set(blocks);
    for (const k of a.entries.keys()) if (!keep.has(k)) a.entries.delete(k);
  }
  return gone;
}

/** Whether the answer still has a block of this text, as far as it has drawn. */
export function stillHas(owner: object, text: string): boolean {
  const a = accounts.get(owner);
  return !a?.current || a.current.has(text);
}

/** The pool's report of a block given to `owner`; seen by the answer at the next `publish`. */
export function report(owner: object, text: string, e: Entry) {
  const a = accounts.get(owner);
  if (!a) return;
  a.entries.set(text, e);
  if (e.kind === 'time') a.lost += e.limit;
  changed.add(a);
}

/**
 * Tells every answer given something since the last call. Called once per
 * reply of the worker, so the answers it served are drawn in one commit.
 */
export function publish() {
  const now = [...changed];
  changed.clear();
  for (const a of now) {
    a.version += 1;
    a.listeners.forEach((l) => l());
  }
}

export function subscribe(owner: object, listener: () => void): () => void {
  const a = account(owner);
  a.listeners.add(listener);
  return () => a.listeners.delete(listener);
}

export function version(owner: object): number {
  return accounts.get(owner)?.version ?? 0;
}
