// Reading the studio event stream: what each frame says, and the live state it implies.

import { counted, type Lang, type Texts } from "./i18n";

type Json = Record<string, unknown>;

function isObject(v: unknown): v is Json {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function num(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null;
}

/** Badge of a frame; the studio colours rows by it. */
export type FrameKind =
  | "chat"
  | "gift"
  | "like"
  | "join"
  | "follow"
  | "share"
  | "subscribe"
  | "viewers"
  | "battle"
  | "status"
  | "twitch"
  | "deck"
  | "control"
  | "overlay"
  | "other";

export interface FrameSummary {
  kind: FrameKind;
  /** Who acted, when someone did. */
  who: string;
  text: string;
}

const MAX_TEXT = 240;

function clip(text: string): string {
  return text.length > MAX_TEXT ? `${text.slice(0, MAX_TEXT - 1)}…` : text;
}

function nickname(event: Json, t: Texts): string {
  const user = isObject(event.user) ? event.user : {};
  return str(user.nickname) || str(user.uniqueId) || t.frame.someone;
}

function describeLive(event: Json, t: Texts, lang: Lang): FrameSummary {
  const f = t.frame;
  const mode = str(event.mode);
  if (mode === "connecting") return { kind: "status", who: "", text: str(event.info) || f.connectingTo(str(event.name)) };
  if (mode === "live") return { kind: "status", who: "", text: f.liveAs(str(event.name)) };
  if (mode === "demo") return { kind: "status", who: "", text: str(event.info) };

  const type = str(event.type);
  const who = nickname(event, t);
  switch (type) {
    case "chat":
      return { kind: "chat", who, text: clip(str(event.comment)) };
    case "gift":
      return { kind: "gift", who, text: f.gift(str(event.giftName) || `#${num(event.giftId) ?? "?"}`, num(event.repeatCount) ?? 1) };
    case "like":
      return { kind: "like", who, text: f.like(num(event.likeCount) ?? 1) };
    case "join":
    case "follow":
    case "share":
      return { kind: type, who, text: f[type] };
    case "subscribe":
      return { kind: "subscribe", who, text: f.subscribe(num(event.subMonth) ?? 1) };
    case "viewers":
      return { kind: "viewers", who: "", text: f.viewersNow(counted(lang, num(event.viewerCount) ?? 0, t.viewers)) };
    case "battle":
      return { kind: "battle", who: "", text: [f.battle, str(event.status)].filter(Boolean).join(" · ") };
    case "battleScore":
      return { kind: "battle", who: "", text: f.battleScore };
    default:
      return { kind: "other", who: "", text: type || clip(JSON.stringify(event)) };
  }
}

/** One line for a frame of the studio stream, in the page's language. */
export function describeFrame(frame: unknown, t: Texts, lang: Lang): FrameSummary {
  if (!isObject(frame)) return { kind: "other", who: "", text: clip(JSON.stringify(frame)) };
  const f = t.frame;
  if ("event" in frame && "session" in frame) {
    const event = frame.event;
    if (isObject(event)) return describeLive(event, t, lang);
  }
  if ("twitch" in frame) {
    const inner = frame.twitch;
    if (isObject(inner) && str(inner.type) === "chat") {
      return { kind: "twitch", who: nickname(inner, t), text: clip(str(inner.comment)) };
    }
    return { kind: "twitch", who: "", text: f.twitch };
  }
  if ("deck" in frame) return { kind: "deck", who: "", text: f.deck(str(frame.deck) || "?") };
  if ("acceptedInput" in frame) return { kind: "deck", who: "", text: f.acceptedInput };
  if ("control" in frame) return { kind: "control", who: "", text: f.control };
  if ("source" in frame) return { kind: "overlay", who: "", text: f.source };
  if ("receipt" in frame) return { kind: "overlay", who: "", text: f.receipt };
  return { kind: "other", who: "", text: clip(JSON.stringify(frame)) };
}

export type LiveMode = "none" | "connecting" | "live" | "demo";

export interface LiveStatus {
  /** Live session number the status belongs to; 0 before any. */
  session: number;
  mode: LiveMode;
  name: string;
  info: string;
  viewers: number | null;
  coins: number;
}

export const NO_LIVE: LiveStatus = { session: 0, mode: "none", name: "", info: "", viewers: null, coins: 0 };

/**
 * The live state after one frame. Frames of an older session are ignored (the
 * program drops them too, but one may already be on its way); a newer session
 * starts from zero.
 */
export function nextLiveStatus(prev: LiveStatus, frame: unknown): LiveStatus {
  if (!isObject(frame) || !isObject(frame.event)) return prev;
  const session = num(frame.session);
  if (session === null || session < prev.session) return prev;
  const base: LiveStatus = session > prev.session ? { ...NO_LIVE, session } : prev;
  const event = frame.event;
  switch (str(event.mode)) {
    case "connecting":
      return { ...base, mode: "connecting", name: str(event.name) || base.name, info: str(event.info) };
    case "live": {
      const totals = isObject(event.confirmedTotals) ? event.confirmedTotals : {};
      return {
        ...base,
        mode: "live",
        name: str(event.name) || base.name,
        info: "",
        viewers: num(event.viewers) ?? base.viewers,
        coins: num(totals.coins) ?? base.coins,
      };
    }
    case "demo":
      return { ...base, mode: "demo", info: str(event.info) };
  }
  switch (str(event.type)) {
    case "viewers":
      return { ...base, viewers: num(event.viewerCount) ?? base.viewers };
    case "gift": {
      const coins = (num(event.diamondCount) ?? 0) * Math.max(1, num(event.repeatCount) ?? 1);
      return coins > 0 ? { ...base, coins: base.coins + coins } : base;
    }
  }
  return base;
}
