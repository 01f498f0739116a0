// The audience book of one live session: who gave, liked and talked most.

import { giftOf, likesOf, readViewer } from "./events";
import { str, type Json } from "./json";

export interface Member {
  key: string;
  userId: string;
  nickname: string;
  uniqueId: string;
  avatar: string;
  platform: string;
  coins: number;
  gifts: number;
  likes: number;
  messages: number;
  shares: number;
  followed: boolean;
  firstSeen: number;
}

/** Activity points: a chat line counts 3, a share 5, ten likes 1. */
export function activity(m: Member): number {
  return m.messages * 3 + m.shares * 5 + Math.floor(m.likes / 10);
}

const MAX_MEMBERS = 100000;

export class AudienceBook {
  private members = new Map<string, Member>();
  /** Gifters are few next to everyone who liked, and the top list is read several times a second. */
  private gifters = new Set<Member>();

  /** Adds one live event; events without a viewer are ignored. */
  add(event: unknown, now = 0): Member | null {
    if (typeof event !== "object" || event === null) return null;
    const e = event as Json;
    const viewer = readViewer(e);
    if (!viewer) return null;
    let m = this.members.get(viewer.key);
    if (!m) {
      if (this.members.size >= MAX_MEMBERS) return null;
      m = {
        key: viewer.key, userId: viewer.userId, nickname: viewer.nickname, uniqueId: viewer.uniqueId, avatar: viewer.avatar,
        platform: viewer.platform, coins: 0, gifts: 0, likes: 0, messages: 0, shares: 0, followed: false, firstSeen: now,
      };
      this.members.set(viewer.key, m);
    }
    if (viewer.nickname) m.nickname = viewer.nickname;
    if (viewer.uniqueId) m.uniqueId = viewer.uniqueId;
    if (!m.avatar.startsWith("https://") || viewer.avatar.startsWith("https://")) m.avatar = viewer.avatar;
    switch (str(e.type)) {
      case "gift": {
        const g = giftOf(e);
        m.coins += g.coins;
        m.gifts += g.count;
        if (m.coins > 0) this.gifters.add(m);
        break;
      }
      case "like":
        m.likes += likesOf(e);
        break;
      case "chat":
        m.messages += 1;
        break;
      case "share":
        m.shares += 1;
        break;
      case "follow":
        m.followed = true;
        break;
    }
    return m;
  }

  get size(): number {
    return this.members.size;
  }

  /** Ranked by coins, then likes, then messages. */
  top(n: number): Member[] {
    return [...this.members.values()]
      .filter((m) => m.coins > 0 || m.likes > 0 || m.messages > 0)
      .sort((a, b) => b.coins - a.coins || b.likes - a.likes || b.messages - a.messages || a.nickname.localeCompare(b.nickname))
      .slice(0, Math.max(0, n));
  }

  topGifters(n: number): Member[] {
    return [...this.gifters]
      .sort((a, b) => b.coins - a.coins || b.gifts - a.gifts || a.firstSeen - b.firstSeen)
      .slice(0, Math.max(0, n));
  }

  mostActive(n: number): Member[] {
    return [...this.members.values()]
      .filter((m) => activity(m) > 0)
      .sort((a, b) => activity(b) - activity(a) || b.messages - a.messages || a.firstSeen - b.firstSeen)
      .slice(0, Math.max(0, n));
  }

  all(): Member[] {
    return [...this.members.values()];
  }

  clear(): void {
    this.members.clear();
    this.gifters.clear();
  }
}
