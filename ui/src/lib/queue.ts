// The alert queue: one alert on screen at a time, the rest waiting, best first.
// Time is passed in, so the studio drives it with its own timer and the tests
// with a made-up clock.
//
// What it promises a streamer in a busy room:
// - an alert starts within a few seconds of its event, or not at all: each one
//   has an age limit, and what was not started by then is dropped;
// - while others wait, the alert on screen steps aside after its shorter
//   "busy" time, so the queue keeps moving;
// - the same viewer's same gift (or likes) while the alert waits or shows is
//   folded into it and counts up, instead of queueing again;
// - waiting alerts go by value: tests first, then of the fresh ones (a few
//   seconds old) moments of the show and big gifts as they came, then the
//   richer; the
//   stale ones only in a gap; when the queue is full the cheapest goes, and
//   of equals the oldest, never the newest;
// - a test starts at once, ahead of everything, even when paused.

export interface Queued {
  uid: string;
  /** How long it stays on screen when nothing waits, in ms. */
  duration: number;
  /** What it is worth: richer alerts play first and are dropped last. */
  weight: number;
  /** Goes before everything waiting that is not urgent (moments of the show, big gifts). */
  urgent: boolean;
  /** A rehearsal: plays at once and is never dropped. */
  test: boolean;
  /** Alerts with the same key are folded into one (gift streaks, like piles). */
  mergeKey?: string;
  /** When its (first) event came. */
  createdAt: number;
  /** When its last folded event came. */
  lastAt: number;
  /** Not started by then, it is dropped; Infinity for never. */
  expiresAt: number;
}

export interface Playing<T> {
  alert: T;
  startedAt: number;
  endsAt: number;
  /** A fold keeps it on screen until then, so the count is seen going up. */
  heldUntil: number;
}

export type DropReason = "expired" | "full" | "cancelled" | "stopped";

export interface QueueStats {
  shown: number;
  folded: number;
  expired: number;
  full: number;
  cancelled: number;
  stopped: number;
  /** Event to start of the last alert shown, in ms. */
  lastLag: number | null;
}

/** Pause between two alerts: the leaving one finishes its exit first. */
export const GAP_MS = 450;
/** While others wait, an alert stays at least this long (or half its time when that is longer). */
export const BUSY_MIN_MS = 2500;
/** A fold shows the new count for at least this long. */
export const FOLD_HOLD_MS = 1500;

/** An alert this young goes before older ones, whatever they are worth. */
export const FRESH_MS = 3000;

/**
 * Tests first; then the fresh alerts before the stale ones; within each,
 * urgent ones (moments of the show, big gifts) first, in the order they
 * happened, then the others by value. In a room
 * busier than the screen, what just happened plays, and what is getting old
 * waits for a gap or its age limit.
 */
function order(now: number): (a: Queued, b: Queued) => number {
  return (a, b) => {
    if (a.test !== b.test) return a.test ? -1 : 1;
    const fa = now - a.lastAt < FRESH_MS;
    const fb = now - b.lastAt < FRESH_MS;
    if (fa !== fb) return fa ? -1 : 1;
    if (a.urgent !== b.urgent) return a.urgent ? -1 : 1;
    // Urgent ones in the order they happened (a big gift, then the goal it reached); the rest by value.
    if (a.urgent) return a.createdAt - b.createdAt;
    if (a.weight !== b.weight) return b.weight - a.weight;
    return a.createdAt - b.createdAt;
  };
}

export function emptyStats(): QueueStats {
  return { shown: 0, folded: 0, expired: 0, full: 0, cancelled: 0, stopped: 0, lastLag: null };
}

export class AlertQueue<T extends Queued> {
  waiting: T[] = [];
  current: Playing<T> | null = null;
  paused = false;
  stats: QueueStats = emptyStats();
  /** When the last alert left; the next may start GAP_MS later. */
  private freeAt = 0;

  constructor(public maxWaiting: number) {}

  /**
   * Adds an alert. When the queue is full the alert worth least (the new one
   * included; of equals the oldest) is dropped and returned.
   */
  push(alert: T, now: number): T | null {
    if (alert.test && this.current && !this.current.alert.test) {
      // A rehearsal does not wait: what is on screen makes way at once.
      this.current.endsAt = Math.min(this.current.endsAt, now);
      this.current.heldUntil = now;
    }
    this.waiting.push(alert);
    this.waiting.sort(order(now));
    if (this.waiting.length <= this.maxWaiting) return null;
    let drop = -1;
    for (let i = 0; i < this.waiting.length; i++) {
      const w = this.waiting[i]!;
      if (w.test) continue;
      const d = drop < 0 ? null : this.waiting[drop]!;
      if (!d || w.weight < d.weight || (w.weight === d.weight && w.createdAt < d.createdAt)) drop = i;
    }
    if (drop < 0) return null;
    this.stats.full++;
    return this.waiting.splice(drop, 1)[0] ?? null;
  }

