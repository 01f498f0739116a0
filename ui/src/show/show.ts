// The show: everything the studio runs between the live room and the overlays.
// Plain TypeScript with no DOM, so that remote controls get their answer at once
// (the state is right here, not in a component) and tests can run it in node
// with a made-up clock and a fake program.
//
// This class is the coordinator: it owns the settings, the notices and the
// feed, routes each frame of the studio stream, and keeps one controller per
// feature (live room, alerts, battle, goal, game, remotes, media, scene). The
// pages talk to it; the controllers talk to it only through ShowContext.

import type { Alert } from "../lib/alerts";
import { AudienceBook } from "../lib/audience-book";
import type { Battle, PkBonus } from "../lib/battle";
import { readDeckCommand, type DeckCommand, type ShowStatus } from "../lib/deck";
import { giftOf, likesOf, readViewer } from "../lib/events";
import type { Game } from "../lib/game";
import { TEXTS, type Texts } from "../lib/i18n";
import { isObject, num, str, type Json } from "../lib/json";
import type { CoalescingPublisher } from "../lib/publisher";
import { emptyScene, type Mood, type SceneState, type SceneViewer } from "../lib/scene-state";
import { activeRules, MAX_PROFILES, readSettings, type AlertKind, type MediaRecord, type Settings } from "../lib/settings";
import { AlertsController } from "./alerts";
import { BattleController } from "./battle";
import type { NoticeKey, ShowContext, ShowDeps } from "./context";
import { DeckController, VOLUME_STEP, type DeckTarget } from "./deck";
import { GameController } from "./game";
import { GoalController } from "./goal";
import { LiveController, type LiveInfo, type SessionStats } from "./live";
import { MediaController } from "./media";
import { SceneController, type ReceiptInfo, type SourceInfo } from "./scene";
import { SongRequests } from "../lib/song-requests";
import { readLinks } from "../lib/links";
import { copyObsProfile, obsFor, removeObsProfile } from "./obs";

export type { CommandFn, CommandResult, NoticeKey, ShowDeps } from "./context";
export type { LiveInfo, LiveMode, SessionStats } from "./live";
export type { ReceiptInfo, SourceInfo } from "./scene";
export { VOLUME_STEP };

export interface FeedItem {
  id: number;
  at: number;
  /** The frame as it came; rows are worded when drawn, so a language switch rewords them all. */
  value: unknown;
  /** Where it came from when not the live room. */
  via: "" | "bridge" | "twitch" | "studio";
}

export interface Notice {
  id: number;
  key: NoticeKey;
  arg: string;
  tone: "ok" | "error";
  at: number;
}

export const FEED_LIMIT = 200;
const SAVE_DELAY_MS = 500;
const NOTICE_MS = 6000;
/** A phone silent for longer than this has gone; its next read is a new connection. */
const PAIRED_QUIET_MS = 10_000;

export class Show implements ShowContext, DeckTarget {
  settings: Settings = readSettings(null);
  /** The overlay base address from init ("<baseUrl>/<overlayToken>/"). */
  base = "";
  init: "loading" | "ready" | "failed" = "loading";
  initError = "";
  readonly book = new AudienceBook();
  feed: FeedItem[] = [];
  markers: number[] = [];
  notices: Notice[] = [];
  saving: "idle" | "pending" | "saving" | "error" = "idle";
  twitch = { state: "off" as "off" | "joining" | "chat" | "retry" | "stopped", epoch: 0 };
  bridge = { url: "", until: 0 };
  /** Chat's song requests for the Spotify search. */
  songs = new SongRequests();
  /** The last phone that read the show, by the studio's clock. */
  paired = { at: 0, route: "" };
  busy = new Set<string>();
  /** Bumped on every change; the page redraws when it moves. */
  version = 0;

  readonly liveRoom: LiveController;
  readonly alerts: AlertsController;
  readonly battles: BattleController;
  readonly goal: GoalController;
  readonly games: GameController;
  readonly remotes: DeckController;
  readonly media: MediaController;
  readonly overlay: SceneController;

  private listeners = new Set<() => void>();
  private nextFeedId = 1;
  private nextNoticeId = 1;
  private saveTimer: unknown = null;
  private houseTimer: unknown = null;

