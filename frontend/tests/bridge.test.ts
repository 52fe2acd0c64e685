import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { invoke, isOverlay, listen, shell } from '../src/bridge';
import { mockHost } from './support/host';

const themeScript = readFileSync(resolve(process.cwd(), 'public/theme-init.js'), 'utf8');

describe('theme script before the bundle', () => {
  it.each([
    ['light', 'light'],
    ['system', 'system'],
    [null, 'dark'],
  ])('stored %s -> data-theme %s', (stored, want) => {
    if (stored) window.localStorage.setItem('tarnwick-theme', stored);
    new Function(themeScript)();
    expect(document.documentElement.getAttribute('data-theme')).toBe(want);
  });

  it('falls back to dark when storage throws', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    new Function(themeScript)();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    spy.mockRestore();
  });

  it('is a classic script referenced by the page, not inline code', () => {
    const html = readFileSync(resolve(process.cwd(), 'index.html'), 'utf8');
    const classic = html.search(/<script src="\.\/theme-init\.js"( vite-ignore)?><\/script>/);
    expect(classic).toBeGreaterThan(0);
    expect(classic).toBeLessThan(html.indexOf('<script type="module"'));
    expect(html).not.toMatch(/<script>[^<]/);
  });
});

describe('bridge', () => {
  it('passes commands and payloads through and rejects with the error text', async () => {
    const m = mockHost({ echo: (a) => a, fail: () => Promise.reject('数据库错误') });
    await expect(invoke('echo', { toolId: 'x' })).resolves.toEqual({ toolId: 'x' });
    await expect(invoke('fail')).rejects.toBe('数据库错误');
    const got: unknown[] = [];
    const off = await listen('e', (p) => got.push(p));
    m.emit('e', { a: 1 });
    off();
    m.emit('e', { a: 2 });
    expect(got).toEqual([{ a: 1 }]);
  });

  it.each(['file:///etc/passwd', 'javascript:alert(1)', 'tarnwick://install?slug=x', 'not a url', ''])(
    'refuses to open %s',
    async (url) => {
      const m = mockHost();
      await expect(shell.open(url)).rejects.toThrow();
      expect(m.host.shell.open).not.toHaveBeenCalled();
    },
  );

  it('opens http and https links through the host', async () => {
    const m = mockHost();
    await shell.open('https://example.com/a');
    await shell.open('http://127.0.0.1:8080/');
    expect(m.host.shell.open).toHaveBeenCalledTimes(2);
  });

  it('recognises the overlay window by its flag or its query', () => {
    expect(isOverlay()).toBe(false);
    window.history.replaceState(null, '', '/index.html?window=skill-overlay');
    expect(isOverlay()).toBe(true);
    window.history.replaceState(null, '', '/index.html?window=main');
    expect(isOverlay()).toBe(false);
    window.__IS_SKILL_OVERLAY__ = true;
    expect(isOverlay()).toBe(true);
  });
});
