// The live room: which session is current, its status and figures, and the
// connect, disconnect and reconnect commands. Whatever belongs to a session is
// cleared through `onSession` when a new one starts or the old one ends.

import { isObject, num, obj, str, type Json } from "../lib/json";
import type { ShowContext } from "./context";

export type LiveMode = "none" | "connecting" | "live" | "demo";

export interface LiveInfo {
  session: number;
  mode: LiveMode;
  name: string;
  info: string;
  roomId: string;
  owner: string;
  viewers: number | null;
  /** When this session started, by the studio's clock. */
  since: number;
}

export interface SessionStats {
  coins: number;
  gifts: number;
  likes: number;
  follows: number;
  shares: number;
  joins: number;
  chats: number;
  subscribes: number;
}

const NO_STATS: SessionStats = { coins: 0, gifts: 0, likes: 0, follows: 0, shares: 0, joins: 0, chats: 0, subscribes: 0 };

export interface LiveHooks {
  /** The session's room changed hands: a new one starts (true) or the current one ended (false). */
  onSession(fresh: boolean): void;
}

export class LiveController {
  live: LiveInfo = { session: 0, mode: "none", name: "", info: "", roomId: "", owner: "", viewers: null, since: 0 };
  stats: SessionStats = { ...NO_STATS };
  /** Gifts and coins: TikTok's confirmed totals at the last live status, plus what came since. */
  totals = { gifts: 0, coins: 0, confirmed: false };
  connectError = "";
  /** Sessions up to this one were ended here; their late frames are ignored. */
  private closedSession = -1;
  private catalogRoom = "";

  constructor(private ctx: ShowContext, private busy: Set<string>, private hooks: LiveHooks) {}

  async connect(name: string): Promise<boolean> {
    const ctx = this.ctx;
    const clean = name.trim();
    this.connectError = "";
    this.busy.add("connect");
    // From now on the old room is over: nothing of it plays while the new one is found.
    this.close();
    ctx.changed();
    const r = await ctx.deps.command<number>("connect", clean);
    this.busy.delete("connect");
    if (!r.ok || typeof r.value !== "number") {
      this.connectError = r.ok ? "session" : r.error;
      ctx.changed(false);
      return false;
    }
    const user = clean.replace(/^@+/, "");
    if (ctx.settings.username !== user) ctx.update((s) => (s.username = user));
    // The session's first frames may come in before this reply; they already started it.
    if (r.value > this.live.session) this.newSession(r.value, user);
    else if (r.value === this.live.session && !this.live.name) this.live = { ...this.live, name: user };
    ctx.changed();
    return true;
  }

  async disconnect(): Promise<void> {
    await this.ctx.deps.command("disconnect", null);
    this.close();
    this.live = { ...this.live, mode: "none", info: "" };
    this.ctx.changed();
  }

  /** Ends the current session here: its late frames are ignored and what it queued is gone. */
  private close(): void {
    if (this.live.session > this.closedSession) {
      this.closedSession = this.live.session;
      this.hooks.onSession(false);
    }
  }

  async reconnect(): Promise<void> {
    if (!this.live.session) return;
    const r = await this.ctx.deps.command("reconnect", this.live.session);
    if (!r.ok) this.connectError = r.error;
    this.ctx.changed(false);
  }

  /** A new live session starts from zero. */
  private newSession(session: number, name: string): void {
    this.live = { session, mode: "connecting", name, info: "", roomId: "", owner: "", viewers: null, since: this.ctx.now };
    this.stats = { ...NO_STATS };
    this.totals = { gifts: 0, coins: 0, confirmed: false };
    this.hooks.onSession(true);
  }

  /**
   * One {event, session} frame: the event of the current session, or null when
   * it is stale. A status message is applied here and given back too (for the feed).
   */
  accept(frame: Json): { event: Json; status: boolean } | null {
    const session = num(frame.session);
    if (session === null || !isObject(frame.event)) return null;
    if (session < this.live.session || session <= this.closedSession) return null;
    const e = frame.event;
    const mode = str(e.mode);
    if (session > this.live.session) {
      // A session this page did not start (it was reloaded mid-show): the name is the one last connected.
      this.newSession(session, this.live.name || this.ctx.settings.username);
      // Events only flow from a live room: a page opened mid-show knows it is live.
      if (!mode) this.live = { ...this.live, mode: "live" };
    }
    if (mode) this.status(mode, e);
    return { event: e, status: !!mode };
  }

  private status(mode: string, e: Json): void {
    const l = this.live;
    switch (mode) {
      case "connecting":
        this.live = { ...l, mode: "connecting", name: str(e.name) || l.name, info: str(e.info) };
        break;
      case "live": {
        const totals = obj(e.confirmedTotals);
        const gifts = num(totals.gifts);
        const coins = num(totals.coins);
        if (gifts !== null && coins !== null) this.totals = { gifts, coins, confirmed: true };
        this.live = {
          ...l, mode: "live", name: str(e.name) || l.name, info: "", roomId: str(e.roomId), owner: str(e.owner),
          viewers: num(e.viewers) ?? l.viewers,
        };
        if (/^\d{1,24}$/.test(this.live.roomId) && this.live.roomId !== this.catalogRoom) void this.loadCatalog(this.live.roomId);
        break;
      }
      case "demo":
        this.live = { ...l, mode: "demo", info: str(e.info) };
        break;
    }
  }

  setViewers(n: number): void {
    this.live = { ...this.live, viewers: n };
  }

  gift(count: number, coins: number): void {
    this.stats.gifts += count;
    this.stats.coins += coins;
    this.totals.gifts += count;
    this.totals.coins += coins;
  }

  private async loadCatalog(roomId: string): Promise<void> {
    this.catalogRoom = roomId;
    const r = await this.ctx.deps.command<unknown>("catalog", roomId);
    if (!r.ok || !Array.isArray(r.value)) {
      // Without the list the show still runs; pictures come with the gifts themselves.
      this.catalogRoom = "";
      return;
    }
    const gifts = r.value
      .filter(isObject)
      .map((g) => ({ id: num(g.giftId) ?? 0, name: str(g.name), coins: num(g.diamondCount) ?? 0 }))
      .filter((g) => g.id > 0)
      .slice(0, 400);
    if (JSON.stringify(gifts) !== JSON.stringify(this.ctx.settings.gifts)) this.ctx.update((s) => (s.gifts = gifts));
  }
}
