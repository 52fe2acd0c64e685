import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { budget, setBudget } from '../../src/chat/budget';
import type { MarkdownJob } from '../../src/chat/markdownJob';
import { setWorkerFactory } from '../../src/chat/markdownPool';
import { MessageList } from '../../src/chat/MessageList';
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

describe('a session of many answers', () => {
  const session = (n: number, body = (i: number) => `第 ${i} 个：**粗体**`) =>
    Array.from({ length: n }, (_, i) => msg(`m${i}`, body(i)));
  const strong = (el: Element) => el.querySelector('.chat-bubble strong') !== null;

  afterEach(() => {
    setWorkerFactory(inProcessWorker);
    setBudget();
  });

  it('is parsed in one job, the last answer first, and drawn in a few commits', async () => {
    setBudget({ session: { mounted: 1000, aheadPx: 1e7 } });
    const jobs: MarkdownJob[] = [];
    setWorkerFactory(() => {
      const port = inProcessWorker();
      const post = port.postMessage.bind(port);
      port.postMessage = (job) => {
        jobs.push(job);
        post(job);
      };
      return port;
    });
    let commits = 0;
    const messages = session(60);
    render(
      <Profiler id="list" onRender={() => (commits += 1)}>
        <MessageList messages={messages} toast={() => {}} onReEdit={() => {}} />
      </Profiler>,
    );
    const before = commits;
    await act(() => vi.advanceTimersByTimeAsync(0));
    const items = screen.getAllByTestId('chat-msg');
    expect(items).toHaveLength(60);
    expect(items.every(strong)).toBe(true);
    expect(jobs).toHaveLength(1);
    expect(jobs[0].parts.map((p) => p.blocks.join(''))).toEqual(messages.map((m) => m.content).reverse());
    expect(commits - before).toBeLessThanOrEqual(3);
  });

  it('draws only the answers near the view, scrolls to its end, and draws the others when scrolled to', async () => {
    setBudget({ session: { mounted: 6, aheadPx: 0 } });
    const onReEdit = vi.fn();
    const r = render(<MessageList messages={session(200)} toast={() => {}} onReEdit={onReEdit} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const list = screen.getByTestId('chat-messages');
    const ids = () => screen.getAllByTestId('chat-msg').map((e) => e.getAttribute('data-mid'));
    expect(ids()).toEqual(['m194', 'm195', 'm196', 'm197', 'm198', 'm199']);
    expect(screen.getAllByTestId('chat-msg').every(strong)).toBe(true);
    expect(list.querySelectorAll('*').length).toBeLessThan(100);
    // The end is in view.
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: 20000 });
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 400 });
    r.rerender(
      <MessageList messages={[...session(200), msg('m200', '**新**')]} toast={() => {}} onReEdit={onReEdit} />,
    );
    // A new message glides to the end, a frame at a time.
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(list.scrollTop).toBe(20000 - 400);
    fireEvent.scroll(list);
    expect(ids().at(-1)).toBe('m200');
    // At the top, the first answers are drawn, and their own buttons act on them.
    list.scrollTop = 0;
    fireEvent.scroll(list);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(ids()[0]).toBe('m0');
    expect(ids().length).toBeLessThanOrEqual(6);
    expect(screen.getAllByTestId('chat-msg').every(strong)).toBe(true);
    fireEvent.click(within(screen.getAllByTestId('chat-msg')[0]).getByText('重新编辑'));
    expect(onReEdit).toHaveBeenCalledWith('第 0 个：**粗体**');
  });

  it('draws the answers nearest the view within one budget of nodes and holds the rest until scrolled to', async () => {
    setBudget({ session: { mounted: 1000, aheadPx: 1e7, nodes: 150 } });
    // An empty link is one element per four characters, in almost no height:
    // each answer is 42 nodes, and the window draws 150 and one answer more.
    const r = render(
      <MessageList messages={session(6, () => '[]()'.repeat(40))} toast={() => {}} onReEdit={() => {}} />,
    );
    await act(() => vi.advanceTimersByTimeAsync(200));
    const links = () => document.querySelectorAll('.chat-bubble a').length;
    const drawn = () =>
      screen.getAllByTestId('chat-msg').flatMap((e) => (e.querySelector('a') ? [e.getAttribute('data-mid')] : []));
    const held = () => Array.from(document.querySelectorAll('[data-held]')).map((e) => e.getAttribute('data-held'));
    expect(drawn()).toEqual(['m2', 'm3', 'm4', 'm5']);
    expect(links()).toBeLessThanOrEqual(150 + 42);
    expect(held()).toEqual(['m0', 'm1']);
    // A held answer keeps its place's height, so the list scrolls as a whole.
    const spacer = document.querySelector('[data-held="m0"]') as HTMLElement;
    expect(parseFloat(spacer.style.height)).toBeGreaterThan(0);
    // Scrolled to the top, the first are drawn and the last held.
    const list = screen.getByTestId('chat-messages');
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: 20000 });
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 400 });
    list.scrollTop = 19600;
    fireEvent.scroll(list);
    fireEvent.wheel(list, { deltaY: -300 });
    list.scrollTop = 0;
    fireEvent.scroll(list);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(drawn()).toEqual(['m0', 'm1', 'm2', 'm3']);
    expect(links()).toBeLessThanOrEqual(150 + 42);
    expect(held()).toEqual(['m4', 'm5']);
    r.unmount();
  });

  it('stays marked as being drawn until its answers are drawn, their images decoded and the list still', async () => {
    const loaded = new WeakSet<HTMLImageElement>();
    vi.spyOn(HTMLImageElement.prototype, 'complete', 'get').mockImplementation(function (this: HTMLImageElement) {
      return loaded.has(this);
    });
    let decoded = () => {};
    const decode = new Promise<void>((r) => (decoded = r));
    Object.defineProperty(HTMLImageElement.prototype, 'decode', { configurable: true, value: () => decode });
    let hold = true;
    const held: (() => void)[] = [];
    setWorkerFactory(() => {
      const port = inProcessWorker();
      const post = port.postMessage.bind(port);
      port.postMessage = (job) => (hold ? held.push(() => post(job)) : post(job));
      return port;
    });
    // A 1×1 PNG's signature and header: enough for the page to draw it.
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAAAAAA';
    render(
      <MessageList
        sessionId="s1"
        messages={[msg('a', '**一**'), msg('b', `看图\n\n![图](${png})`)]}
        toast={() => {}}
        onReEdit={() => {}}
      />,
    );
    const mark = () => window.localStorage.getItem('tarnwick-drawing-session');
    await act(() => vi.advanceTimersByTimeAsync(200));
    // Still parsing.
    expect(mark()).toBe('s1');
    hold = false;
    held.forEach((f) => f());
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByText('一').tagName).toBe('STRONG');
    // Drawn, but its image has not loaded.
    expect(mark()).toBe('s1');
    const img = document.querySelector('.chat-bubble img') as HTMLImageElement;
    loaded.add(img);
    fireEvent.error(img);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    // A data URL is complete long before it is decoded.
    expect(mark()).toBe('s1');
    decoded();
    // The view moving keeps it marked: what it brings in is still to draw.
    const list = screen.getByTestId('chat-messages');
    for (let k = 0; k < 5; k++) {
      fireEvent.scroll(list);
      await act(() => vi.advanceTimersByTimeAsync(budget().list.stillMs / 2));
      expect(mark()).toBe('s1');
    }
    await act(() => vi.advanceTimersByTimeAsync(budget().list.stillMs + 100));
    expect(mark()).toBeNull();
    delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  });

  it('clears the mark when the page goes on purpose', async () => {
    setWorkerFactory(() => {
      const port = inProcessWorker();
      port.postMessage = () => undefined; // the parse never comes back
      return port;
    });
    render(<MessageList sessionId="s2" messages={[msg('a', '**一**')]} toast={() => {}} onReEdit={() => {}} />);
    const mark = () => window.localStorage.getItem('tarnwick-drawing-session');
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(mark()).toBe('s2');
    window.dispatchEvent(new Event('pagehide'));
    expect(mark()).toBeNull();
  });
});

