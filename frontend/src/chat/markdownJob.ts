// The markdown worker's side of a job: the blocks of every waiting answer,
// one part per answer, each part parsed in order until its own time runs
// out; results posted in batches, so that a session of many answers costs the
// page a few messages and a few drawings rather than some per answer.
import { budget } from './budget';
import { parseMarkdown, type BlockLimits, type Parsed } from './markdownTree';

export interface JobPart {
  blocks: string[];
  limitMs: number;
  /** Nodes and cells the answer may still draw: blocks past them are not needed. */
  nodes: number;
  cells: number;
}

export interface MarkdownJob {
  id: number;
  parts: JobPart[];
  block: BlockLimits;
}

/** A parsed block and the time its parse took. */
export type BlockResult = Parsed & { ms: number };

/** A part's block that was not started: the part's time was up, or (`full`) its answer can draw no more. */
export interface Skipped {
  kind: 'skip';
  full: boolean;
}

/**
 * Results by block, numbered through all parts in order; `done` once no more
 * come for the job.
 */
export interface JobReply {
  id: number;
  results: [number, BlockResult | Skipped][];
  done: boolean;
}

/** Posted as a part is begun: the page's watch over a parse that never ends starts from here. */
export interface PartStart {
  id: number;
  part: number;
}

export function runJob(job: MarkdownJob, post: (r: JobReply | PartStart) => void, now = () => performance.now()): void {
  const { firstBatchMs, lastBatchMs } = budget().job;
  let batch: JobReply['results'] = [];
  let flushed = now();
  let every = firstBatchMs;
  let at = 0;
  job.parts.forEach((part, k) => {
    post({ id: job.id, part: k });
    const start = now();
    let nodes = 0;
    let cells = 0;
    for (let i = 0; i < part.blocks.length; i++, at++) {
      // Blocks left when the time is up are not started; the page shows them as text.
      if (now() - start >= part.limitMs) {
        batch.push([at, { kind: 'skip', full: false }]);
        at += part.blocks.length - i;
        break;
      }
      const t0 = now();
      const parsed = parseMarkdown(part.blocks[i], job.block);
      const t1 = now();
      batch.push([at, { ...parsed, ms: t1 - t0 }]);
      if (parsed.kind === 'tree') {
        nodes += parsed.nodes;
        cells += parsed.cells;
        if (nodes > part.nodes || cells > part.cells) {
          if (i + 1 < part.blocks.length) batch.push([at + 1, { kind: 'skip', full: true }]);
          at += part.blocks.length - i;
          break;
        }
      }
      if (t1 - flushed >= every) {
        post({ id: job.id, results: batch, done: false });
        batch = [];
        flushed = t1;
        every = Math.min(2 * every, lastBatchMs);
      }
    }
  });
  post({ id: job.id, results: batch, done: true });
}
