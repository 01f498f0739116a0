// The show: everything the studio runs between the live room and the overlays.
// Plain TypeScript with no DOM, so that remote controls get their answer at once
// (the state is right here, not in a component) and tests can run it in node
// with a made-up clock and a fake program.

import { AlertDesk, type Alert } from "../lib/alerts";
import { AudienceBook } from "../lib/audience-book";
import { battleOnScreen, bonusOnScreen, lead, nextBattle, nextBonus, type Battle, type PkBonus } from "../lib/battle";
import { readDeckCommand, type DeckCommand, type ShowStatus } from "../lib/deck";
import { giftOf, likesOf, readViewer } from "../lib/events";
import { Game, optionLabel } from "../lib/game";
import { formatNumber, TEXTS, type Texts } from "../lib/i18n";
import { isObject, num, obj, str, type Json } from "../lib/json";
import { CoalescingPublisher, type Timers } from "../lib/publisher";
import { emptyScene, type Mood, type SceneState, type SceneViewer } from "../lib/scene-state";
import {
  activeRules, ALERT_KINDS, MAX_PROFILES, readSettings, type AlertKind, type MediaRecord, type Settings,
} from "../lib/settings";
import { renderTemplate } from "../lib/templates";
import { SongRequests } from "../lib/song-requests";
import { alertLinks, readLinks } from "../lib/links";

export type CommandResult<T> = { ok: true; value: T } | { ok: false; error: string };
export type CommandFn = <T = unknown>(name: string, arg?: unknown, options?: { keepalive?: boolean }) => Promise<CommandResult<T>>;

export interface ShowDeps {
  command: CommandFn;
  timers: Timers;
  uid(): string;
  random?: () => number;
}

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

export interface FeedItem {
  id: number;
  at: number;
  /** The frame as it came; rows are worded when drawn, so a language switch rewords them all. */
  value: unknown;
  /** Where it came from when not the live room. */
  via: "" | "bridge" | "twitch" | "studio";
}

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

export type NoticeKey =
  | "deck" | "paired" | "saveFailed" | "connectFailed" | "publishFailed" | "catalogFailed" | "importFailed"
  | "deleteFailed" | "exported" | "exportFailed" | "saved" | "bridgeFailed" | "twitchFailed" | "trimFailed" | "trimSaved"
  | "marker" | "pngSaved" | "pngFailed" | "imported";

export interface Notice {
  id: number;
  key: NoticeKey;
  arg: string;
  tone: "ok" | "error";
  at: number;
}

export const FEED_LIMIT = 200;
const RECENT = 6;
const SOURCE_ALIVE_MS = 12000;
const SAVE_DELAY_MS = 500;
const MOOD_MS = 3500;
const NOTICE_MS = 6000;
/** A phone silent for longer than this has gone; its next read is a new connection. */
const PAIRED_QUIET_MS = 10_000;
export const VOLUME_STEP = 10;

const NO_STATS: SessionStats = { coins: 0, gifts: 0, likes: 0, follows: 0, shares: 0, joins: 0, chats: 0, subscribes: 0 };

export class Show {
  settings: Settings = readSettings(null);
  /** The overlay base address from init ("<baseUrl>/<overlayToken>/"). */
  base = "";
  init: "loading" | "ready" | "failed" = "loading";
  initError = "";
  live: LiveInfo = { session: 0, mode: "none", name: "", info: "", roomId: "", owner: "", viewers: null, since: 0 };
  /** Sessions up to this one were ended here; their late frames are ignored. */
  private closedSession = -1;
  stats: SessionStats = { ...NO_STATS };
  /** Gifts and coins: TikTok's confirmed totals at the last live status, plus what came since. */
  totals = { gifts: 0, coins: 0, confirmed: false };
  readonly book = new AudienceBook();
  readonly desk: AlertDesk;
  readonly game: Game;
  battle: Battle | null = null;
  bonus: PkBonus | null = null;
  mascot = { mood: "idle" as Mood, seq: 0, until: 0, text: "" };
  joins: SceneViewer[] = [];
  follows: SceneViewer[] = [];
  feed: FeedItem[] = [];
  markers: number[] = [];
  sources = new Map<string, SourceInfo>();
  receipts = new Map<string, ReceiptInfo>();
  /** Open overlay streams, as the last publish counted them. */
  overlays: number | null = null;
  notices: Notice[] = [];
  goalBase = 0;
  goalReached = false;
  saving: "idle" | "pending" | "saving" | "error" = "idle";
  twitch = { state: "off" as "off" | "joining" | "chat" | "retry" | "stopped" | "unavailable", epoch: 0 };
  bridge = { url: "", until: 0 };
  /** Chat's song requests for the Spotify search. */
  songs = new SongRequests();
  /** The last phone that read the show, by the studio's clock. */
  paired = { at: 0, route: "" };
  connectError = "";
  busy = new Set<string>();
  /** Bumped on every change; the page redraws when it moves. */
  version = 0;