  /**
   * Finds the playing or waiting alert with this merge key whose last event
   * came at or after `since`, lets `merge` change it and returns it; null when
   * there is none.
   */
  merge(key: string, since: number, now: number, merge: (alert: T) => void): T | null {
    const cur = this.current;
    if (cur && cur.alert.mergeKey === key && cur.alert.lastAt >= since && now < this.endOf(cur)) {
      merge(cur.alert);
      cur.alert.lastAt = now;
      // Stay up a moment to show the new count, within twice its own time.
      cur.endsAt = Math.min(Math.max(cur.endsAt, now + FOLD_HOLD_MS), cur.startedAt + 2 * cur.alert.duration);
      cur.heldUntil = Math.min(now + FOLD_HOLD_MS, cur.startedAt + cur.alert.duration);
      this.stats.folded++;
      return cur.alert;
    }
    const hit = this.waiting.find((w) => w.mergeKey === key && w.lastAt >= since);
    if (!hit) return null;
    merge(hit);
    hit.lastAt = now;
    this.waiting.sort(order(now));
    this.stats.folded++;
    return hit;
  }

  /** When the alert on screen ends: sooner while others wait. */
  endOf(p: Playing<T>): number {
    if (!this.waiting.length || p.alert.test) return p.endsAt;
    const busy = p.startedAt + Math.max(BUSY_MIN_MS, p.alert.duration / 2);
    return Math.min(p.endsAt, Math.max(busy, p.heldUntil));
  }

  /** Drops what is too old, ends what has run its time and starts the next; true when something changed. */
  tick(now: number): boolean {
    let changed = this.expire(now);
    if (this.current && now >= this.endOf(this.current)) {
      this.current = null;
      this.freeAt = now + GAP_MS;
      changed = true;
    }
    if (!this.current) this.waiting.sort(order(now));
    const next = this.waiting[0];
    if (!this.current && next && (!this.paused || next.test) && now >= this.freeAt) {
      this.waiting.shift();
      this.current = { alert: next, startedAt: now, endsAt: now + next.duration, heldUntil: 0 };
      this.stats.shown++;
      this.stats.lastLag = Math.max(0, now - next.createdAt);
      changed = true;
    }
    return changed;
  }

  private expire(now: number): boolean {
    const before = this.waiting.length;
    this.waiting = this.waiting.filter((w) => w.test || now < w.expiresAt);
    this.stats.expired += before - this.waiting.length;
    return before !== this.waiting.length;
  }

  /** When tick has something to do next, or null. */
  nextDeadline(): number | null {
    let at: number | null = null;
    const soonest = (t: number) => (at = at === null ? t : Math.min(at, t));
    for (const w of this.waiting) if (Number.isFinite(w.expiresAt)) soonest(w.expiresAt);
    if (this.current) soonest(this.endOf(this.current));
    else if (this.waiting.length && (!this.paused || this.waiting[0]!.test)) soonest(this.freeAt);
    return at;
  }

  /** Drops the waiting alerts (and the one on screen) that no longer make sense. */
  cancel(gone: (alert: T) => boolean, now: number): number {
    const before = this.waiting.length;
    this.waiting = this.waiting.filter((w) => !gone(w));
    let n = before - this.waiting.length;
    if (this.current && gone(this.current.alert)) {
      this.skip(now);
      n++;
    }
    this.stats.cancelled += n;
    return n;
  }

  /** Ends the alert on screen now; the next follows after the gap. */
  skip(now: number): boolean {
    if (!this.current) return false;
    this.current.endsAt = now;
    this.current.heldUntil = 0;
    this.tick(now);
    return true;
  }

  /** Ends the alert on screen and forgets everything waiting. */
  stop(now: number): void {
    this.stats.stopped += this.waiting.length;
    this.waiting = [];
    if (this.current) this.skip(now);
  }

  /** Forgets everything, counts included (a new session). */
  clear(): void {
    this.waiting = [];
    this.current = null;
    this.freeAt = 0;
    this.stats = emptyStats();
  }

  left(now: number): number {
    return this.current ? Math.max(0, this.endOf(this.current) - now) : 0;
  }

  /**
   * How far behind the room the screen is: from its event to the start of the
   * alert on screen; with none on screen, the age of the next one waiting.
   */
  lag(now: number): number {
    if (this.current) return this.current.alert.test ? 0 : Math.max(0, this.current.startedAt - this.current.alert.createdAt);
    const next = this.waiting[0];
    return next && !next.test ? Math.max(0, now - next.createdAt) : 0;
  }

  /** Dropped alerts, for whatever reason. */
  get dropped(): number {
    const s = this.stats;
    return s.expired + s.full + s.cancelled + s.stopped;
  }
}
