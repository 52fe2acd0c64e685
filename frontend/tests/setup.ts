import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { preloadAll } from '../src/lib/lazy';
import { setWorkerFactory } from '../src/chat/markdownPool';
import { inProcessWorker } from './support/markdownWorker';
// Declares the lazy views, dialogs and renderers, which are then fetched ahead
// so that a test sees them at once, as a user does after their first use.
import '../src/App';
import '../src/layout/views';
import '../src/layout/dialogs';
import '../src/chat/MessageList';
import '../src/chat/usage';

await preloadAll();
setWorkerFactory(inProcessWorker);

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  window.history.replaceState(null, '', '/');
  delete window.__IS_SKILL_OVERLAY__;
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  window.alert = vi.fn();
  window.confirm = vi.fn(() => true);
  window.prompt = vi.fn(() => null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TARNWICK__;
});
