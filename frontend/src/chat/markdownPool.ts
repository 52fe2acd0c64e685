// The page's side of the markdown worker: one job at a time, each under a
// time limit after which the worker is ended and a fresh one started; parsed
// blocks kept by their text, so a streamed answer sends only its growing block.
import { errorText } from '../bridge';
import type { BlockResult, JobReply, MarkdownJob } from './markdownJob';

/** The parse time one answer may take in all; what is not parsed by then shows as text. */
export const BUDGET_MS = 8000;
// A worker posts its last batch as its time runs out; past this it is stuck in a parse.
const GRACE_MS = 250;
const CACHE_ENTRIES = 4000;

/**
 * A block as far as it is known: parsed (a tree or text), or out of time
 * when it was given `limit` ms, so that it is tried again only with more.
 */
export type Entry = BlockResult | { kind: 'time'; limit: number };

export interface WorkerPort {
  postMessage(m: MarkdownJob): void;
  terminate(): void;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: unknown) => void) | null;
}

let makeWorker = (): WorkerPort =>
  new Worker(new URL('./markdown.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerPort;

/** Tests run the worker's code in-process (jsdom has no Worker); the pool starts afresh. */
export function setWorkerFactory(f: () => WorkerPort) {
  makeWorker = f;
  port?.terminate();
  port = null;
  ready = false;
  if (current) window.clearTimeout(current.timer);
  current = null;
  queue.length = 0;
  cache.clear();
  undrawn.clear();
}

interface Task {
  owner: object;
  blocks: string[];
  limitMs: number;
  nodes: number;
  cells: number;
  deliver: (text: string, e: Entry) => void;
}

const cache = new Map<string, Entry>();
const queue: Task[] = [];
let port: WorkerPort | null = null;
let ready = false;
let current: { task: Task; id: number; got: number; spent: number; timer: number } | null = null;
let nextId = 1;
const undrawn = new Set<object>();
let drawnWaiters: (() => void)[] = [];

export function lookup(text: string): Entry | undefined {
  const e = cache.get(text);
  if (e) {
    cache.delete(text);
    cache.set(text, e);
  }
  return e;
}

function remember(text: string, e: Entry) {
  cache.delete(text);
  cache.set(text, e);
  while (cache.size > CACHE_ENTRIES) cache.delete(cache.keys().next().value!);
}

/**
 * Parses `blocks` within `limitMs`, or until they hold more than `room`
 * allows. An owner asks with every block it still needs: the request takes
 * the place of one still waiting, and blocks of the job under way are not
 * parsed again.
 */
export function request(
  owner: object,
  blocks: string[],
  limitMs: number,
  room: { nodes: number; cells: number },
  deliver: Task['deliver'],
) {
  if (current?.task.owner === owner) {
    const busy = new Set(current.task.blocks.slice(current.got));
    blocks = blocks.filter((b) => !busy.has(b));
  }
  const i = queue.findIndex((t) => t.owner === owner);
  if (blocks.length === 0) {
    if (i >= 0) queue.splice(i, 1);
    return;
  }
  const task = { owner, blocks, limitMs, ...room, deliver };
  if (i >= 0) queue[i] = task;
  else queue.push(task);
  pump();
}

/** The owner is gone: nothing more is delivered to it. */
export function cancel(owner: object) {
  const i = queue.findIndex((t) => t.owner === owner);
  if (i >= 0) queue.splice(i, 1);
  if (current?.task.owner === owner) current.task = { ...current.task, deliver: () => undefined };
  drawn(owner);
}

/** The owner has drawn what was delivered to it. */
export function drawn(owner: object) {
  undrawn.delete(owner);
  settle();
}

/** Calls `cb` once no block is waiting to be parsed or drawn. */
export function whenDrawn(cb: () => void) {
  drawnWaiters.push(cb);
  settle();
}

function settle() {
  if (current || queue.length > 0 || undrawn.size > 0) return;
  const waiters = drawnWaiters;
  drawnWaiters = [];
  waiters.forEach((w) => w());
}

function start() {
  ready = false;
  let p: WorkerPort;
  try {
    p = makeWorker();
  } catch (e) {
    console.error('[chat] markdown worker failed:', errorText(e));
    for (const t of queue.splice(0)) t.blocks.forEach((b) => fail(t, b, { kind: 'plain', reason: 'error', ms: 0 }));
    settle();
    return;
  }
  port = p;
  p.onmessage = (e: MessageEvent) => {
    if (p !== port) return;
    const m = e.data as JobReply | { ready: true };
    if ('ready' in m) {
      ready = true;
      pump();
    } else {
      reply(m);
    }
  };
  // A worker that fails to load or throws leaves its blocks as text.
  p.onerror = (e) => {
    if (p !== port) return;
    console.error('[chat] markdown worker failed:', e instanceof ErrorEvent ? e.message : String(e));
    const failed: Entry = { kind: 'plain', reason: 'error', ms: 0 };
    // One that never started would fail again for every waiting answer.
    if (!ready) for (const t of queue.splice(0)) t.blocks.forEach((b) => fail(t, b, failed));
    stop(failed);
  };
}

function pump() {
  if (current || queue.length === 0) return;
  if (!port) start();
  if (!port || !ready) return;
  const task = queue.shift()!;
  const id = nextId++;
  const timer = window.setTimeout(() => {
    if (current?.id === id) stop({ kind: 'time', limit: task.limitMs - current.spent });
  }, task.limitMs + GRACE_MS);
  current = { task, id, got: 0, spent: 0, timer };
  port!.postMessage({ id, blocks: task.blocks, limitMs: task.limitMs, nodes: task.nodes, cells: task.cells });
}

function give(task: Task, text: string, e: Entry) {
  remember(text, e);
  undrawn.add(task.owner);
  task.deliver(text, e);
}

function reply(m: JobReply) {
  const cur = current;
  if (!cur || m.id !== cur.id) return;
  m.results.forEach((r, k) => {
    cur.spent += r.ms;
    give(cur.task, cur.task.blocks[m.from + k], r);
  });
  cur.got = m.from + m.results.length;
  if (!m.done) return;
  // The worker stopped before the end and not for want of room: its time ran out.
  if (cur.got < cur.task.blocks.length && !m.full)
    give(cur.task, cur.task.blocks[cur.got], { kind: 'time', limit: cur.task.limitMs - cur.spent });
  end();
}

/** Ends the worker in the middle of the current job; its block in progress becomes `e`. */
function stop(e: Entry) {
  port?.terminate();
  port = null;
  ready = false;
  const cur = current;
  if (cur && cur.got < cur.task.blocks.length) {
    if (e.kind === 'time') give(cur.task, cur.task.blocks[cur.got], e);
    else cur.task.blocks.slice(cur.got).forEach((b) => fail(cur.task, b, e));
  }
  end();
}

/** A failure is the worker's, not the block's: delivered, not remembered. */
function fail(task: Task, text: string, e: Entry) {
  undrawn.add(task.owner);
  task.deliver(text, e);
}

function end() {
  if (current) window.clearTimeout(current.timer);
  current = null;
  pump();
  settle();
}
