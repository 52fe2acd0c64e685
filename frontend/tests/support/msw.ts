import type { RequestHandler } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { flush } from './host';

/**
 * An HTTP stand-in for the file's tests: any request it was not told about
 * fails the test, and handlers a test adds are dropped after it.
 */
export function setupMsw(...handlers: RequestHandler[]) {
  const server = setupServer(...handlers);
  beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
  afterEach(() => server.resetHandlers());
  afterAll(() => server.close());
  return server;
}

// msw answers on real timers while the tests run on fake ones; taken before they are installed.
const realSetTimeout = globalThis.setTimeout;

/** Lets msw's answers and the promise chains behind them settle. */
export async function settle() {
  for (let i = 0; i < 5; i++) {
    await flush();
    await new Promise((r) => realSetTimeout(r, 1));
  }
}
