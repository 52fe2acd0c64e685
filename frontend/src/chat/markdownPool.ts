// The page's side of the markdown worker: the blocks every answer still
// needs go to it together, the answers drawn last in the list first; a part
// that runs past its answer's time has the worker ended and a fresh one
// started. Parsed blocks are kept by their text, so a streamed answer sends
// only its growing block.
import { errorText } from '../bridge';
import { isOpen, publish, report, stillHas, type Entry } from './accounts';
import { budget } from './budget';
import type { JobPart, JobReply, MarkdownJob, PartStart } from './markdownJob';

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
  wants.clear();
  cache.clear();
  cacheNodes = 0;
  cacheChars = 0;
  undrawn.clear();
}

/** What one answer still needs parsed; the greater `order`, the sooner it is served. */
interface Want extends JobPart {
  owner: object;
  order: number;
}

interface Job {
  id: number;
  parts: Want[];
  /** The owner and text of each block, numbered through the parts. */
  flat: { part: number; text: string }[];
  spent: number[];
  /** The first block of each part. */
  starts: number[];
  /** The part under way, the blocks reported, and the parts ended early. */
  part: number;
  reported: Uint8Array;
  closed: boolean[];
  timer: number;
}

const cache = new Map<string, Entry>();
const wants = new Map<object, Want>();
let port: WorkerPort | null = null;
let ready = false;
let current: Job | null = null;
let nextId = 1;
const undrawn = new Set<object>();
let drawnWaiters: (() => void)[] = [];

let cacheNodes = 0;
let cacheChars = 0;

export function lookup(text: string): Entry | undefined {
  return cache.get(text);
}

const nodesOf = (e: Entry) => (e.kind === 'tree' ? e.nodes : 0);

/** A block no longer wanted by the answer that had it: a growing block's earlier text. */
export function forget(text: string) {
  const e = cache.get(text);
  if (!e) return;
  cache.delete(text);
  cacheNodes -= nodesOf(e);
  cacheChars -= text.length;
}

/** What the cache holds, for tests. */
export function cacheHeld() {
  return { entries: cache.size, nodes: cacheNodes, chars: cacheChars };
}

function remember(text: string, e: Entry) {
  forget(text);
  cache.set(text, e);
  cacheNodes += nodesOf(e);
  cacheChars += text.length;
  const { cacheEntries, cacheNodes: nodes, cacheChars: chars } = budget().pool;
  while (cache.size > cacheEntries || ((cacheNodes > nodes || cacheChars > chars) && cache.size > 1))
    forget(cache.keys().next().value!);
}

/**
 * Parses `blocks` within `limitMs`, or until they hold more than `room`
 * allows. An owner asks with every block it still needs: the request takes
 * the place of its last, and its blocks in the job under way are not parsed again.
 */
export function request(
  owner: object,
  blocks: string[],
  limitMs: number,
  room: { nodes: number; cells: number },
  order = 0,
) {
  const job = current;
  const mine = job ? job.parts.findIndex((w) => w.owner === owner) : -1;
  if (job && mine >= 0 && blocks.length > 0) {
    const start = job.starts[mine];
    const busy = new Set(job.parts[mine].blocks.filter((_, i) => !job.reported[start + i] && !job.closed[mine]));
    blocks = blocks.filter((b) => !busy.has(b));
  }
  // The same text twice is parsed once.
  blocks = [...new Set(blocks)];
  if (blocks.length === 0) {
    wants.delete(owner);
    return;
  }
  wants.set(owner, { owner, blocks, limitMs, ...room, order });
  // Every answer drawn in one commit asks before the job is made.
  if (!pumping) {
    pumping = true;
    queueMicrotask(() => {
      pumping = false;
      pump();
    });
  }
}

let pumping = false;

/** The owner is gone: nothing more is delivered to it. */
export function cancel(owner: object) {
  wants.delete(owner);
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
  if (current || wants.size > 0 || undrawn.size > 0) return;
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
    failAll();
    return;
  }
  port = p;
  p.onmessage = (e: MessageEvent) => {
    if (p !== port) return;
    const m = e.data as JobReply | PartStart | { ready: true };
    if ('ready' in m) {
      ready = true;
      pump();
    } else if ('part' in m) {
      begun(m);
    } else {
      reply(m);
    }
  };
  // A worker that fails to load or throws leaves its blocks as text.
  p.onerror = (e) => {
    if (p !== port) return;
    console.error('[chat] markdown worker failed:', e instanceof ErrorEvent ? e.message : String(e));
    // One that never started would fail again for every waiting answer.
    if (!ready) failAll();
    stop(null);
  };
}

