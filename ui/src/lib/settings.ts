// The studio's settings: one object, saved whole with `save` and read back with
// `init`. Reading is forgiving: every field is checked on its own and falls back
// to its default, and keys this version does not know are kept, so a setting
// written by a newer studio survives a round trip through an older one.

import { bool, cut, int, isObject, oneOf, type Json } from "./json";
import { pickLang, type Lang } from "./i18n";

export const ALERT_KINDS = [
  "gift", "follow", "subscribe", "share", "like", "join", "chat", "goal", "battleStart", "battleEnd", "win",
] as const;
export type AlertKind = (typeof ALERT_KINDS)[number];

export const SOUND_COUNT = 128;
export const MAX_PROFILES = 8;
export const MAX_QUEUE = 24;
export const MAX_TEMPLATE = 160;
export const MAX_MEDIA = 500;
export const MAX_QUESTIONS = 50;
export const MAX_OPTIONS = 6;
export const MIN_OPTIONS = 2;

export interface AlertRule {
  enabled: boolean;
  /** Gifts only: the least coins (price × count) that alert. */
  minCoins: number;
  /** 1 to 128 for sfxNNN.mp3; 0 for silence. */
  sound: number;
  /** A media id from the library, or "" for none. */
  media: string;
  /** "" uses the language's own wording. */
  template: string;
  seconds: number;
  /** 0 to 100, on top of the master volume. */
  volume: number;
}

export interface SpamSettings {
  /** The same gift from the same viewer within this many seconds joins the alert already queued or playing. */
  streakSeconds: number;
  /** One like alert per this many likes from one viewer. */
  likeEvery: number;
  /** Seconds between two like alerts, whoever sends them. */
  likeCooldown: number;
  /** Seconds before one viewer can raise the same kind of alert again (follow, share, join, chat). */
  userCooldown: number;
  maxQueue: number;
  /** Gifts worth at least bigCoins go before everything else waiting. */
  bigFirst: boolean;
  bigCoins: number;
}

export interface Profile {
  name: string;
  rules: Record<AlertKind, AlertRule>;
  spam: SpamSettings;
}

export interface MediaRecord {
  id: string;
  kind: "video" | "audio" | "image";
  name: string;
  size: number;
}

export interface GoalSettings {
  kind: "coins" | "likes";
  title: string;
  target: number;
  /** When reached, the next target is this much higher; 0 keeps the goal as it is. */
  step: number;
  visible: boolean;
}

export interface Question {
  text: string;
  options: string[];
  /** Index of the right option in a quiz; -1 when there is none. */
  correct: number;
}

export interface GameSettings {
  mode: "poll" | "quiz" | "raffle";
  style: "digits" | "letters";
  /** Only viewers who wrote !join may vote. */
  joinRequired: boolean;
  points: number;
  questions: Question[];
  twitch: string;
}

export interface GiftInfo {
  id: number;
  name: string;
  coins: number;
}

export interface Settings {
  lang: Lang;
  username: string;
  autoConnect: boolean;
  volume: number;
  muted: boolean;
  profiles: Profile[];
  /** Index into profiles. */
  activeProfile: number;
  media: MediaRecord[];
  goal: GoalSettings;
  top: { count: number; title: string };
  mascot: { character: "cat" | "duck" | "hatch"; bpm: number; reactions: boolean };
  pk: { manual: boolean; seconds: number };
  game: GameSettings;
  /** The room's gift list from the last catalogue, cheapest first, so tests and pictures work offline. */
  gifts: GiftInfo[];
}

const SECONDS: Record<AlertKind, number> = {
  gift: 6, follow: 4, subscribe: 6, share: 4, like: 3, join: 3, chat: 5, goal: 7, battleStart: 5, battleEnd: 5, win: 7,
};
const SOUNDS: Record<AlertKind, number> = {
  gift: 55, follow: 7, subscribe: 123, share: 33, like: 23, join: 19, chat: 17, goal: 124, battleStart: 77, battleEnd: 73, win: 122,
};
const OFF_BY_DEFAULT: readonly AlertKind[] = ["join", "chat"];

