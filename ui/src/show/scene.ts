// What the overlays see: the scene built from every part of the show, sent
// through `publish` at a bounded rate; and what the overlays report back (their
// sources and the receipts of the alerts they played).

import { num, str, type Json } from "../lib/json";
import { CoalescingPublisher } from "../lib/publisher";
import type { Mood, SceneViewer } from "../lib/scene-state";
import type { ShowContext } from "./context";

export interface SourceInfo {
  id: string;
  view: string;
  fps: number;
  w: number;
  h: number;
  drops: number;
  playing: boolean;
  audio: boolean;
  seen: number;
}

export interface ReceiptInfo {
  started: number;
  ended: number;
  errors: number;
  latency: number | null;
}

const SOURCE_ALIVE_MS = 12000;
const MOOD_MS = 3500;
const RECENT = 6;

export class SceneController {
  readonly publisher: CoalescingPublisher;
  sources = new Map<string, SourceInfo>();
  receipts = new Map<string, ReceiptInfo>();
  /** Open overlay streams, as the last publish counted them. */
  overlays: number | null = null;
  mascot = { mood: "idle" as Mood, seq: 0, until: 0, text: "" };
  joins: SceneViewer[] = [];
  follows: SceneViewer[] = [];
  private lastAudioView = "all";

  constructor(private ctx: ShowContext, build: () => unknown) {
    this.publisher = new CoalescingPublisher(
      build,
      async (value) => {
        const r = await ctx.deps.command<number>("publish", value);
        if (!r.ok) throw new Error(r.error);
        this.overlays = typeof r.value === "number" ? r.value : null;
      },
      ctx.deps.timers,
    );
  }

  react(mood: Mood, text: string): void {
    if (!this.ctx.settings.mascot.reactions) return;
    this.mascot = { mood, seq: this.mascot.seq + 1, until: this.ctx.now + MOOD_MS, text };
  }

  joined(viewer: { nickname: string; avatar: string }): void {
    this.joins = recent(this.joins, viewer);
  }

  followed(viewer: { nickname: string; avatar: string }): void {
    this.follows = recent(this.follows, viewer);
  }

  clearAudience(): void {
    this.joins = [];
    this.follows = [];
    this.mascot = { ...this.mascot, mood: "idle", until: 0, text: "" };
  }

  /** True when the view that plays the sound changed since last asked. */
  audioMoved(now: number): boolean {
    const audio = this.audioView(now);
    const moved = audio !== this.lastAudioView;
    this.lastAudioView = audio;
    return moved;
  }

  /** An overlay's source report; true when the overlays must hear of it. */
  source(s: Json): boolean {
    const id = str(s.id);
    if (!id) return false;
    const isNew = !this.sources.has(id);
    this.sources.set(id, {
      id, view: str(s.view), fps: num(s.fps) ?? 0, w: num(s.w) ?? 0, h: num(s.h) ?? 0, drops: num(s.drops) ?? 0,
      playing: s.playing === true, audio: s.audio === true, seen: this.ctx.now,
    });
    if (this.sources.size > 64) {
      const oldest = [...this.sources.values()].sort((a, b) => a.seen - b.seen)[0];
      if (oldest) this.sources.delete(oldest.id);
    }
    return this.audioMoved(this.ctx.now) || isNew;
  }

  receipt(r: Json): boolean {
    const uid = str(r.uid);
    if (!uid) return false;
    const rec = this.receipts.get(uid) ?? { started: 0, ended: 0, errors: 0, latency: null };
    const status = str(r.status);
    if (status === "started") {
      rec.started += 1;
      const latency = num(r.latency);
      if (latency !== null) rec.latency = rec.latency === null ? latency : Math.max(rec.latency, latency);
    } else if (status === "ended") rec.ended += 1;
    else if (status === "error") rec.errors += 1;
    this.receipts.delete(uid);
    this.receipts.set(uid, rec);
    if (this.receipts.size > 40) this.receipts.delete(this.receipts.keys().next().value as string);
    return true;
  }

  liveSources(now: number): SourceInfo[] {
    return [...this.sources.values()].filter((s) => now - s.seen < SOURCE_ALIVE_MS);
  }

  /** The alerts view plays the sound when one is open; otherwise the composed scene does. */
  audioView(now: number): "alerts" | "all" {
    return this.liveSources(now).some((s) => s.view === "alerts") ? "alerts" : "all";
  }
}

function recent(list: SceneViewer[], viewer: { nickname: string; avatar: string }): SceneViewer[] {
  return [{ name: viewer.nickname, avatar: viewer.avatar }, ...list.filter((x) => x.name !== viewer.nickname)].slice(0, RECENT);
}
