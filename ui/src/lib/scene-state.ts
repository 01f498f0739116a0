// The one state object the studio publishes to every overlay. Each overlay
// shows its part of it; a late overlay starts from the copy the program keeps.
// Times are milliseconds of the studio's clock (the same machine as the overlays).

import type { Segment } from "./templates";
import { bool, cut, int, isObject, num, obj, oneOf, str } from "./json";
import { pickLang, type Lang } from "./i18n";

export const SCENE_VERSION = 1;

export interface SceneViewer {
  name: string;
  avatar: string;
}

export const SCENE_ALERT_KINDS = [
  "gift", "follow", "subscribe", "share", "like", "join", "chat", "goal", "battleStart", "battleEnd", "win", "effect",
] as const;
export type SceneAlertKind = (typeof SCENE_ALERT_KINDS)[number];

export interface SceneAlert {
  uid: string;
  kind: SceneAlertKind;
  segments: Segment[];
  name: string;
  avatar: string;
  gift: { id: number; name: string; count: number } | null;
  media: { id: string; kind: "video" | "audio" | "image" } | null;
  /** 1 to 128, or 0. */
  sound: number;
  /** An id for speech/<id>, or "". */
  speech: string;
  startedAt: number;
  duration: number;
  /** When its (first) event came, by the studio's clock: the lag from the room to the screen. */
  eventAt: number;
  /** 0 to 1, master volume and mute included. */
  volume: number;
  test: boolean;
}

export interface SceneTop {
  title: string;
  items: (SceneViewer & { coins: number })[];
}

export interface SceneGoal {
  kind: "coins" | "likes";
  title: string;
  value: number;
  target: number;
}

export interface SceneGame {
  mode: "poll" | "quiz" | "raffle";
  phase: "open" | "closed";
  question: string;
  hidden: boolean;
  options: { label: string; text: string; votes: number }[];
  votes: number;
  players: number;
  joinRequired: boolean;
  /** The right option once a quiz round is closed, else -1. */
  correct: number;
  /** `twitch`: the player joined from Twitch chat (absent for TikTok viewers). */
  winner: (SceneViewer & { twitch?: true }) | null;
  leaders: (SceneViewer & { points: number; twitch?: true })[];
}

export interface SceneSide extends SceneViewer {
  score: number;
  ours: boolean;
  top: (SceneViewer & { score: number })[];
}

export interface SceneBattle {
  status: "running" | "finished";
  endsAt: number | null;
  sides: SceneSide[];
}

export interface ScenePk {
  factor: number;
  phase: "offer" | "won";
  endsAt: number;
}

export const MOODS = ["idle", "love", "happy", "wow", "party"] as const;
export type Mood = (typeof MOODS)[number];

export interface SceneMascot {
  character: "cat" | "duck" | "hatch";
  bpm: number;
  mood: Mood;
  /** Changes with every reaction, so the same mood twice still plays twice. */
  seq: number;
  until: number;
  text: string;
}

export interface SceneAudience {
  viewers: number | null;
  likes: number;
  joins: SceneViewer[];
  follows: SceneViewer[];
}

export interface SceneState {
  v: typeof SCENE_VERSION;
  lang: Lang;
  at: number;
  /** Which view plays the sound, so that two overlays never play it twice. */
  audioView: "alerts" | "all";
  alert: SceneAlert | null;
  top: SceneTop;
  goal: SceneGoal | null;
  game: SceneGame | null;
  battle: SceneBattle | null;
  pk: ScenePk | null;
  mascot: SceneMascot;
  audience: SceneAudience;
}

export function emptyScene(lang: Lang = "ro"): SceneState {
  return {
    v: SCENE_VERSION,
    lang,
    at: 0,
    audioView: "all",
    alert: null,
    top: { title: "", items: [] },
    goal: null,
    game: null,
    battle: null,
    pk: null,
    mascot: { character: "cat", bpm: 110, mood: "idle", seq: 0, until: 0, text: "" },
    audience: { viewers: null, likes: 0, joins: [], follows: [] },
  };
}

// ---- reading a published value (the overlay trusts nothing it did not check) ----

const text = (v: unknown, max: number) => cut(str(v), max);
const picture = (v: unknown) => {
  const s = str(v);
  return s.startsWith("https://") || /^av-face[0-5]\.png$/.test(s) ? cut(s, 2048) : "";
};
const count = (v: unknown) => int(v, 0, Number.MAX_SAFE_INTEGER, 0);
const time = (v: unknown) => num(v) ?? 0;

function viewer(v: unknown): SceneViewer {
  const o = obj(v);
  return { name: text(o.name, 64), avatar: picture(o.avatar) };
}

/** {twitch: true} for a player from Twitch chat, else nothing. */
function twitchMark(v: unknown): { twitch?: true } {
  return obj(v).twitch === true ? { twitch: true } : {};
}