export function defaultRule(kind: AlertKind): AlertRule {
  return {
    enabled: !OFF_BY_DEFAULT.includes(kind),
    minCoins: 1,
    sound: SOUNDS[kind],
    media: "",
    template: "",
    seconds: SECONDS[kind],
    volume: 100,
  };
}

export const DEFAULT_SPAM: SpamSettings = {
  streakSeconds: 8,
  likeEvery: 100,
  likeCooldown: 20,
  userCooldown: 60,
  maxQueue: 12,
  bigFirst: true,
  bigCoins: 500,
};

export function defaultProfile(name = ""): Profile {
  const rules = {} as Record<AlertKind, AlertRule>;
  for (const kind of ALERT_KINDS) rules[kind] = defaultRule(kind);
  return { name, rules, spam: { ...DEFAULT_SPAM } };
}

export function defaultSettings(): Settings {
  return {
    lang: "ro",
    username: "",
    autoConnect: false,
    volume: 80,
    muted: false,
    profiles: [defaultProfile()],
    activeProfile: 0,
    media: [],
    goal: { kind: "coins", title: "", target: 1000, step: 1000, visible: true },
    top: { count: 5, title: "" },
    mascot: { character: "cat", bpm: 110, reactions: true },
    pk: { manual: false, seconds: 30 },
    game: { mode: "poll", style: "digits", joinRequired: false, points: 10, questions: [], twitch: "" },
    gifts: [],
  };
}

const MEDIA_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\.(webm|mp4|mov|mp3|wav|m4a|ogg|gif|jpg|jpeg|png|webp)$/;

export function isMediaId(v: unknown): v is string {
  return typeof v === "string" && MEDIA_ID.test(v);
}

/** Plain text for the screen: no control characters, bounded. */
export function cleanText(v: unknown, max: number, fallback = ""): string {
  if (typeof v !== "string") return fallback;
  return cut(v.replace(/[\u0000-\u001f\u007f]/g, " "), max);
}

function readRule(v: unknown, kind: AlertKind): AlertRule {
  const d = defaultRule(kind);
  if (!isObject(v)) return d;
  return {
    enabled: bool(v.enabled, d.enabled),
    minCoins: int(v.minCoins, 0, 1_000_000, d.minCoins),
    sound: int(v.sound, 0, SOUND_COUNT, d.sound),
    media: isMediaId(v.media) ? v.media : "",
    template: cleanText(v.template, MAX_TEMPLATE),
    seconds: int(v.seconds, 1, 60, d.seconds),
    volume: int(v.volume, 0, 100, d.volume),
  };
}

function readSpam(v: unknown): SpamSettings {
  const d = DEFAULT_SPAM;
  const s = isObject(v) ? v : {};
  return {
    streakSeconds: int(s.streakSeconds, 0, 60, d.streakSeconds),
    likeEvery: int(s.likeEvery, 1, 100_000, d.likeEvery),
    likeCooldown: int(s.likeCooldown, 0, 600, d.likeCooldown),
    userCooldown: int(s.userCooldown, 0, 3600, d.userCooldown),
    maxQueue: int(s.maxQueue, 1, MAX_QUEUE, d.maxQueue),
    bigFirst: bool(s.bigFirst, d.bigFirst),
    bigCoins: int(s.bigCoins, 1, 1_000_000, d.bigCoins),
  };
}

function readProfile(v: unknown): Profile {
  const p = isObject(v) ? v : {};
  const rules = isObject(p.rules) ? p.rules : {};
  const out = defaultProfile(cleanText(p.name, 32));
  for (const kind of ALERT_KINDS) out.rules[kind] = readRule(rules[kind], kind);
  out.spam = readSpam(p.spam);
  return out;
}

function readMedia(v: unknown): MediaRecord | null {
  if (!isObject(v) || !isMediaId(v.id)) return null;
  const kind = oneOf(v.kind, ["video", "audio", "image"] as const, "video");
  return { id: v.id, kind, name: cleanText(v.name, 200, v.id), size: int(v.size, 0, Number.MAX_SAFE_INTEGER, 0) };
}

