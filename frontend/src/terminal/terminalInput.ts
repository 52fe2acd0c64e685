import { errorText } from '../bridge';

// Held input past this much is dropped: the session has taken none of it for
// a long while, and the backend refuses a backlog of that size anyway.
export const MAX_HELD_INPUT = 1 << 20;

/**
 * What one view sends to its session. Much of it is the emulator's own: it
 * answers every query a program prints (a cursor-position report for each
 * ESC[6n), thousands in one chunk of output. So one write is on its way at a
 * time, and everything that comes meanwhile, or in the same turn of the event
 * loop, goes out together in the next one.
 */
export class TerminalInput {
  private held = '';
  private sending = false;
  private toldFull = false;

  /** `send` answers null when there is no session to write to; the input is then dropped. */
  constructor(
    private readonly send: (data: string) => Promise<unknown> | null,
    private readonly failed: (why: string) => void,
  ) {}

  push(data: string): void {
    if (!data) return;
    if (this.held.length + data.length > MAX_HELD_INPUT) {
      if (!this.toldFull) this.failed('input dropped: the terminal has not taken what was sent before');
      this.toldFull = true;
      return;
    }
    this.held += data;
    if (this.sending) return;
    this.sending = true;
    queueMicrotask(() => void this.pump());
  }

  private async pump(): Promise<void> {
    while (this.held) {
      const data = this.held;
      this.held = '';
      this.toldFull = false;
      try {
        await this.send(data);
      } catch (e) {
        this.failed(errorText(e));
      }
    }
    this.sending = false;
  }
}
