import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { shell } from '../bridge';

/** What the views need of a terminal emulator; tests put a recorder in its place. */
export interface TermHandle {
  write(text: string): void;
  writeln(text: string): void;
  onData(cb: (data: string) => void): void;
  focus(): void;
  dispose(): void;
}

const THEME = {
  background: '#0a0a0f',
  foreground: '#e8e8f2',
  cursor: '#7c5cff',
  selectionBackground: 'rgba(124, 92, 255, 0.35)',
  black: '#1b1b28',
  brightBlack: '#7d7d96',
};

export function openTerminal(el: HTMLElement): TermHandle {
  const term = new Terminal({
    cursorBlink: true,
    fontSize: 14,
    // At a line height of 1 the renderer's rows are exactly the font's height
    // and clip what hangs lowest ("_" vanished); the extra room keeps every
    // ASCII glyph whole.
    lineHeight: 1.2,
    scrollback: 10000,
    fontFamily: "'DejaVu Sans Mono', 'Noto Sans Mono CJK SC', monospace",
    theme: THEME,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  // Links go to the system browser, and only http(s) ones (shell.open refuses the rest).
  term.loadAddon(new WebLinksAddon((_e, uri) => void shell.open(uri).catch(() => undefined)));
  term.open(el);
  const refit = () => {
    // A hidden or zero-sized box has no geometry to fit to.
    if (el.clientWidth === 0 || el.clientHeight === 0) return;
    try {
      fit.fit();
    } catch {
      /* the element went away between the check and the fit */
    }
  };
  refit();
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(refit);
  observer?.observe(el);
  const subs: { dispose(): void }[] = [];
  return {
    write: (t) => term.write(t),
    writeln: (t) => term.writeln(t),
    onData: (cb) => {
      subs.push(term.onData(cb));
    },
    focus: () => term.focus(),
    dispose: () => {
      observer?.disconnect();
      subs.forEach((s) => s.dispose());
      term.dispose();
      el.replaceChildren();
    },
  };
}