function readQuestion(v: unknown): Question | null {
  if (!isObject(v)) return null;
  const options = (Array.isArray(v.options) ? v.options : []).slice(0, MAX_OPTIONS).map((o) => cleanText(o, 60));
  while (options.length < MIN_OPTIONS) options.push("");
  const correct = typeof v.correct === "number" && Number.isInteger(v.correct) && v.correct >= 0 && v.correct < options.length ? v.correct : -1;
  return { text: cleanText(v.text, 200), options, correct };
}

function readGift(v: unknown): GiftInfo | null {
  if (!isObject(v) || typeof v.id !== "number" || !Number.isSafeInteger(v.id) || v.id <= 0) return null;
  return { id: v.id, name: cleanText(v.name, 60), coins: int(v.coins, 0, 10_000_000, 0) };
}

function list<T>(v: unknown, max: number, read: (x: unknown) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const x of v) {
    const item = read(x);
    if (item) out.push(item);
    if (out.length >= max) break;
  }
  return out;
}

/** The settings in a saved value (null or anything unreadable gives the defaults). */
export function readSettings(raw: unknown): Settings {
  const d = defaultSettings();
  const r = isObject(raw) ? raw : {};
  const profiles = list(r.profiles, MAX_PROFILES, readProfile);
  const goal = isObject(r.goal) ? r.goal : {};
  const top = isObject(r.top) ? r.top : {};
  const mascot = isObject(r.mascot) ? r.mascot : {};
  const pk = isObject(r.pk) ? r.pk : {};
  const game = isObject(r.game) ? r.game : {};
  const seen = new Set<string>();
  const media = list(r.media, MAX_MEDIA, readMedia).filter((m) => !seen.has(m.id) && (seen.add(m.id), true));
  const settings: Settings = {
    lang: pickLang(r.lang),
    username: cleanText(r.username, 40),
    autoConnect: bool(r.autoConnect, d.autoConnect),
    volume: int(r.volume, 0, 100, d.volume),
    muted: bool(r.muted, d.muted),
    profiles: profiles.length ? profiles : d.profiles,
    activeProfile: 0,
    media,
    goal: {
      kind: oneOf(goal.kind, ["coins", "likes"] as const, d.goal.kind),
      title: cleanText(goal.title, 60),
      target: int(goal.target, 1, 100_000_000, d.goal.target),
      step: int(goal.step, 0, 100_000_000, d.goal.step),
      visible: bool(goal.visible, d.goal.visible),
    },
    top: { count: int(top.count, 3, 10, d.top.count), title: cleanText(top.title, 40) },
    mascot: {
      character: oneOf(mascot.character, ["cat", "duck", "hatch"] as const, d.mascot.character),
      bpm: int(mascot.bpm, 40, 200, d.mascot.bpm),
      reactions: bool(mascot.reactions, d.mascot.reactions),
    },
    pk: { manual: bool(pk.manual, d.pk.manual), seconds: int(pk.seconds, 5, 600, d.pk.seconds) },
    game: {
      mode: oneOf(game.mode, ["poll", "quiz", "raffle"] as const, d.game.mode),
      style: oneOf(game.style, ["digits", "letters"] as const, d.game.style),
      joinRequired: bool(game.joinRequired, d.game.joinRequired),
      points: int(game.points, 1, 1000, d.game.points),
      questions: list(game.questions, MAX_QUESTIONS, readQuestion),
      twitch: cleanText(game.twitch, 25),
    },
    gifts: list(r.gifts, 400, readGift),
  };
  settings.activeProfile = int(r.activeProfile, 0, settings.profiles.length - 1, 0);
  // Keys of a newer version ride along untouched.
  return { ...(r as Json), ...settings } as Settings;
}

/** The alert rule that applies to a kind in the active profile. */
export function activeRules(s: Settings): Profile {
  return s.profiles[s.activeProfile] ?? s.profiles[0] ?? defaultProfile();
}
