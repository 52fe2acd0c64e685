import { createElement, lazy, Suspense, useState, type ComponentType, type ReactNode } from 'react';

export interface LazyComponent<P> {
  (props: P): ReactNode;
  /** Fetches the module now; resolves once the component can render at once. */
  preload(): Promise<void>;
}

const preloads: (() => Promise<void>)[] = [];

/**
 * A component whose module is fetched on first use. Once fetched it renders at
 * once, without a fallback frame; an instance keeps the form it started with,
 * so a parent's re-render never remounts it (and never drops its state).
 */
export function lazyComponent<P extends object>(
  load: () => Promise<ComponentType<P>>,
  fallback: ReactNode | ((props: P) => ReactNode) = null,
): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<void> | null = null;
  const preload = () =>
    (pending ??= load().then(
      (c) => {
        loaded = c;
      },
      (e) => {
        // A failed fetch may succeed on the next use.
        pending = null;
        throw e;
      },
    ));
  const Deferred = lazy(async () => {
    await preload();
    return { default: loaded! };
  });
  function Component(props: P) {
    const [ready] = useState(() => loaded);
    if (ready) return createElement(ready, props);
    const shown = typeof fallback === 'function' ? fallback(props) : fallback;
    return createElement(Suspense, { fallback: shown }, createElement(Deferred as ComponentType<P>, props));
  }
  Component.preload = preload;
  preloads.push(preload);
  return Component;
}

/** Fetches every lazy component declared so far (tests render them at once with it). */
export function preloadAll(): Promise<void> {
  return Promise.all(preloads.map((p) => p())).then(() => undefined);
}
