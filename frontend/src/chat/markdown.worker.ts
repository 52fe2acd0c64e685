// Parses answers off the page's thread: a parse that runs too long costs the
// page nothing, and the page ends this worker to stop it.
import { runJob, type MarkdownJob } from './markdownJob';

interface Scope {
  onmessage: ((e: MessageEvent<MarkdownJob>) => void) | null;
  postMessage(m: unknown): void;
}

const scope = self as unknown as Scope;
scope.onmessage = (e) => runJob(e.data, (r) => scope.postMessage(r));
scope.postMessage({ ready: true });
