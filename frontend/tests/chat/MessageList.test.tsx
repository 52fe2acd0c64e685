import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DisplayMessage } from '../../src/chat/messages';

const msg = (id: string, content: string): DisplayMessage => ({ id, role: 'assistant', content, timestamp: 0 });

describe('a message that fails to render', () => {
  it('shows its text while the others keep their markdown, also as it grows', async () => {
    // A renderer that fails on one text stands for whatever a parser may throw
    // on; the setup has loaded the real one, so the list is loaded afresh.
    vi.doMock('react-markdown', async (real) => {
      const mod = await real<typeof import('react-markdown')>();
      const Real = mod.default;
      return {
        ...mod,
        default: (props: Parameters<typeof Real>[0]) => {
          if (String(props.children).includes('explode')) throw new RangeError('Maximum call stack size exceeded');
          return <Real {...props} />;
        },
      };
    });
    vi.resetModules();
    const { MessageList } = await import('../../src/chat/MessageList');
    await (await import('../../src/lib/lazy')).preloadAll();

    const list = (bad: string) => [msg('a', '**前**'), msg('b', bad), msg('c', '**后**')];
    const r = render(<MessageList messages={list('*will* explode')} toast={() => {}} onReEdit={() => {}} />);
    const texts = () => screen.getAllByTestId('chat-msg').map((e) => e.querySelector('.chat-bubble')!.textContent);
    expect(texts()).toEqual(['前', '*will* explode', '后']);
    expect(screen.getByText('前').tagName).toBe('STRONG');
    expect(screen.getByText('后').tagName).toBe('STRONG');
    // A streamed answer gets new text on every token; it stays plain.
    r.rerender(<MessageList messages={list('*will* explode more')} toast={() => {}} onReEdit={() => {}} />);
    expect(texts()).toEqual(['前', '*will* explode more', '后']);
    vi.doUnmock('react-markdown');
  });
});
