import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { lazyComponent } from '../../src/lib/lazy';
import { flush } from '../support/host';

function Counter({ label }: { label: string }) {
  const [n, setN] = useState(0);
  return (
    <button type="button" onClick={() => setN(n + 1)}>
      {label} {n}
    </button>
  );
}

/** A module fetch that the test settles by hand. */
function manualLoad() {
  const pending: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  const load = () =>
    new Promise<typeof Counter>((res, rej) => pending.push({ resolve: () => res(Counter), reject: rej }));
  return { load, pending };
}

function Parent({ C }: { C: (p: { label: string }) => React.ReactNode }) {
  const [outer, setOuter] = useState(0);
  return (
    <div>
      <button type="button" onClick={() => setOuter(outer + 1)}>
        outer {outer}
      </button>
      <C label="inner" />
    </div>
  );
}

describe('lazy components', () => {
  it('show the fallback until the module arrives, then keep their state across a parent re-render', async () => {
    const l = manualLoad();
    const C = lazyComponent(l.load, ({ label }) => <span>waiting for {label}</span>);
    render(<Parent C={C} />);
    expect(screen.getByText('waiting for inner')).toBeInTheDocument();
    expect(l.pending).toHaveLength(1);
    l.pending[0]!.resolve();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'inner 0' }));
    fireEvent.click(screen.getByRole('button', { name: 'outer 0' }));
    expect(screen.getByRole('button', { name: 'inner 1' })).toBeInTheDocument();
    // A later instance renders at once, with no second fetch.
    render(<C label="again" />);
    expect(screen.getByRole('button', { name: 'again 0' })).toBeInTheDocument();
    expect(l.pending).toHaveLength(1);
  });

  it('fetch again after a failed fetch', async () => {
    const l = manualLoad();
    const C = lazyComponent(l.load);
    await expect(
      Promise.all([C.preload(), Promise.resolve().then(() => l.pending[0]!.reject('offline'))]),
    ).rejects.toBe('offline');
    const again = C.preload();
    expect(l.pending).toHaveLength(2);
    l.pending[1]!.resolve();
    await again;
    render(<C label="late" />);
    expect(screen.getByRole('button', { name: 'late 0' })).toBeInTheDocument();
  });
});
