import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DisplayMessage } from '../../src/chat/messages';
import { inProcessWorker } from '../support/markdownWorker';

const msg = (id: string, content: string): DisplayMessage => ({ id, role: 'assistant', content, timestamp: 0 });

describe('a message that fails to render', () => {
  it('shows its text while the others keep their markdown, also as it grows', async () => {
    // A renderer that fails on one text stands for whatever a parser may throw
    // on; the setup has loaded the real one, so the list is loaded afresh.
    vi.doMock('hast-util-to-jsx-runtime', async (real) => {
      const mod = await real<typeof import('hast-util-to-jsx-runtime')>();
      return {
        ...mod,
        toJsxRuntime: (...args: Parameters<typeof mod.toJsxRuntime>) => {
          if (JSON.stringify(args[0]).includes('explode')) throw new RangeError('Maximum call stack size exceeded');
          return mod.toJsxRuntime(...args);
        },
      };
    });
    vi.resetModules();
    const { MessageList } = await import('../../src/chat/MessageList');
    (await import('../../src/chat/markdownPool')).setWorkerFactory(inProcessWorker);
    await (await import('../../src/lib/lazy')).preloadAll();

    const list = (bad: string) => [msg('a', '**前**'), msg('b', bad), msg('c', '**后**')];
    const r = render(<MessageList messages={list('*will* explode')} toast={() => {}} onReEdit={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const texts = () => screen.getAllByTestId('chat-msg').map((e) => e.querySelector('.chat-bubble')!.textContent);
    expect(texts()).toEqual(['前', '*will* explode', '后']);
    expect(screen.getByText('前').tagName).toBe('STRONG');
    expect(screen.getByText('后').tagName).toBe('STRONG');
    // A streamed answer gets new text on every token; it stays plain.
    r.rerender(<MessageList messages={list('*will* explode more')} toast={() => {}} onReEdit={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(texts()).toEqual(['前', '*will* explode more', '后']);
    vi.doUnmock('hast-util-to-jsx-runtime');
  });
});
