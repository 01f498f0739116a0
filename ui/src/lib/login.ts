// The TikTok account as the program reports it: sign in through the browser,
// wait for the callback while the program polls, sign out.

import type { Result } from "./ipc";

/** The reply of every tiktokLogin* command. */
export interface LoginStatus {
  configured: boolean;
  connected: boolean;
  expiresIn: number;
  pending: boolean;
  revoking: boolean;
  displayName: string;
  avatarUrl: string;
  error: string;
  redirectUri: string;
}

export type Run = (name: string, arg?: unknown) => Promise<Result<unknown>>;
export type Schedule = (fn: () => void, ms: number) => () => void;

/** How often the page asks again while an attempt or a sign-out runs. */
export const POLL_MS = 1000;
/** And while signed in, so the session's end shows without a click. */
export const CONNECTED_POLL_MS = 30000;

function asStatus(v: unknown): LoginStatus | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  const str = (k: string) => (typeof o[k] === "string" ? (o[k] as string) : "");
  return {
    configured: o.configured === true,
    connected: o.connected === true,
    expiresIn: typeof o.expiresIn === "number" && o.expiresIn > 0 ? Math.floor(o.expiresIn) : 0,
    pending: o.pending === true,
    revoking: o.revoking === true,
    displayName: str("displayName"),
    avatarUrl: str("avatarUrl"),
    error: str("error"),
    redirectUri: str("redirectUri"),
  };
}

export class TikTokLogin {
  status: LoginStatus | null = null;
  /** When the status last came, on the page's clock (for the countdown). */
  at = 0;
  /** A command the program did not answer: its error text. */
  failure = "";
  private listeners = new Set<() => void>();
  private stopPoll: (() => void) | null = null;

  constructor(private run: Run, private schedule: Schedule, private now: () => number) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  refresh(): Promise<void> {
    return this.send("tiktokLoginStatus");
  }
  start(lang: string): Promise<void> {
    return this.send("tiktokLoginStart", { lang });
  }
  cancel(): Promise<void> {
    return this.send("tiktokLoginCancel");
  }
  disconnect(): Promise<void> {
    return this.send("tiktokLoginDisconnect");
  }

  /** Whole seconds the session has left, counted down between replies. */
  left(): number {
    const s = this.status;
    if (!s?.connected) return 0;
    return Math.max(0, s.expiresIn - Math.floor((this.now() - this.at) / 1000));
  }

  private async send(name: string, arg: unknown = null): Promise<void> {
    const r = await this.run(name, arg);
    const status = r.ok ? asStatus(r.value) : null;
    if (status) {
      this.status = status;
      this.at = this.now();
      this.failure = "";
    } else {
      this.failure = r.ok ? "" : r.error;
    }
    this.plan();
    for (const fn of this.listeners) fn();
  }

  private plan(): void {
    this.stopPoll?.();
    this.stopPoll = null;
    const s = this.status;
    const ms = s?.pending ? POLL_MS : s?.connected ? CONNECTED_POLL_MS : 0;
    if (ms > 0) this.stopPoll = this.schedule(() => void this.refresh(), ms);
  }
}
