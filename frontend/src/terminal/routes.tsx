import { Suspense, lazy } from 'react';

// The emulator is more than half of the page's script; it is fetched the first
// time a terminal is opened, not at every start.
const TerminalView = lazy(() => import('./TerminalView').then((m) => ({ default: m.TerminalView })));
const TerminalManagerView = lazy(() =>
  import('./TerminalManagerView').then((m) => ({ default: m.TerminalManagerView })),
);

const Loading = () => <section className="view" aria-busy="true" />;

export function TerminalRoute() {
  return (
    <Suspense fallback={<Loading />}>
      <TerminalView />
    </Suspense>
  );
}

export function TerminalManagerRoute() {
  return (
    <Suspense fallback={<Loading />}>
      <TerminalManagerView />
    </Suspense>
  );
}
