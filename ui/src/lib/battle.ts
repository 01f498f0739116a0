// Battles (TikTok's PK): the scores of each side and the PK bonus, read from
// `battle` and `battleScore` events.

import { avatarOf } from "./events";
import { isObject, num, obj, str, type Json } from "./json";

export interface Gifter {
  name: string;
  avatar: string;
  score: number;
}

export interface Side {
  hostId: string;
  name: string;
  avatar: string;
  score: number;
  ours: boolean;
  top: Gifter[];
}

export interface Battle {
  id: string;
  /** running, or finished (the result stays on screen for a while). */
  status: "running" | "finished";
  startedAt: number | null;
  endsAt: number | null;
  sides: Side[];
  updatedAt: number;
}

export interface PkBonus {
  factor: number;
  phase: "offer" | "won";
  endsAt: number;
  manual: boolean;
}

/** How long a finished battle and a won bonus stay on screen. */
export const AFTERGLOW_MS = 12000;
export const WON_MS = 6000;

/** TikTok gives seconds or milliseconds since 1970; 0 means unknown. */
export function toMs(v: unknown): number | null {
  const n = num(v);
  if (!n) return null;
  return n > 1e12 ? n : n * 1000;
}

function gifters(list: unknown): Gifter[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter(isObject)
    .map((g) => {
      const u = obj(g.user);
      return { name: str(u.nickname) || "?", avatar: avatarOf(u.profilePictureUrl, `tiktok:${str(u.userId)}`), score: num(g.score) ?? 0 };
    })
    .sort((a, b) => b.score - a.score)
    .slice(0, 3);
}

/**
 * The battle after one event. `owner` is the streamer's own user id (from the
 * live status), whose side is listed first.
 */
export function nextBattle(prev: Battle | null, event: Json, owner: string, now: number): Battle | null {
  const type = str(event.type);
  if (type !== "battle" && type !== "battleScore") return prev;
  if (type === "battleScore" && str(event.reason) === "bonus") return prev;
  const id = str(event.battleId);
  const same = prev && (prev.id === id || !id);
  const base: Battle = same && prev ? { ...prev, sides: prev.sides.map((s) => ({ ...s })) } : {
    id, status: "running", startedAt: null, endsAt: null, sides: [], updatedAt: now,
  };
  base.updatedAt = now;

  const started = toMs(event.startedAt);
  const duration = num(event.durationSeconds);
  const endAt = toMs(event.endAt);
  if (started) base.startedAt = started;
  if (endAt) base.endsAt = endAt;
  else if (started && duration) base.endsAt = started + duration * 1000;

  const side = (hostId: string): Side => {
    let s = base.sides.find((x) => x.hostId === hostId);
    if (!s) {
      s = { hostId, name: "", avatar: avatarOf("", `tiktok:${hostId}`), score: 0, ours: hostId === owner, top: [] };
      base.sides.push(s);
    }
    return s;
  };

  if (Array.isArray(event.hosts)) {
    for (const h of event.hosts.filter(isObject)) {
      const u = obj(h.user);
      const hostId = str(u.userId);
      if (!hostId) continue;
      const s = side(hostId);
      s.name = str(u.nickname) || str(u.uniqueId) || s.name;
      s.avatar = avatarOf(u.profilePictureUrl, `tiktok:${hostId}`);
      const score = num(h.score);
      if (score !== null) s.score = score;
    }
  }
  if (Array.isArray(event.teams)) {
    for (const t of event.teams.filter(isObject)) {
      const hostId = str(t.hostUserId);
      if (!hostId) continue;
      const s = side(hostId);
      const score = num(t.score);
      if (score !== null) s.score = score;
      const top = gifters(t.topGifters);
      if (top.length) s.top = top;
    }
  }
  base.sides.sort((a, b) => Number(b.ours) - Number(a.ours));

  const status = str(event.status);
  const finished =
    (type === "battle" && (status === "finished" || status === "punishStarted" || status === "punishFinished" || str(event.action) === "finish" || str(event.action) === "cutShort")) ||
    (type === "battleScore" && str(event.reason) === "battleEnd");
  if (finished) base.status = "finished";
  else if (type === "battle" && status === "started") base.status = "running";
  return base;
}

/** A finished battle leaves the screen after its afterglow. */
export function battleOnScreen(b: Battle | null, now: number): Battle | null {
  if (!b) return null;
  if (b.status === "finished" && now - b.updatedAt > AFTERGLOW_MS) return null;
  return b;
}

/** Our side's lead: > 0 when we lead, < 0 when behind, 0 when level or unknown. */
export function lead(b: Battle): number {
  const ours = b.sides.find((s) => s.ours) ?? b.sides[0];
  const best = Math.max(0, ...b.sides.filter((s) => s !== ours).map((s) => s.score));
  return ours ? ours.score - best : 0;
}

/** The PK bonus after a `battleScore` bonus event; in manual mode TikTok's tasks are ignored. */
export function nextBonus(prev: PkBonus | null, event: Json, manual: boolean, now: number): PkBonus | null {
  if (str(event.type) !== "battleScore" || str(event.reason) !== "bonus" || manual) return prev;
  const task = obj(event.pkTask);
  switch (str(task.phase)) {
    case "offer": {
      const factor = num(task.factor);
      const seconds = num(task.duration);
      if ((factor !== 2 && factor !== 3) || !seconds) return prev;
      const at = toMs(task.at);
      let endsAt = (at ?? now) + Math.min(seconds, 3600) * 1000;
      // A clock far off, or a late message: count from now instead.
      if (endsAt <= now || endsAt > now + 3600_000) endsAt = now + Math.min(seconds, 3600) * 1000;
      return { factor, phase: "offer", endsAt, manual: false };
    }
    case "won":
      return { factor: prev?.factor ?? 2, phase: "won", endsAt: now + WON_MS, manual: false };
    case "clear":
      return null;
  }
  return prev;
}

export function bonusOnScreen(b: PkBonus | null, now: number): PkBonus | null {
  return b && b.endsAt > now ? b : null;
}
