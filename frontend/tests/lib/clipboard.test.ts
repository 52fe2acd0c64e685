import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyText } from '../../src/lib/clipboard';

function clipboard(writeText: (() => Promise<void>) | undefined) {
  Object.defineProperty(navigator, 'clipboard', { value: writeText ? { writeText } : undefined, configurable: true });
}

afterEach(() => {
  clipboard(undefined);
  delete (document as { execCommand?: unknown }).execCommand;
});

describe('copyText', () => {
  type Case = [string, (() => Promise<void>) | undefined, boolean, 'resolves' | 'rejects', boolean];
  it.each<Case>([
    ['the async clipboard', () => Promise.resolve(), false, 'resolves', false],
    [
      'the selection copy when the async clipboard is refused',
      () => Promise.reject(new Error('denied')),
      true,
      'resolves',
      true,
    ],
    ['the selection copy when there is no async clipboard', undefined, true, 'resolves', true],
    ['neither', () => Promise.reject(new Error('denied')), false, 'rejects', true],
  ])('copies through %s', async (_, writeText, selectionWorks, outcome, selectionTried) => {
    clipboard(writeText);
    const exec = vi.fn((): boolean => selectionWorks);
    document.execCommand = exec;
    const copy = copyText('npm install -g x');
    if (outcome === 'resolves') await expect(copy).resolves.toBeUndefined();
    else await expect(copy).rejects.toThrow('浏览器拒绝访问剪贴板');
    expect(exec.mock.calls.length > 0).toBe(selectionTried);
    // The helper's text area never stays on the page.
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('rejects when the selection copy throws', async () => {
    document.execCommand = () => {
      throw new Error('not supported');
    };
    await expect(copyText('x')).rejects.toThrow('浏览器拒绝访问剪贴板');
    expect(document.querySelector('textarea')).toBeNull();
  });
});
