// The markdown worker's side of a job: the blocks of one answer parsed in
// order until its time runs out, results posted in batches so that a long
// answer costs the page a few messages rather than one per block.
import { parseMarkdown, type Parsed } from './markdownTree';

export interface MarkdownJob {
  id: number;
  blocks: string[];
  limitMs: number;
  /** Nodes and cells the answer may still draw: blocks past them are not needed. */
  nodes: number;
  cells: number;
}

/** A parsed block and the time its parse took. */
export type BlockResult = Parsed & { ms: number };

/**
 * Results for blocks from..from+results.length; `done` once no more come for
 * the job, `full` when it ended early because the answer's drawing is full.
 */
export interface JobReply {
  id: number;
  from: number;
  results: BlockResult[];
  done: boolean;
  full?: boolean;
}

// The first batch comes soon; later ones ever less often, so that a long
// answer is drawn again a few times rather than once per batch.
const FIRST_BATCH_MS = 20;
const LAST_BATCH_MS = 640;

export function runJob(job: MarkdownJob, post: (r: JobReply) => void, now = () => performance.now()): void {
  const start = now();
  let from = 0;
  let batch: BlockResult[] = [];
  let flushed = start;
  let every = FIRST_BATCH_MS;
  let nodes = 0;
  let cells = 0;
  let full = false;
  for (const block of job.blocks) {
    // Blocks left when the time is up are not started; the page shows them as text.
    if (now() - start >= job.limitMs) break;
    const t0 = now();
    const parsed = parseMarkdown(block);
    const t1 = now();
    batch.push({ ...parsed, ms: t1 - t0 });
    if (parsed.kind === 'tree') {
      nodes += parsed.nodes;
      cells += parsed.cells;
      full = nodes > job.nodes || cells > job.cells;
      if (full) break;
    }
    if (t1 - flushed >= every) {
      post({ id: job.id, from, results: batch, done: false });
      from += batch.length;
      batch = [];
      flushed = t1;
      every = Math.min(2 * every, LAST_BATCH_MS);
    }
  }
  post({ id: job.id, from, results: batch, done: true, full });
}
