// Reading live events: who acted, and what a gift was worth.

import { isObject, num, obj, str, type Json } from "./json";

export interface Viewer {
  /** platform:userId, so that a Twitch and a TikTok user with the same number stay apart. */
  key: string;
  userId: string;
  nickname: string;
  uniqueId: string;
  avatar: string;
  platform: string;
  moderator: boolean;
  subscriber: boolean;
  /** "follower", "friend" or "". */
  follow: string;
  fan: boolean;
  level: number;
}

const FACES = 6;

/** One of our own faces, always the same for the same viewer. */
export function fallbackAvatar(key: string): string {
  let h = 2166136261;
  for (let i = 0; i < key.length; i++) h = Math.imul(h ^ key.charCodeAt(i), 16777619);
  return `av-face${(h >>> 0) % FACES}.png`;
}

/** A picture address the pages may show: TikTok's over https, else one of ours. */
export function avatarOf(url: unknown, key: string): string {
  return typeof url === "string" && url.startsWith("https://") && url.length <= 2048 ? url : fallbackAvatar(key);
}

export function readViewer(event: Json): Viewer | null {
  if (!isObject(event.user)) return null;
  const u = event.user;
  const userId = str(u.userId);
  const platform = str(event.platform, "tiktok") || "tiktok";
  const nickname = str(u.nickname).trim() || str(u.uniqueId);
  if (!userId && !nickname) return null;
  const key = `${platform}:${userId && userId !== "0" ? userId : `@${nickname}`}`;
  const followStatus = str(u.followStatus);
  return {
    key,
    userId,
    nickname: nickname || userId,
    uniqueId: str(u.uniqueId),
    avatar: avatarOf(u.profilePictureUrl, key),
    platform,
    moderator: u.isModerator === true,
    subscriber: u.isSubscriber === true,
    follow: followStatus === "friend" ? "friend" : followStatus === "follower" || u.isFollower === true ? "follower" : "",
    fan: u.isFan === true,
    level: num(u.gifterLevel) ?? 0,
  };
}

export interface GiftValue {
  id: number;
  name: string;
  /** Coins for one. */
  price: number;
  count: number;
  coins: number;
}

/** A bridge may send numbers as text; a gift id is a number either way. */
function whole(v: unknown): number | null {
  if (typeof v === "string" && /^\+?\d{1,15}$/.test(v)) return Number(v);
  const n = num(v);
  return n !== null && Number.isSafeInteger(n) ? n : null;
}

export function giftOf(event: Json): GiftValue {
  const price = Math.min(whole(event.diamondCount) ?? 0, 1_000_000);
  const count = Math.min(Math.max(whole(event.repeatCount) ?? 1, 1), 1_000_000);
  return { id: whole(event.giftId) ?? 0, name: str(event.giftName).trim(), price, count, coins: price * count };
}

export function likesOf(event: Json): number {
  return Math.min(whole(event.likeCount) ?? 1, 1_000_000);
}

export { obj };
