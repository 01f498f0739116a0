// The audience book of the studio: who gave, liked and talked most this session.
// Loaded by the studio on demand (import("./audience.bundle.js")).

import { render } from "preact";

export interface Member {
  userId: string;
  nickname: string;
  coins: number;
  likes: number;
  messages: number;
}

type Json = Record<string, unknown>;

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

/** Tallies live events per user; ranks by coins, then likes, then messages. */
export class AudienceBook {
  private members = new Map<string, Member>();

  /** Adds one LiveEvent; events without a user are ignored. */
  add(event: unknown): void {
    if (typeof event !== "object" || event === null) return;
    const e = event as Json;
    const user = (typeof e.user === "object" && e.user !== null ? e.user : {}) as Json;
    if (typeof user.userId !== "string" || user.userId === "" || user.userId === "0") return;
    const key = `${typeof e.platform === "string" ? e.platform : "tiktok"}:${user.userId}`;
    let m = this.members.get(key);
    if (!m) {
      m = { userId: user.userId, nickname: "", coins: 0, likes: 0, messages: 0 };
      this.members.set(key, m);
    }
    if (typeof user.nickname === "string" && user.nickname) m.nickname = user.nickname;
    switch (e.type) {
      case "gift":
        m.coins += count(e.diamondCount) * Math.max(1, count(e.repeatCount));
        break;
      case "like":
        m.likes += count(e.likeCount);
        break;
      case "chat":
        m.messages += 1;
        break;
    }
  }

  get size(): number {
    return this.members.size;
  }

  top(n: number): Member[] {
    return [...this.members.values()]
      .sort((a, b) => b.coins - a.coins || b.likes - a.likes || b.messages - a.messages || a.nickname.localeCompare(b.nickname))
      .slice(0, Math.max(0, n));
  }

  clear(): void {
    this.members.clear();
  }
}

function Board({ members }: { members: readonly Member[] }) {
  return (
    <ol class="audience">
      {members.map((m) => (
        <li key={m.userId}>
          <span class="audience-name">{m.nickname || m.userId}</span>
          <span class="audience-coins score">{m.coins}</span>
        </li>
      ))}
    </ol>
  );
}

/** Renders a ranking into `host`; the returned function removes it. */
export function mountAudience(host: HTMLElement, members: readonly Member[]): () => void {
  render(<Board members={members} />, host);
  return () => render(null, host);
}
