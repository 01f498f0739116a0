// The alert queue: one alert on screen at a time, the rest waiting in order.
// Time is passed in, so the studio drives it with its own timer and the tests
// with a made-up clock.

export interface Queued {
  uid: string;
  /** How long it stays on screen, in ms. */
  duration: number;
  /** What it is worth when the queue is full: the cheapest waiting alert goes first. */
  weight: number;
  /** Goes before everything waiting that is not urgent. */
  urgent: boolean;
  /** Alerts with the same key may be merged into one (gift streaks). */
  mergeKey?: string;
  createdAt: number;
}

export interface Playing<T> {
  alert: T;
  startedAt: number;
  endsAt: number;
}

/** Pause between two alerts: the leaving one finishes its exit first. */
export const GAP_MS = 450;

export class AlertQueue<T extends Queued> {
  waiting: T[] = [];
  current: Playing<T> | null = null;
  paused = false;
  /** When the last alert left; the next may start GAP_MS later. */
  private freeAt = 0;

  constructor(public maxWaiting: number) {}

  /**
   * Adds an alert. When the queue is full the alert worth least (the new one
   * included) is dropped; the dropped one is returned.
   */
  push(alert: T): T | null {
    if (alert.urgent) {
      const at = this.waiting.findIndex((w) => !w.urgent);
      if (at < 0) this.waiting.push(alert);
      else this.waiting.splice(at, 0, alert);
    } else {
      this.waiting.push(alert);
    }
    if (this.waiting.length <= this.maxWaiting) return null;
    // The cheapest; of equals the newest, so the first ones keep their place.
    let drop = 0;
    for (let i = 1; i < this.waiting.length; i++) {
      const w = this.waiting[i]!;
      const d = this.waiting[drop]!;
      if (w.weight < d.weight || (w.weight === d.weight && w.createdAt >= d.createdAt)) drop = i;
    }
    return this.waiting.splice(drop, 1)[0] ?? null;
  }

  /**
   * Finds the playing or waiting alert with this merge key created at or after
   * `since`, lets `merge` change it and returns it; null when there is none.
   */
  merge(key: string, since: number, merge: (alert: T) => void): T | null {
    const hit =
      this.current && this.current.alert.mergeKey === key && this.current.alert.createdAt >= since
        ? this.current.alert
        : this.waiting.find((w) => w.mergeKey === key && w.createdAt >= since);
    if (!hit) return null;
    merge(hit);
    return hit;
  }

  /** Ends what has run its time and starts the next one; true when something changed. */
  tick(now: number): boolean {
    let changed = false;
    if (this.current && now >= this.current.endsAt) {
      this.current = null;
      this.freeAt = now + GAP_MS;
      changed = true;
    }
    if (!this.current && !this.paused && this.waiting.length > 0 && now >= this.freeAt) {
      const alert = this.waiting.shift()!;
      this.current = { alert, startedAt: now, endsAt: now + alert.duration };
      changed = true;
    }
    return changed;
  }

  /** When tick has something to do next, or null. */
  nextDeadline(): number | null {
    if (this.current) return this.current.endsAt;
    if (!this.paused && this.waiting.length > 0) return this.freeAt;
    return null;
  }

  /** Ends the alert on screen now; the next follows after the gap. */
  skip(now: number): boolean {
    if (!this.current) return false;
    this.current.endsAt = now;
    this.tick(now);
    return true;
  }

  /** Ends the alert on screen and forgets everything waiting. */
  stop(now: number): void {
    this.waiting = [];
    if (this.current) this.skip(now);
  }

  left(now: number): number {
    return this.current ? Math.max(0, this.current.endsAt - now) : 0;
  }
}
