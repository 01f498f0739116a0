// Overlay state goes out through `publish`, and each overlay's stream holds at
// most 20 frames. However busy the room, the studio sends the whole state at
// most once per interval, only when it changed, and never with two sends in
// flight; the value is built at send time, so a flood costs one build per send.

export interface Timers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const PUBLISH_INTERVAL_MS = 200;
const RETRY_MS = 2000;

export class CoalescingPublisher {
  private dirty = false;
  private inFlight = false;
  private timer: unknown = null;
  private lastSentAt = -Infinity;
  private lastText = "";
  /** Sends made, for the studio's own display. */
  sent = 0;

  constructor(
    private build: () => unknown,
    private send: (value: unknown) => Promise<void>,
    private timers: Timers,
    private intervalMs = PUBLISH_INTERVAL_MS,
  ) {}

  /** Something in the state changed. */
  changed(): void {
    this.dirty = true;
    this.schedule();
  }

  /** Sends again even when nothing changed (a new overlay, a restarted program). */
  resend(): void {
    this.lastText = "";
    this.changed();
  }

  private schedule(): void {
    if (this.inFlight || this.timer !== null || !this.dirty) return;
    const wait = Math.max(0, this.lastSentAt + this.intervalMs - this.timers.now());
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, wait);
  }

  private async flush(): Promise<void> {
    if (!this.dirty || this.inFlight) return;
    this.dirty = false;
    const value = this.build();
    const text = JSON.stringify(value);
    if (text === this.lastText) return;
    this.inFlight = true;
    this.lastSentAt = this.timers.now();
    this.lastText = text;
    this.sent += 1;
    try {
      await this.send(value);
    } catch {
      // The program is away (restarting, or the window is closing): try again a little later.
      this.lastText = "";
      this.dirty = true;
      this.lastSentAt = this.timers.now() + RETRY_MS - this.intervalMs;
    } finally {
      this.inFlight = false;
      this.schedule();
    }
  }
}