  private listeners = new Set<() => void>();
  private nextFeedId = 1;
  private nextNoticeId = 1;
  private queueTimer: unknown = null;
  private saveTimer: unknown = null;
  private houseTimer: unknown = null;
  private catalogRoom = "";
  private lastAudioView = "all";
  readonly publisher: CoalescingPublisher;

  constructor(private deps: ShowDeps) {
    const t = () => this.t;
    this.desk = new AlertDesk(
      {
        uid: deps.uid,
        defaultTemplate: (kind) => t().templates[kind],
        media: (id) => this.settings.media.find((m) => m.id === id) ?? null,
        format: (n) => formatNumber(this.settings.lang, n),
      },
      this.settings.profiles[0]!.spam.maxQueue,
    );
    this.game = new Game(this.settings.game, deps.random ?? Math.random);
    this.publisher = new CoalescingPublisher(
      () => this.scene(),
      async (value) => {
        const r = await this.deps.command<number>("publish", value);
        if (!r.ok) throw new Error(r.error);
        this.overlays = typeof r.value === "number" ? r.value : null;
      },
      deps.timers,
    );
  }

  get t(): Texts {
    return TEXTS[this.settings.lang];
  }

  get profile() {
    return activeRules(this.settings);
  }

  get now(): number {
    return this.deps.timers.now();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Something changed: redraw, and tell the overlays. */
  private changed(overlays = true): void {
    this.version++;
    for (const l of this.listeners) l();
    // Nothing goes out before the settings are read: a half-made state would replace the overlays' last one.
    if (overlays && this.init === "ready") this.publisher.changed();
  }

  // ---- start -------------------------------------------------------------------

  async start(): Promise<void> {
    this.init = "loading";
    this.changed(false);
    const r = await this.deps.command<unknown>("init", {});
    const v = r.ok && isObject(r.value) && typeof r.value.base === "string" ? r.value : null;
    if (!v) {
      this.init = "failed";
      this.initError = r.ok ? "init" : r.error;
      this.changed(false);
      return;
    }
    this.base = str(v.base);
    this.settings = readSettings(v.config ?? null);
    this.game.configure(this.settings.game);
    this.init = "ready";
    this.scheduleHousekeeping();
    this.changed();
    this.publisher.resend();
    if (this.settings.autoConnect && this.settings.username && this.live.mode === "none") void this.connect(this.settings.username);
    if (this.settings.game.twitch) void this.twitchJoin(this.settings.game.twitch);
  }

  /** Checks what depends on the clock alone: overlays gone quiet, a finished battle, a bonus run out. */
  private scheduleHousekeeping(): void {
    if (this.houseTimer !== null) return;
    const run = () => {
      this.houseTimer = this.deps.timers.setTimeout(run, 1000);
      const now = this.now;
      const audio = this.audioView(now);
      let dirty = audio !== this.lastAudioView;
      this.lastAudioView = audio;
      if (this.battle && !battleOnScreen(this.battle, now)) {
        this.battle = null;
        dirty = true;
      }
      if (this.bonus && !bonusOnScreen(this.bonus, now)) {
        this.bonus = null;
        dirty = true;
      }
      const before = this.notices.length;
      this.notices = this.notices.filter((n) => now - n.at < NOTICE_MS);
      // Redraw every second anyway: clocks and countdowns in the studio move on.
      this.changed(dirty || before !== this.notices.length ? dirty : false);
    };
    this.houseTimer = this.deps.timers.setTimeout(run, 1000);
  }

  // ---- settings ------------------------------------------------------------------

  /** Changes the settings; they are saved shortly after the last change. */
  update(change: (s: Settings) => void): void {
    const next = copyJson(this.settings);
    change(next);
    this.settings = readSettings(next);
    this.game.configure(this.settings.game);
    this.scheduleSave();
    this.changed();
  }

  private scheduleSave(): void {
    this.saving = "pending";
    if (this.saveTimer !== null) this.deps.timers.clearTimeout(this.saveTimer);
    this.saveTimer = this.deps.timers.setTimeout(() => void this.saveNow(), SAVE_DELAY_MS);
  }

  /** Saves at once (also when the page is going away: the request outlives the page). */
  async saveNow(keepalive = false): Promise<boolean> {
    if (this.saveTimer !== null) this.deps.timers.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (this.init !== "ready") return false;
    this.saving = "saving";
    const r = await this.deps.command("save", this.settings, { keepalive });
    this.saving = r.ok ? "idle" : "error";
    if (!r.ok) this.notify("saveFailed", r.error, "error");
    this.changed(false);
    return r.ok;
  }

  get savePending(): boolean {
    return this.saving === "pending" || this.saving === "saving";
  }

  // ---- notices -------------------------------------------------------------------

  notify(key: NoticeKey, arg = "", tone: Notice["tone"] = "ok"): void {
    this.notices = [...this.notices.slice(-3), { id: this.nextNoticeId++, key, arg, tone, at: this.now }];
    this.changed(false);
  }

  // ---- the live room -------------------------------------------------------------

  async connect(name: string): Promise<boolean> {
    const clean = name.trim();
    this.connectError = "";
    this.busy.add("connect");
    this.changed(false);
    const r = await this.deps.command<number>("connect", clean);
    this.busy.delete("connect");
    if (!r.ok || typeof r.value !== "number") {
      this.connectError = r.ok ? "session" : r.error;
      this.changed(false);
      return false;
    }
    const user = clean.replace(/^@+/, "");
    if (this.settings.username !== user) this.update((s) => (s.username = user));
    // The session's first frames may come in before this reply; they already started it.
    if (r.value > this.live.session) this.newSession(r.value, user);
    else if (r.value === this.live.session && !this.live.name) this.live = { ...this.live, name: user };
    this.changed();
    return true;
  }

  async disconnect(): Promise<void> {
    const session = this.live.session;
    await this.deps.command("disconnect", null);
    this.closedSession = Math.max(this.closedSession, session);
    this.live = { ...this.live, mode: "none", info: "" };
    this.changed();
  }

  async reconnect(): Promise<void> {
    if (!this.live.session) return;
    const r = await this.deps.command("reconnect", this.live.session);
    if (!r.ok) this.connectError = r.error;
    this.changed(false);
  }

  /** A new live session starts from zero: counts, audience, battle, game scores. */
  private newSession(session: number, name: string): void {
    this.live = { session, mode: "connecting", name, info: "", roomId: "", owner: "", viewers: null, since: this.now };
    this.stats = { ...NO_STATS };
    this.totals = { gifts: 0, coins: 0, confirmed: false };
    this.book.clear();
    this.desk.spam.clear();
    this.battle = null;
    this.bonus = null;
    this.joins = [];
    this.follows = [];
    this.markers = [];
    this.feed = [];
    this.goalBase = 0;
    this.goalReached = false;
    // A round running while the room (re)connects goes on; an idle game starts the session afresh.
    if (!this.game.active) this.game.reset();
  }

  // ---- the studio stream ---------------------------------------------------------

  /** One frame of the studio event stream. Returns the deckAck argument when the frame was a DeckCommand. */
  handleFrame(frame: unknown): { id: string; result: unknown } | null {
    if (!isObject(frame)) return null;
    const deck = readDeckCommand(frame);
    if (deck) {
      let result: unknown = false;
      try {
        result = this.deck(deck);
      } catch {
        result = false;
      }
      const ack = { id: deck.id, result };
      void this.deps.command("deckAck", ack);
      return ack;
    }
    if ("event" in frame && "session" in frame) this.liveFrame(frame);
    else if (isObject(frame.twitch)) this.twitchFrame(frame.twitch);
    else if (isObject(frame.control)) this.controlFrame(frame.control);
    else if (isObject(frame.source)) this.sourceFrame(frame.source);
    else if (isObject(frame.receipt)) this.receiptFrame(frame.receipt);
    else if (isObject(frame.acceptedInput)) {
      const a = frame.acceptedInput;
      if (str(a.action) === "paired") {
        // A phone reads the show every 1.75 s: say so when one (re)connects, not at every read.
        const fresh = this.now - this.paired.at > PAIRED_QUIET_MS || this.paired.route !== str(a.route);
        this.paired = { at: this.now, route: str(a.route) };
        if (fresh) this.notify("paired", str(a.route));
      }
      else this.notify("deck", str(a.action));
    }
    return null;
  }

  private liveFrame(frame: Json): void {
    const session = num(frame.session);
    if (session === null || !isObject(frame.event)) return;
    if (session < this.live.session || session <= this.closedSession) return;
    const e = frame.event;
    const mode = str(e.mode);
    if (session > this.live.session) {
      // A session this page did not start (it was reloaded mid-show): the name is the one last connected.
      this.newSession(session, this.live.name || this.settings.username);
      // Events only flow from a live room: a page opened mid-show knows it is live.
      if (!mode) this.live = { ...this.live, mode: "live" };
    }
    if (mode) {
      this.statusMessage(mode, e);
      this.pushFeed(frame, "");
      this.changed();
      return;
    }
    this.liveEvent(e);
    this.pushFeed(frame, "");
  }

  private statusMessage(mode: string, e: Json): void {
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

  /** One audience event of the current session (from the room or the local bridge). */
  liveEvent(e: Json): void {
    const now = this.now;
    const type = str(e.type);
    const viewer = readViewer(e);
    const profile = this.profile;
    let overlays = false;
    switch (type) {
      case "gift": {
        const g = giftOf(e);
        this.stats.gifts += g.count;
        this.stats.coins += g.coins;
        this.totals.gifts += g.count;
        this.totals.coins += g.coins;
        if (viewer && g.coins > 0) this.react("love", this.t.scene.thanks(viewer.nickname));
        overlays = true;
        break;
      }
      case "like":
        this.stats.likes += likesOf(e);
        overlays = true;
        break;
      case "follow":
        this.stats.follows += 1;
        if (viewer) this.follows = recent(this.follows, viewer);
        if (viewer) this.react("happy", this.t.scene.welcomeName(viewer.nickname));
        overlays = true;
        break;
      case "share":
        this.stats.shares += 1;
        if (viewer) this.react("wow", this.t.scene.thanksShare(viewer.nickname));
        overlays = true;
        break;
      case "subscribe":
        this.stats.subscribes += 1;
        if (viewer) this.react("party", this.t.scene.thanks(viewer.nickname));
        overlays = true;
        break;
      case "join":
        this.stats.joins += 1;
        if (viewer) this.joins = recent(this.joins, viewer);
        overlays = true;
        break;
      case "chat":
        this.stats.chats += 1;
        if (viewer && this.game.chat({ key: viewer.key, name: viewer.nickname, avatar: viewer.avatar }, str(e.comment))) overlays = true;
        if (viewer) this.songs.chat(readLinks(this.settings).songCommand, { key: viewer.key, name: viewer.nickname }, str(e.comment), this.now);
        break;
      case "viewers": {
        const n = num(e.viewerCount);
        if (n !== null) this.live = { ...this.live, viewers: n };
        overlays = true;
        break;
      }
      case "battle":
      case "battleScore":
        this.battleEvent(e, now);
        overlays = true;
        break;
    }
    if (viewer) this.book.add(e, now);
    const outcome = this.desk.offer(e, profile, now);
    if (outcome === "queued" || outcome === "merged") {
      this.scheduleQueue();
      overlays = true;
    }
    this.checkGoal(now);
    this.changed(overlays);
  }

  private battleEvent(e: Json, now: number): void {
    const before = this.battle;
    const running = before && before.status === "running";
    this.battle = nextBattle(this.battle, e, this.live.owner, now);
    this.bonus = nextBonus(this.bonus, e, this.settings.pk.manual, now);
    const b = this.battle;
    if (!b || b === before) return;
    const profile = this.profile;
    if (b.status === "running" && (!before || before.id !== b.id || before.status !== "running")) {
      this.desk.moment("battleStart", profile, {}, now);
      this.scheduleQueue();
    }
    if (running && b.status === "finished") {
      const score = this.scoreText(b);
      this.desk.moment("battleEnd", profile, { score }, now);
      if (lead(b) > 0) {
        this.desk.moment("win", profile, { score }, now);
        this.react("party", this.t.scene.won);
      }
      this.scheduleQueue();
    }
  }

  private scoreText(b: Battle): string {
    const f = (n: number) => formatNumber(this.settings.lang, n);
    return b.sides.slice(0, 2).map((s) => f(s.score)).join(" – ");
  }

  private react(mood: Mood, text: string): void {
    if (!this.settings.mascot.reactions) return;
    this.mascot = { mood, seq: this.mascot.seq + 1, until: this.now + MOOD_MS, text };
  }

  goalValue(): number {
    const v = this.settings.goal.kind === "likes" ? this.stats.likes : this.stats.coins;
    return Math.max(0, v - this.goalBase);
  }

  private checkGoal(now: number): void {
    const g = this.settings.goal;
    if (this.goalReached || this.goalValue() < g.target) return;
    this.desk.moment("goal", this.profile, { goal: this.goalTitle(), target: formatNumber(this.settings.lang, g.target) }, now);
    this.react("party", this.t.scene.goalReached);
    this.scheduleQueue();
    if (g.step > 0) this.update((s) => (s.goal.target = g.target + g.step));
    else this.goalReached = true;
  }

  goalTitle(): string {
    const g = this.settings.goal;
    return g.title || (g.kind === "likes" ? this.t.scene.goalLikes : this.t.scene.goalCoins);
  }

  resetGoal(): void {
    this.goalBase = this.settings.goal.kind === "likes" ? this.stats.likes : this.stats.coins;
    this.goalReached = false;
    this.changed();
  }

  private twitchFrame(t: Json): void {
    if (num(t.epoch) !== this.twitch.epoch || !this.twitch.epoch) return;
    if (isObject(t.event)) {
      const e = t.event;
      const viewer = readViewer(e);
      const took = viewer ? this.game.chat({ key: viewer.key, name: viewer.nickname, avatar: viewer.avatar }, str(e.comment)) : false;
      this.pushFeed({ event: e, session: this.live.session }, "twitch");
      this.changed(took);
      return;
    }
    const state = str(t.state);
    if (state === "chat" || state === "retry" || state === "stopped") this.twitch = { ...this.twitch, state };
    this.changed(false);
  }

  private controlFrame(c: Json): void {
    if (str(c.action) !== "event" || !isObject(c.event)) return;
    this.liveEvent(c.event);
    this.pushFeed({ event: c.event, session: this.live.session }, "bridge");
  }

  private sourceFrame(s: Json): void {
    const id = str(s.id);
    if (!id) return;
    const isNew = !this.sources.has(id);
    this.sources.set(id, {
      id, view: str(s.view), fps: num(s.fps) ?? 0, w: num(s.w) ?? 0, h: num(s.h) ?? 0, drops: num(s.drops) ?? 0,
      playing: s.playing === true, audio: s.audio === true, seen: this.now,
    });
    if (this.sources.size > 64) {
      const oldest = [...this.sources.values()].sort((a, b) => a.seen - b.seen)[0];
      if (oldest) this.sources.delete(oldest.id);
    }
    const audio = this.audioView(this.now);
    const elect = audio !== this.lastAudioView;
    this.lastAudioView = audio;
    this.changed(elect || isNew);
  }

  private receiptFrame(r: Json): void {
    const uid = str(r.uid);
    if (!uid) return;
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
    this.changed(false);
  }

  liveSources(now = this.now): SourceInfo[] {
    return [...this.sources.values()].filter((s) => now - s.seen < SOURCE_ALIVE_MS);
  }

  /** The alerts view plays the sound when one is open; otherwise the composed scene does. */
  audioView(now: number): "alerts" | "all" {
    return this.liveSources(now).some((s) => s.view === "alerts") ? "alerts" : "all";
  }

  private pushFeed(value: unknown, via: FeedItem["via"]): void {
    const item: FeedItem = { id: this.nextFeedId++, at: this.now, value, via };
    this.feed = this.feed.length >= FEED_LIMIT ? [item, ...this.feed.slice(0, FEED_LIMIT - 1)] : [item, ...this.feed];
  }

  // ---- the alert queue -------------------------------------------------------------

  private startedUid = "";

  /** Each alert coming on screen sets off its light pulse and tool command, once. */
  private alertStarted(): void {
    const cur = this.desk.queue.current;
    if (!cur || cur.alert.uid === this.startedUid) return;
    this.startedUid = cur.alert.uid;
    alertLinks(this.deps.command, readLinks(this.settings), cur.alert.kind, this.settings.mascot.bpm);
  }

  private scheduleQueue(): void {
    const now = this.now;
    if (this.desk.queue.tick(now)) this.changed();
    this.alertStarted();
    if (this.queueTimer !== null) this.deps.timers.clearTimeout(this.queueTimer);
    this.queueTimer = null;
    const at = this.desk.queue.nextDeadline();
    if (at === null) return;
    this.queueTimer = this.deps.timers.setTimeout(() => {
      this.queueTimer = null;
      this.scheduleQueue();
    }, Math.max(0, at - now));
  }

  get paused(): boolean {
    return this.desk.queue.paused;
  }

  pause(): void {
    this.desk.queue.paused = true;
    this.scheduleQueue();
    this.changed(false);
  }

  resume(): void {
    this.desk.queue.paused = false;
    this.scheduleQueue();
    this.changed();
  }

  skip(): boolean {
    const ok = this.desk.queue.skip(this.now);
    this.scheduleQueue();
    this.changed();
    return ok;
  }

  stopAlerts(): void {
    this.desk.queue.stop(this.now);
    this.scheduleQueue();
    this.changed();
  }

  setVolume(volume: number): void {
    const v = Math.min(100, Math.max(0, Math.round(volume)));
    this.update((s) => {
      s.volume = v;
      if (v > 0) s.muted = false;
    });
  }

  toggleMute(): void {
    this.update((s) => (s.muted = !s.muted));
  }

  /** Plays a made-up alert of one kind, so the streamer can rehearse without a room. */
  test(kind: AlertKind): void {
    const now = this.now;
    const t = this.t.test;
    const user = { userId: "0", nickname: t.viewer, uniqueId: "peldra.test", profilePictureUrl: "" };
    const profile = this.profile;
    const rule = profile.rules[kind];
    if (kind === "goal" || kind === "battleStart" || kind === "battleEnd" || kind === "win") {
      const score = `${formatNumber(this.settings.lang, 12400)} – ${formatNumber(this.settings.lang, 9800)}`;
      this.desk.moment(kind, { ...profile, rules: { ...profile.rules, [kind]: { ...rule, enabled: true } } },
        { goal: this.goalTitle(), target: formatNumber(this.settings.lang, this.settings.goal.target), score }, now, true);
    } else {
      // A gift of the room when its list is known (its picture then loads); else our coin stands in.
      const gift = this.settings.gifts.find((g) => g.coins >= Math.max(1, rule.minCoins)) ?? { id: 0, name: t.gift, coins: 1 };
      const event: Json = {
        type: kind, user, comment: t.comment, giftId: gift.id, giftName: gift.name || t.gift, diamondCount: gift.coins,
        repeatCount: 5, likeCount: profile.spam.likeEvery, subMonth: 3,
      };
      // A test shows the alert even when the rule is off or its filters would hold it back.
      const testProfile = {
        ...profile,
        rules: { ...profile.rules, [kind]: { ...rule, enabled: true, minCoins: 0 } },
        spam: { ...profile.spam, likeCooldown: 0, streakSeconds: 0 },
      };
      this.desk.offer({ ...event, user: { ...user, userId: `test-${this.nextFeedId++}` } }, testProfile, now, true);
    }
    this.scheduleQueue();
    this.changed();
  }

  // ---- profiles --------------------------------------------------------------------

  selectProfile(index: number): boolean {
    if (index < 0 || index >= this.settings.profiles.length) return false;
    this.update((s) => (s.activeProfile = index));
    return true;
  }

  addProfile(): boolean {
    if (this.settings.profiles.length >= MAX_PROFILES) return false;
    this.update((s) => {
      const copy = copyJson(activeRules(s));
      copy.name = "";
      s.profiles.push(copy);
      s.activeProfile = s.profiles.length - 1;
    });
    return true;
  }

  removeProfile(index: number): void {
    if (this.settings.profiles.length <= 1) return;
    this.update((s) => {
      s.profiles.splice(index, 1);
      if (s.activeProfile >= s.profiles.length) s.activeProfile = s.profiles.length - 1;
      else if (s.activeProfile > index) s.activeProfile -= 1;
    });
  }

  profileName(index: number): string {
    return this.settings.profiles[index]?.name || this.t.profileName(index + 1);
  }

  // ---- the game --------------------------------------------------------------------

  gameStart(index = 0): boolean {
    const ok = this.game.start(index);
    this.changed();
    return ok;
  }

  gameNext(): boolean {
    const ok = this.game.next();
    this.changed();
    return ok;
  }

  gameFinish(): boolean {
    const ok = this.game.finish();
    this.changed();
    return ok;
  }

  gameHide(): boolean {
    const ok = this.game.hideQuestion();
    this.changed();
    return ok;
  }

  gameShowQuestion(): void {
    this.game.showQuestion();
    this.changed();
  }

  gameStop(): void {
    this.game.stop();
    this.changed();
  }

  // ---- PK bonus --------------------------------------------------------------------

  startBonus(factor: 2 | 3): void {
    this.bonus = { factor, phase: "offer", endsAt: this.now + this.settings.pk.seconds * 1000, manual: true };
    this.changed();
  }

  endBonus(): void {
    this.bonus = null;
    this.changed();
  }

  mark(): void {
    const at = this.now;
    this.markers = [...this.markers, at].slice(-100);
    this.pushFeed({ marker: this.markers.length, offset: this.live.since ? at - this.live.since : 0 }, "studio");
    this.notify("marker", String(this.markers.length));
  }

  // ---- remote controls ---------------------------------------------------------------

  /** Carries out one DeckCommand; the result goes back with deckAck. */
  deck(cmd: DeckCommand): unknown {
    const s = this.settings;
    switch (cmd.action) {
      case "status":
        return this.status();
      case "pause":
        this.pause();
        return true;
      case "resume":
        this.resume();
        return true;
      case "stop":
        this.stopAlerts();
        return true;
      case "down":
        this.setVolume((s.muted ? 0 : s.volume) - VOLUME_STEP);
        return true;
      case "up":
        this.setVolume((s.muted ? 0 : s.volume) + VOLUME_STEP);
        return true;
      case "volume":
        if (cmd.level === null) return false;
        this.setVolume(cmd.level);
        return true;
      case "mute":
        this.toggleMute();
        return true;
      case "test":
        this.test("gift");
        return true;
      case "mark":
        this.mark();
        return true;
      case "hideQuestion":
        return this.gameHide();
      case "next":
        return this.gameNext();
      case "finish":
        return this.gameFinish();
      case "panic":
        this.gameStop();
        return true;
      case "bonus2":
        this.startBonus(2);
        return true;
      case "bonus3":
        this.startBonus(3);
        return true;
      case "endBonus":
        this.endBonus();
        return true;
      case "profile":
        return cmd.level !== null && Number.isInteger(cmd.level) ? this.selectProfile(cmd.level - 1) : false;
      case "nextProfile":
        return this.selectProfile((s.activeProfile + 1) % s.profiles.length);
    }
    return false;
  }

  status(): ShowStatus {
    const now = this.now;
    const q = this.desk.queue;
    const cur = q.current;
    const g = this.game;
    return {
      volume: this.settings.muted ? 0 : this.settings.volume,
      queue: Math.min(q.waiting.length, 24),
      alert: cur ? cur.alert.kind : "idle",
      paused: q.paused,
      muted: this.settings.muted,
      profiles: this.settings.profiles.length,
      activeProfile: this.settings.activeProfile + 1,
      duration: cur ? Math.round(cur.endsAt - cur.startedAt) : 0,
      left: Math.round(q.left(now)),
      manual: this.settings.pk.manual,
      battle: battleOnScreen(this.battle, now)?.status === "running",
      bonus: bonusOnScreen(this.bonus, now) !== null,
      test: !q.paused,
      panic: g.panic,
      question: g.active && !g.hidden && g.mode !== "raffle",
      next: g.hasNext(),
      round: g.phase === "open",
    };
  }

  // ---- media, catalogue, bridge, Twitch -------------------------------------------------

  async importMedia(): Promise<void> {
    this.busy.add("import");
    this.changed(false);
    const r = await this.deps.command<unknown>("import", this.settings.lang);
    this.busy.delete("import");
    if (!r.ok) {
      this.notify("importFailed", r.error, "error");
      return;
    }
    const added = (Array.isArray(r.value) ? r.value : []).filter(isObject);
    if (!added.length) return this.changed(false);
    this.update((s) => {
      s.media = [...(added as unknown as MediaRecord[]), ...s.media];
    });
    this.notify("imported", String(added.length));
  }

  addMedia(record: MediaRecord): void {
    this.update((s) => {
      s.media = [record, ...s.media.filter((m) => m.id !== record.id)];
    });
  }

  async deleteMedia(id: string): Promise<boolean> {
    const r = await this.deps.command("deleteMedia", id);
    if (!r.ok) {
      this.notify("deleteFailed", r.error, "error");
      return false;
    }
    this.update((s) => {
      s.media = s.media.filter((m) => m.id !== id);
      for (const p of s.profiles) for (const k of ALERT_KINDS) if (p.rules[k].media === id) p.rules[k].media = "";
    });
    return true;
  }

  private async loadCatalog(roomId: string): Promise<void> {
    this.catalogRoom = roomId;
    const r = await this.deps.command<unknown>("catalog", roomId);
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
    if (JSON.stringify(gifts) !== JSON.stringify(this.settings.gifts)) this.update((s) => (s.gifts = gifts));
  }

  async setBridge(on: boolean, renew = false): Promise<void> {
    const r = on && renew ? await this.deps.command<string>("renewBridge", null) : await this.deps.command<string | null>("bridge", on);
    if (!r.ok) return this.notify("bridgeFailed", r.error, "error");
    this.bridge = typeof r.value === "string" ? { url: r.value, until: this.now + 600_000 } : { url: "", until: 0 };
    this.changed(false);
  }

  async twitchJoin(channel: string): Promise<void> {
    const r = await this.deps.command<number>("twitch", channel);
    // A program without the chat relay takes the channel and answers null.
    if (r.ok && r.value === null && channel) {
      this.twitch = { ...this.twitch, state: "unavailable" };
      this.changed(false);
      return;
    }
    if (!r.ok || typeof r.value !== "number") {
      this.notify("twitchFailed", r.ok ? "" : r.error, "error");
      return;
    }
    this.twitch = { state: channel ? "joining" : "off", epoch: r.value };
    if (this.settings.game.twitch !== channel) this.update((s) => (s.game.twitch = channel));
    this.changed(false);
  }

  // ---- what the overlays see -----------------------------------------------------------

  scene(): SceneState {
    const now = this.now;
    const s = this.settings;
    const t = this.t;
    const scene = emptyScene(s.lang);
    scene.audioView = this.audioView(now);
    const cur = this.desk.queue.current;
    if (cur) scene.alert = this.sceneAlert(cur.alert, cur.startedAt, cur.endsAt);
    scene.top = {
      title: s.top.title || t.scene.topTitle,
      items: this.book.topGifters(s.top.count).map((m) => ({ name: m.nickname, avatar: m.avatar, coins: m.coins })),
    };
    if (s.goal.visible) scene.goal = { kind: s.goal.kind, title: this.goalTitle(), value: this.goalValue(), target: s.goal.target };
    const g = this.game;
    if (g.active) {
      const tally = g.tally();
      const q = g.current;
      scene.game = {
        mode: g.mode,
        phase: g.phase === "open" ? "open" : "closed",
        question: g.hidden ? "" : (q?.text ?? ""),
        hidden: g.hidden,
        options: (q?.options ?? []).map((text, i) => ({ label: optionLabel(g.style, i), text, votes: tally[i] ?? 0 })),
        votes: tally.reduce((a, b) => a + b, 0),
        players: g.joinedCount(),
        joinRequired: s.game.joinRequired,
        correct: g.mode === "quiz" && g.phase === "closed" ? (q?.correct ?? -1) : -1,
        winner: g.winner ? { name: g.winner.name, avatar: g.winner.avatar } : null,
        leaders: g.mode === "quiz" ? g.leaders(5).map((p) => ({ name: p.name, avatar: p.avatar, points: p.points })) : [],
      };
    }
    const b = battleOnScreen(this.battle, now);
    if (b) {
      scene.battle = {
        status: b.status,
        endsAt: b.endsAt,
        sides: b.sides.slice(0, 2).map((x) => ({ name: x.name, avatar: x.avatar, score: x.score, ours: x.ours, top: x.top })),
      };
    }
    const bonus = bonusOnScreen(this.bonus, now);
    if (bonus) scene.pk = { factor: bonus.factor, phase: bonus.phase, endsAt: bonus.endsAt };
    scene.mascot = { character: s.mascot.character, bpm: s.mascot.bpm, ...this.mascot };
    scene.audience = { viewers: this.live.viewers, likes: this.stats.likes, joins: this.joins, follows: this.follows };
    return scene;
  }

  private sceneAlert(a: Alert, startedAt: number, endsAt: number): SceneState["alert"] {
    const s = this.settings;
    const master = s.muted ? 0 : s.volume / 100;
    return {
      uid: a.uid,
      kind: a.kind,
      segments: renderTemplate(a.template, a.values),
      name: a.viewer?.name ?? "",
      avatar: a.viewer?.avatar ?? "",
      gift: a.gift ? { id: a.gift.id, name: a.gift.name, count: a.gift.count } : null,
      media: a.media,
      sound: a.sound,
      speech: "",
      startedAt,
      duration: Math.max(0, endsAt - startedAt),
      volume: Math.round(master * (a.volume / 100) * 100) / 100,
      test: a.test,
    };
  }
}

function recent(list: SceneViewer[], viewer: { nickname: string; avatar: string }): SceneViewer[] {
  return [{ name: viewer.nickname, avatar: viewer.avatar }, ...list.filter((x) => x.name !== viewer.nickname)].slice(0, RECENT);
}

function copyJson<T>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}
