// One feed row for a frame of the studio stream, worded in the page's language.

import { giftOf, likesOf, readViewer, type Viewer } from "./events";
import { counted, duration, programText, type Lang, type Texts } from "./i18n";
import { isObject, num, obj, str, type Json } from "./json";
import { nextBattle } from "./battle";

/** Badge of a row; the studio colours rows by it. */
export type FrameKind =
  | "chat" | "gift" | "like" | "join" | "follow" | "share" | "subscribe" | "viewers" | "battle" | "status" | "twitch"
  | "deck" | "control" | "marker" | "other";

export interface FrameSummary {
  kind: FrameKind;
  viewer: Viewer | null;
  text: string;
  gift: { id: number; count: number; coins: number } | null;
  score: [number, number] | null;
  badges: string[];
}

const MAX_TEXT = 240;

function clip(text: string): string {
  return text.length > MAX_TEXT ? `${text.slice(0, MAX_TEXT - 1)}…` : text;
}

function summary(kind: FrameKind, text: string, extra: Partial<FrameSummary> = {}): FrameSummary {
  return { kind, viewer: null, text, gift: null, score: null, badges: [], ...extra };
}

export function badgesOf(v: Viewer, t: Texts): string[] {
  const b: string[] = [];
  if (v.moderator) b.push(t.badges.moderator);
  if (v.subscriber) b.push(t.badges.subscriber);
  if (v.fan) b.push(t.badges.fan);
  if (v.level > 0) b.push(t.badges.level(v.level));
  if (v.follow === "friend") b.push(t.badges.friend);
  else if (v.follow === "follower") b.push(t.badges.follower);
  return b;
}

function describeLive(event: Json, t: Texts, lang: Lang): FrameSummary {
  const f = t.frame;
  const mode = str(event.mode);
  if (mode === "connecting") return summary("status", programText(t, str(event.info)) || f.connectingTo(str(event.name)));
  if (mode === "live") return summary("status", f.liveAs(str(event.name)));
  if (mode === "demo") return summary("status", programText(t, str(event.info)));

  const type = str(event.type);
  const viewer = readViewer(event);
  const who = viewer ? { viewer, badges: badgesOf(viewer, t) } : {};
  switch (type) {
    case "chat":
      return summary("chat", clip(str(event.comment)), who);
    case "gift": {
      const g = giftOf(event);
      return summary("gift", f.gift(g.name || `#${g.id}`, g.count), { ...who, gift: { id: g.id, count: g.count, coins: g.coins } });
    }
    case "like":
      return summary("like", f.like(likesOf(event)), who);
    case "join":
    case "follow":
    case "share":
      return summary(type, f[type], who);
    case "subscribe":
      return summary("subscribe", f.subscribe(num(event.subMonth) ?? 1), who);
    case "viewers":
      return summary("viewers", f.viewersNow(counted(lang, num(event.viewerCount) ?? 0, t.viewers)));
    case "battle":
    case "battleScore": {
      if (type === "battleScore" && str(event.reason) === "bonus") {
        const task = obj(event.pkTask);
        const phase = str(task.phase);
        const text = phase === "offer" ? f.bonusOffer(num(task.factor) ?? 2, num(task.duration) ?? 0) : phase === "won" ? f.bonusWon : f.bonusClear;
        return summary("battle", text);
      }
      const b = nextBattle(null, event, "", 0);
      const score: [number, number] | null = b && b.sides.length >= 2 ? [b.sides[0]!.score, b.sides[1]!.score] : null;
      const status = type === "battle" ? f.battleStatus[str(event.status)] ?? "" : "";
      return summary("battle", type === "battle" ? [f.battle, status].filter(Boolean).join(" · ") : f.battleScore, { score });
    }
    default:
      return summary("other", type || clip(JSON.stringify(event)));
  }
}

/** One row for a frame of the studio stream (or one the studio made itself, like a marker). */
export function describeFrame(frame: unknown, t: Texts, lang: Lang): FrameSummary {
  if (!isObject(frame)) return summary("other", clip(JSON.stringify(frame)));
  if ("event" in frame && "session" in frame && isObject(frame.event)) return describeLive(frame.event, t, lang);
  if ("deck" in frame) return summary("deck", t.frame.deck(t.deckActions[str(frame.deck)] ?? str(frame.deck)));
  if ("marker" in frame) {
    const offset = num(frame.offset) ?? 0;
    return summary("marker", [t.frame.marker(num(frame.marker) ?? 0), offset > 0 ? duration(offset) : ""].filter(Boolean).join(" · "));
  }
  return summary("other", clip(JSON.stringify(frame)));
}
