import { runJob, type MarkdownJob } from '../../src/chat/markdownJob';
import type { WorkerPort } from '../../src/chat/markdownPool';

/** The markdown worker's code run in the test's own thread, answering in microtasks (the tests fake timers). */
export function inProcessWorker(): WorkerPort {
  const port: WorkerPort = {
    onmessage: null,
    onerror: null,
    postMessage(job: MarkdownJob) {
      queueMicrotask(() =>
        runJob(job, (r) => queueMicrotask(() => port.onmessage?.(new MessageEvent('message', { data: r })))),
      );
    },
    terminate() {
      port.onmessage = null;
    },
  };
  queueMicrotask(() => port.onmessage?.(new MessageEvent('message', { data: { ready: true } })));
  return port;
}