describe('the end of the list', () => {
  it('stays followed through scroll events read after an answer grew, and is let go only by a scroll up of the user', async () => {
    const list0 = [msg('a', '一'), msg('b', '二')];
    const r = render(<MessageList sessionId="s" messages={list0} toast={() => {}} onReEdit={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const el = screen.getByTestId('chat-messages');
    let height = 2000;
    Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => height });
    Object.defineProperty(el, 'clientHeight', { configurable: true, value: 400 });
    const grow = async (by: number, messages: DisplayMessage[]) => {
      height += by;
      r.rerender(<MessageList sessionId="s" messages={messages} toast={() => {}} onReEdit={() => {}} />);
      await act(() => vi.advanceTimersByTimeAsync(1000));
    };
    const atEnd = () => el.scrollTop >= height - 400 - 8;
    const list1 = [...list0, msg('c', '三')];
    await grow(0, list1);
    expect(atEnd()).toBe(true);
    fireEvent.scroll(el);
    // The answer grew before the list's own scroll event was read.
    height += 500;
    fireEvent.scroll(el);
    const list2 = [...list1, msg('d', '四')];
    await grow(0, list2);
    expect(atEnd()).toBe(true);
    fireEvent.scroll(el);
    // The user's wheel takes it up: the end is let go.
    fireEvent.wheel(el, { deltaY: -300 });
    el.scrollTop = 1800;
    fireEvent.scroll(el);
    await grow(700, [...list2, msg('e', '五')]);
    expect(el.scrollTop).toBe(1800);
    // Back at the end, it is followed again.
    el.scrollTop = height - 400;
    fireEvent.scroll(el);
    await grow(300, [...list2, msg('e', '五'), msg('f', '六')]);
    expect(atEnd()).toBe(true);
  });
});
