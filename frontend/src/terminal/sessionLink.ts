import { listen, type Unlisten } from '../bridge';

interface OutputEvent {
  session_id: string;
  data: string;
}

interface ExitEvent {
  session_id: string;
}

export interface SessionSink {
  output(data: string): void;
  exit(): void;
}

type Early = { kind: 'output'; id: string; data: string } | { kind: 'exit'; id: string };

// The shell's first prompt can arrive before create_terminal_session answers,
// so events that come while the id is still unknown are held, within reason.
const EARLY_LIMIT = 2000;

/**
 * One view's subscription to one terminal session. The listeners are in place
 * before the session is started, and only that session's events get through.
 */
export class SessionLink {
  private id: string | null = null;
  private early: Early[] = [];
  private offs: Unlisten[] = [];
  private dead = false;

  constructor(private readonly sink: SessionSink) {}

  async open(): Promise<void> {
    const offOut = await listen<OutputEvent>('terminal_output', (p) => {
      if (p && typeof p.data === 'string') this.take({ kind: 'output', id: p.session_id, data: p.data });
    });
    this.keep(offOut);
    const offExit = await listen<ExitEvent>('terminal_exit', (p) => {
      if (p) this.take({ kind: 'exit', id: p.session_id });
    });
    this.keep(offExit);
  }

  /** From now on only this session's events reach the sink; held ones first. */
  bind(id: string): void {
    if (this.dead) return;
    this.id = id;
    const held = this.early;
    this.early = [];
    for (const e of held) if (e.id === id) this.deliver(e);
  }

  dispose(): void {
    this.dead = true;
    this.early = [];
    const offs = this.offs;
    this.offs = [];
    offs.forEach((off) => off());
  }

  private keep(off: Unlisten): void {
    if (this.dead) off();
    else this.offs.push(off);
  }

  private take(e: Early): void {
    if (this.dead) return;
    if (this.id === null) {
      if (this.early.length < EARLY_LIMIT) this.early.push(e);
      return;
    }
    if (e.id === this.id) this.deliver(e);
  }

  private deliver(e: Early): void {
    if (e.kind === 'output') this.sink.output(e.data);
    else this.sink.exit();
  }
}