/** A failure is the worker's, not the block's: delivered, not remembered. */
function failAll() {
  for (const w of wants.values())
    w.blocks.forEach((b) => give(w.owner, b, { kind: 'plain', reason: 'error', ms: 0 }, false));
  wants.clear();
  publish();
  settle();
}

function pump() {
  if (current || wants.size === 0) return;
  if (!port) start();
  if (!port || !ready) return;
  const { block, pool } = budget();
  const parts: Want[] = [];
  let chars = 0;
  for (const w of [...wants.values()].sort((a, b) => b.order - a.order)) {
    if (parts.length > 0 && chars >= pool.jobChars) break;
    parts.push(w);
    wants.delete(w.owner);
    for (const b of w.blocks) chars += b.length;
  }
  const flat: Job['flat'] = [];
  const starts: number[] = [];
  parts.forEach((w, k) => {
    starts.push(flat.length);
    for (const text of w.blocks) flat.push({ part: k, text });
  });
  const id = nextId++;
  current = {
    id,
    parts,
    flat,
    spent: parts.map(() => 0),
    starts,
    part: 0,
    reported: new Uint8Array(flat.length),
    closed: parts.map(() => false),
    timer: 0,
  };
  watch(current);
  port.postMessage({
    id,
    block,
    parts: parts.map(({ blocks, limitMs, nodes, cells }) => ({ blocks, limitMs, nodes, cells })),
  });
}

/** Ends the worker if the part under way runs past its answer's time. */
function watch(job: Job) {
  window.clearTimeout(job.timer);
  const left = job.parts[job.part].limitMs - job.spent[job.part];
  job.timer = window.setTimeout(() => {
    if (current === job) stop({ kind: 'time', limit: left });
  }, left + budget().pool.graceMs);
}

function begun(m: PartStart) {
  const job = current;
  if (!job || m.id !== job.id) return;
  job.part = m.part;
  watch(job);
}

function give(owner: object, text: string, e: Entry, keep = true) {
  // A streamed answer grows past its last block while the worker parses it:
  // that version is no answer's now, and each one kept would hold its tree.
  // Its lost time still counts.
  const stale = isOpen(owner) && !stillHas(owner, text);
  if (keep && !stale) remember(text, e);
  // An answer gone from the list (scrolled away) draws nothing more.
  if (!isOpen(owner) || (stale && e.kind !== 'time')) return;
  undrawn.add(owner);
  report(owner, text, e);
}

function reply(m: JobReply) {
  const job = current;
  if (!job || m.id !== job.id) return;
  for (const [at, r] of m.results) {
    const { part, text } = job.flat[at];
    const w = job.parts[part];
    job.reported[at] = 1;
    if (r.kind === 'skip') {
      job.closed[part] = true;
      if (!r.full) give(w.owner, text, { kind: 'time', limit: w.limitMs - job.spent[part] });
    } else {
      job.spent[part] += r.ms;
      give(w.owner, text, r);
    }
  }
  publish();
  if (m.done) end();
}

/**
 * Ends the worker in the middle of the current job. The first block of the
 * part under way not reported becomes `e` (all of them text, for a
 * failure); blocks of the other parts not reported are asked for again.
 */
function stop(e: Entry | null) {
  port?.terminate();
  port = null;
  ready = false;
  const job = current;
  if (job) {
    job.parts.forEach((w, k) => {
      if (job.closed[k]) return;
      const left = w.blocks.filter((_, i) => !job.reported[job.starts[k] + i]);
      if (left.length === 0) return;
      if (k !== job.part) {
        if (!wants.has(w.owner) && isOpen(w.owner))
          wants.set(w.owner, { ...w, blocks: left, limitMs: w.limitMs - job.spent[k] });
      } else if (e) {
        give(w.owner, left[0], e);
      } else {
        left.forEach((b) => give(w.owner, b, { kind: 'plain', reason: 'error', ms: 0 }, false));
      }
    });
    publish();
  }
  end();
}

function end() {
  if (current) window.clearTimeout(current.timer);
  current = null;
  pump();
  settle();
}