  constructor(readonly deps: ShowDeps) {
    this.alerts = new AlertsController(this);
    this.battles = new BattleController(this, this.alerts);
    this.goal = new GoalController(this, this.alerts, () => this.stats);
    this.games = new GameController(this);
    this.remotes = new DeckController(this, this);
    this.media = new MediaController(this, this.busy);
    this.overlay = new SceneController(this, () => this.scene());
    this.liveRoom = new LiveController(this, this.busy, { onSession: (fresh) => this.sessionChanged(fresh) });
  }

  // ---- what the pages read ---------------------------------------------------------

  get t(): Texts {
    return TEXTS[this.settings.lang];
  }
  get profile() {
    return activeRules(this.settings);
  }
  get now(): number {
    return this.deps.timers.now();
  }
  get live(): LiveInfo {
    return this.liveRoom.live;
  }
  get stats(): SessionStats {
    return this.liveRoom.stats;
  }
  get totals() {
    return this.liveRoom.totals;
  }
  get connectError(): string {
    return this.liveRoom.connectError;
  }
  get desk() {
    return this.alerts.desk;
  }
  get paused(): boolean {
    return this.alerts.paused;
  }
  get game(): Game {
    return this.games.game;
  }
  get battle(): Battle | null {
    return this.battles.battle;
  }
  get bonus(): PkBonus | null {
    return this.battles.bonus;
  }
  get publisher(): CoalescingPublisher {
    return this.overlay.publisher;
  }
  get sources(): Map<string, SourceInfo> {
    return this.overlay.sources;
  }
  get receipts(): Map<string, ReceiptInfo> {
    return this.overlay.receipts;
  }
  get overlays(): number | null {
    return this.overlay.overlays;
  }
  get mascot() {
    return this.overlay.mascot;
  }
  get joins(): SceneViewer[] {
    return this.overlay.joins;
  }
  get follows(): SceneViewer[] {
    return this.overlay.follows;
  }
  get savePending(): boolean {
    return this.saving === "pending" || this.saving === "saving";
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Something changed: redraw, and tell the overlays. */
  changed(overlays = true): void {
    this.version++;
    for (const l of this.listeners) l();
    // Nothing goes out before the settings are read: a half-made state would replace the overlays' last one.
    if (overlays && this.init === "ready") this.overlay.publisher.changed();
  }

  react(mood: Mood, text: string): void {
    this.overlay.react(mood, text);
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
    this.games.configure();
    this.init = "ready";
    this.scheduleHousekeeping();
    this.changed();
    this.publisher.resend();
    if (this.settings.autoConnect && this.settings.username && this.live.mode === "none") void this.connect(this.settings.username);
    if (this.settings.game.twitch) void this.twitchJoin(this.settings.game.twitch);
    // The voice connection outlives a reload of the page: alerts speak again at once.
    void this.alerts.speech.refresh();
  }

  /** Checks what depends on the clock alone: overlays gone quiet, a finished battle, a bonus run out. */
  private scheduleHousekeeping(): void {
    if (this.houseTimer !== null) return;
    const run = () => {
      this.houseTimer = this.deps.timers.setTimeout(run, 1000);
      const now = this.now;
      let dirty = this.overlay.audioMoved(now);
      if (this.battles.housekeep(now)) dirty = true;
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
    this.games.configure();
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

  notify(key: NoticeKey, arg = "", tone: Notice["tone"] = "ok"): void {
    this.notices = [...this.notices.slice(-3), { id: this.nextNoticeId++, key, arg, tone, at: this.now }];
    this.changed(false);
  }

  // ---- the live room -------------------------------------------------------------

  connect(name: string): Promise<boolean> {
    return this.liveRoom.connect(name);
  }

  disconnect(): Promise<void> {
    return this.liveRoom.disconnect();
  }

  reconnect(): Promise<void> {
    return this.liveRoom.reconnect();
  }

  /**
   * The session changed hands. Whatever belonged to the old room goes now: its
   * alerts (waiting or on screen), battle and bonus, mascot reaction. A fresh
   * session also starts its counts, audience, feed and goal from zero.
   */
  private sessionChanged(fresh: boolean): void {
    this.alerts.clear();
    this.battles.clear();
    if (!fresh) return;
    this.book.clear();
    this.overlay.clearAudience();
    this.markers = [];
    this.feed = [];
    this.goal.clear();
    this.games.newSession();
  }

  // ---- the studio stream ---------------------------------------------------------

  /** One frame of the studio event stream. Returns the deckAck argument when the frame was a DeckCommand. */
  handleFrame(frame: unknown): { id: string; result: unknown } | null {
    if (!isObject(frame)) return null;
    const deck = readDeckCommand(frame);
    if (deck) return this.remotes.answer(deck);
    if ("event" in frame && "session" in frame) this.liveFrame(frame);
    else if (isObject(frame.twitch)) this.twitchFrame(frame.twitch);
    else if (isObject(frame.control)) this.controlFrame(frame.control);
    else if (isObject(frame.source)) this.changed(this.overlay.source(frame.source));
    else if (isObject(frame.receipt)) {
      if (this.overlay.receipt(frame.receipt)) this.changed(false);
    } else if (isObject(frame.acceptedInput)) {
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
    const got = this.liveRoom.accept(frame);
    if (!got) return;
    if (got.status) {
      this.pushFeed(frame, "");
      this.changed();
      return;
    }
    this.liveEvent(got.event);
    this.pushFeed(frame, "");
  }

  /** One audience event of the current session (from the room or the local bridge). */
  liveEvent(e: Json): void {
    const now = this.now;
    const type = str(e.type);
    const viewer = readViewer(e);
    const t = this.t.scene;
    const stats = this.stats;
    let overlays = true;
    switch (type) {
      case "gift": {
        const g = giftOf(e);
        this.liveRoom.gift(g.count, g.coins);
        if (viewer && g.coins > 0) this.react("love", t.thanks(viewer.nickname));
        break;
      }
      case "like":
        stats.likes += likesOf(e);
        break;
      case "follow":
        stats.follows += 1;
        if (viewer) this.overlay.followed(viewer);
        if (viewer) this.react("happy", t.welcomeName(viewer.nickname));
        break;
      case "share":
        stats.shares += 1;
        if (viewer) this.react("wow", t.thanksShare(viewer.nickname));
        break;
      case "subscribe":
        stats.subscribes += 1;
        if (viewer) this.react("party", t.thanks(viewer.nickname));
        break;
      case "join":
        stats.joins += 1;
        if (viewer) this.overlay.joined(viewer);
        break;
      case "chat":
        stats.chats += 1;
        overlays = !!viewer && this.games.chat({ key: viewer.key, name: viewer.nickname, avatar: viewer.avatar }, str(e.comment));
        if (viewer) this.songs.chat(readLinks(this.settings).songCommand, { key: viewer.key, name: viewer.nickname }, str(e.comment), this.now);
        break;
      case "viewers": {
        const n = num(e.viewerCount);
        if (n !== null) this.liveRoom.setViewers(n);
        break;
      }
      case "battle":
      case "battleScore":
        this.battles.event(e, this.live.owner);
        break;
      default:
        overlays = false;
    }
    if (viewer) this.book.add(e, now);
    if (this.alerts.offer(e)) overlays = true;
    this.goal.check();
    this.changed(overlays);
  }

  private twitchFrame(t: Json): void {
    if (num(t.epoch) !== this.twitch.epoch || !this.twitch.epoch) return;
    if (isObject(t.event)) {
      const e = t.event;
      const viewer = readViewer(e);
      const took = viewer ? this.games.chat({ key: viewer.key, name: viewer.nickname, avatar: viewer.avatar }, str(e.comment)) : false;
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

  liveSources(now = this.now): SourceInfo[] {
    return this.overlay.liveSources(now);
  }

  audioView(now: number): "alerts" | "all" {
    return this.overlay.audioView(now);
  }

  private pushFeed(value: unknown, via: FeedItem["via"]): void {
    const item: FeedItem = { id: this.nextFeedId++, at: this.now, value, via };
    this.feed = this.feed.length >= FEED_LIMIT ? [item, ...this.feed.slice(0, FEED_LIMIT - 1)] : [item, ...this.feed];
  }

  // ---- alerts ----------------------------------------------------------------------

  pause(): void {
    this.alerts.pause();
  }

  resume(): void {
    this.alerts.resume();
  }

  skip(): boolean {
    return this.alerts.skip();
  }

  stopAlerts(): void {
    this.alerts.stop();
  }

  test(kind: AlertKind): void {
    this.alerts.test(kind, { title: () => this.goal.title(), target: this.settings.goal.target });
  }

  /** An alert's text as the studio lists it, in the language of the moment. */
  alertText(a: Alert): string {
    return this.alerts.text(a);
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

  // ---- profiles --------------------------------------------------------------------

  selectProfile(index: number): boolean {
    if (index < 0 || index >= this.settings.profiles.length) return false;
    if (index !== this.settings.activeProfile) obsFor(this).disarm();
    this.update((s) => (s.activeProfile = index));
    return true;
  }

  addProfile(): boolean {
    if (this.settings.profiles.length >= MAX_PROFILES) return false;
    this.update((s) => {
      const copy = copyJson(activeRules(s));
      copy.name = "";
      s.profiles.push(copy);
      copyObsProfile(s, s.activeProfile, s.profiles.length - 1);
      s.activeProfile = s.profiles.length - 1;
    });
    return true;
  }

  removeProfile(index: number): void {
    if (this.settings.profiles.length <= 1) return;
    obsFor(this).disarm();
    this.update((s) => {
      s.profiles.splice(index, 1);
      removeObsProfile(s, index);
      if (s.activeProfile >= s.profiles.length) s.activeProfile = s.profiles.length - 1;
      else if (s.activeProfile > index) s.activeProfile -= 1;
    });
  }

  profileName(index: number): string {
    return this.settings.profiles[index]?.name || this.t.profileName(index + 1);
  }

  // ---- game, battle, goal ------------------------------------------------------------

  gameStart(index = 0): boolean {
    return this.games.start(index);
  }
  gameNext(): boolean {
    return this.games.next();
  }
  gameFinish(): boolean {
    return this.games.finish();
  }
  gameHide(): boolean {
    return this.games.hide();
  }
  gameShowQuestion(): void {
    this.games.showQuestion();
  }
  gameStop(): void {
    this.games.stop();
  }

  startBonus(factor: 2 | 3): void {
    this.battles.startBonus(factor);
  }

  endBonus(): void {
    this.battles.endBonus();
  }

  goalValue(): number {
    return this.goal.value();
  }

  goalTitle(): string {
    return this.goal.title();
  }

  resetGoal(): void {
    this.goal.reset();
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
    return this.remotes.run(cmd);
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
      duration: cur ? Math.round(q.endOf(cur) - cur.startedAt) : 0,
      left: Math.round(q.left(now)),
      manual: this.settings.pk.manual,
      battle: this.battles.running(now),
      bonus: this.battles.scene(now).bonus !== null,
      // A test plays at once, paused or not.
      test: true,
      panic: g.panic,
      question: g.active && !g.hidden && g.mode !== "raffle",
      next: g.hasNext(),
      round: g.phase === "open",
    };
  }

  // ---- media, bridge, Twitch ----------------------------------------------------------

  importMedia(): Promise<void> {
    return this.media.importFiles();
  }

  addMedia(record: MediaRecord): void {
    this.media.add(record);
  }

  deleteMedia(id: string): Promise<boolean> {
    return this.media.remove(id);
  }

  async setBridge(on: boolean, renew = false): Promise<void> {
    const r = on && renew ? await this.deps.command<string>("renewBridge", null) : await this.deps.command<string | null>("bridge", on);
    if (!r.ok) return this.notify("bridgeFailed", r.error, "error");
    this.bridge = typeof r.value === "string" ? { url: r.value, until: this.now + 600_000 } : { url: "", until: 0 };
    this.changed(false);
  }

  async twitchJoin(channel: string): Promise<void> {
    const r = await this.deps.command<number>("twitch", channel);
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
    const scene = emptyScene(s.lang);
    scene.audioView = this.audioView(now);
    scene.alert = this.alerts.sceneAlert();
    scene.top = {
      title: s.top.title || this.t.scene.topTitle,
      items: this.book.topGifters(s.top.count).map((m) => ({ name: m.nickname, avatar: m.avatar, coins: m.coins })),
    };
    if (s.goal.visible) scene.goal = { kind: s.goal.kind, title: this.goal.title(), value: this.goal.value(), target: s.goal.target };
    scene.game = this.games.scene();
    const { battle: b, bonus } = this.battles.scene(now);
    if (b) {
      scene.battle = {
        status: b.status,
        endsAt: b.endsAt,
        sides: b.sides.slice(0, 2).map((x) => ({ name: x.name, avatar: x.avatar, score: x.score, ours: x.ours, top: x.top })),
      };
    }
    if (bonus) scene.pk = { factor: bonus.factor, phase: bonus.phase, endsAt: bonus.endsAt };
    scene.mascot = { character: s.mascot.character, bpm: s.mascot.bpm, ...this.mascot };
    scene.audience = { viewers: this.live.viewers, likes: this.stats.likes, joins: this.joins, follows: this.follows };
    return scene;
  }
}

function copyJson<T>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}