function arr<T>(v: unknown, max: number, read: (x: unknown) => T): T[] {
  return Array.isArray(v) ? v.slice(0, max).map(read) : [];
}

function readAlert(v: unknown): SceneAlert | null {
  if (!isObject(v) || typeof v.uid !== "string" || !v.uid) return null;
  const gift = isObject(v.gift) ? { id: count(v.gift.id), name: text(v.gift.name, 64), count: count(v.gift.count) } : null;
  const media = isObject(v.media) && typeof v.media.id === "string" && /^[0-9a-fA-F-]{36}\.[a-z0-9]{2,4}$/.test(v.media.id)
    ? { id: v.media.id, kind: oneOf(v.media.kind, ["video", "audio", "image"] as const, "image") }
    : null;
  return {
    uid: text(v.uid, 64),
    kind: oneOf(v.kind, SCENE_ALERT_KINDS, "effect"),
    segments: arr(v.segments, 24, (s) => (bool(obj(s).mark, false) ? { text: text(obj(s).text, 240), mark: true as const } : { text: text(obj(s).text, 240) })),
    name: text(v.name, 64),
    avatar: picture(v.avatar),
    gift,
    media,
    sound: int(v.sound, 0, 128, 0),
    speech: /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.mp3$/.test(str(v.speech)) ? str(v.speech) : "",
    startedAt: time(v.startedAt),
    duration: int(v.duration, 0, 600_000, 0),
    eventAt: time(v.eventAt),
    volume: Math.min(1, num(v.volume) ?? 1),
    test: bool(v.test, false),
  };
}

export function readScene(value: unknown): SceneState | null {
  if (!isObject(value) || value.v !== SCENE_VERSION) return null;
  const d = emptyScene(pickLang(value.lang));
  const top = obj(value.top);
  const goal = isObject(value.goal) ? value.goal : null;
  const game = isObject(value.game) ? value.game : null;
  const battle = isObject(value.battle) ? value.battle : null;
  const pk = isObject(value.pk) ? value.pk : null;
  const mascot = obj(value.mascot);
  const audience = obj(value.audience);
  return {
    ...d,
    at: time(value.at),
    audioView: oneOf(value.audioView, ["alerts", "all"] as const, "all"),
    alert: readAlert(value.alert),
    top: { title: text(top.title, 40), items: arr(top.items, 10, (x) => ({ ...viewer(x), coins: count(obj(x).coins) })) },
    goal: goal && {
      kind: oneOf(goal.kind, ["coins", "likes"] as const, "coins"),
      title: text(goal.title, 60),
      value: count(goal.value),
      target: Math.max(1, count(goal.target)),
    },
    game: game && {
      mode: oneOf(game.mode, ["poll", "quiz", "raffle"] as const, "poll"),
      phase: oneOf(game.phase, ["open", "closed"] as const, "open"),
      question: text(game.question, 200),
      hidden: bool(game.hidden, false),
      options: arr(game.options, 6, (o) => ({ label: text(obj(o).label, 2), text: text(obj(o).text, 60), votes: count(obj(o).votes) })),
      votes: count(game.votes),
      players: count(game.players),
      joinRequired: bool(game.joinRequired, false),
      correct: int(game.correct, -1, 5, -1),
      winner: isObject(game.winner) ? { ...viewer(game.winner), ...twitchMark(game.winner) } : null,
      leaders: arr(game.leaders, 5, (x) => ({ ...viewer(x), points: count(obj(x).points), ...twitchMark(x) })),
    },
    battle: battle && {
      status: oneOf(battle.status, ["running", "finished"] as const, "running"),
      endsAt: num(battle.endsAt),
      sides: arr(battle.sides, 8, (x) => {
        const s = obj(x);
        return { ...viewer(s), score: count(s.score), ours: bool(s.ours, false), top: arr(s.top, 3, (g) => ({ ...viewer(g), score: count(obj(g).score) })) };
      }),
    },
    pk: pk && { factor: int(pk.factor, 2, 3, 2), phase: oneOf(pk.phase, ["offer", "won"] as const, "offer"), endsAt: time(pk.endsAt) },
    mascot: {
      character: oneOf(mascot.character, ["cat", "duck", "hatch"] as const, "cat"),
      bpm: int(mascot.bpm, 40, 200, 110),
      mood: oneOf(mascot.mood, MOODS, "idle"),
      seq: count(mascot.seq),
      until: time(mascot.until),
      text: text(mascot.text, 80),
    },
    audience: {
      viewers: num(audience.viewers),
      likes: count(audience.likes),
      joins: arr(audience.joins, 6, viewer),
      follows: arr(audience.follows, 6, viewer),
    },
  };
}
