// Which live events become alerts, and how floods are kept off the screen.

import { AlertQueue, type Queued } from "./queue";
import { giftOf, likesOf, readViewer } from "./events";
import { str, type Json } from "./json";
import type { AlertKind, AlertRule, MediaRecord, Profile, SpamSettings } from "./settings";
import type { TemplateValues } from "./templates";

export interface AlertViewer {
  key: string;
  name: string;
  avatar: string;
}

export interface Alert extends Queued {
  kind: AlertKind;
  template: string;
  values: TemplateValues;
  viewer: AlertViewer | null;
  gift: { id: number; name: string; count: number; coins: number } | null;
  media: Pick<MediaRecord, "id" | "kind"> | null;
  sound: number;
  volume: number;
  test: boolean;
}

/** What an alert is worth when the queue is full; moments of the show itself are never dropped first. */
const WEIGHT: Record<AlertKind, number> = {
  gift: 0, subscribe: 400, follow: 40, share: 20, like: 8, chat: 3, join: 1, goal: 1e9, battleStart: 1e9, battleEnd: 1e9, win: 1e9,
};

export type Outcome = "queued" | "merged" | "off" | "below" | "spam" | "none";

export interface DeskDeps {
  uid(): string;
  /** The template for a kind when the rule leaves it empty. */
  defaultTemplate(kind: AlertKind): string;
  media(id: string): MediaRecord | null;
  format(n: number): string;
}

const EVENT_KINDS: Record<string, AlertKind> = {
  gift: "gift", follow: "follow", subscribe: "subscribe", share: "share", like: "like", join: "join", chat: "chat",
};

/** Spam control: remembers, per viewer, what they last alerted and how many likes are piling up. */
export class SpamGuard {
  private likes = new Map<string, number>();
  private lastLikeAlert = -Infinity;
  private lastAlert = new Map<string, number>();

  /** Adds likes; gives the pile when it is time for a like alert, else null. */
  likesDue(viewer: string, count: number, now: number, spam: SpamSettings): number | null {
    const pile = (this.likes.get(viewer) ?? 0) + count;
    if (pile < spam.likeEvery || now - this.lastLikeAlert < spam.likeCooldown * 1000) {
      this.likes.set(viewer, pile);
      this.bound(this.likes);
      return null;
    }
    this.likes.delete(viewer);
    this.lastLikeAlert = now;
    return pile;
  }

  /** True when this viewer may raise this kind of alert again. */
  allow(viewer: string, kind: AlertKind, now: number, spam: SpamSettings): boolean {
    const key = `${kind}|${viewer}`;
    const last = this.lastAlert.get(key);
    if (last !== undefined && now - last < spam.userCooldown * 1000) return false;
    this.lastAlert.set(key, now);
    this.bound(this.lastAlert);
    return true;
  }

  clear(): void {
    this.likes.clear();
    this.lastAlert.clear();
    this.lastLikeAlert = -Infinity;
  }

  /** A room with many thousand viewers must not grow these without end. */
  private bound(map: Map<string, number>): void {
    if (map.size <= 20000) return;
    const drop = map.size - 15000;
    let i = 0;
    for (const key of map.keys()) {
      if (i++ >= drop) break;
      map.delete(key);
    }
  }
}

export class AlertDesk {
  readonly queue: AlertQueue<Alert>;
  readonly spam = new SpamGuard();

  constructor(private deps: DeskDeps, maxQueue: number) {
    this.queue = new AlertQueue<Alert>(maxQueue);
  }

  /** Offers a live event to the queue under the profile's rules. */
  offer(event: Json, profile: Profile, now: number, test = false): Outcome {
    const kind = EVENT_KINDS[str(event.type)];
    if (!kind) return "none";
    const rule = profile.rules[kind];
    if (!rule.enabled) return "off";
    const spam = profile.spam;
    this.queue.maxWaiting = spam.maxQueue;
    const viewer = readViewer(event);
    const who: AlertViewer | null = viewer ? { key: viewer.key, name: viewer.nickname, avatar: viewer.avatar } : null;
    const whoKey = who?.key ?? "?";
    const values: TemplateValues = { name: who?.name ?? "" };

    switch (kind) {
      case "gift": {
        const g = giftOf(event);
        if (g.coins < rule.minCoins) return "below";
        const mergeKey = `gift|${whoKey}|${g.id}`;
        if (spam.streakSeconds > 0) {
          const merged = this.queue.merge(mergeKey, now - spam.streakSeconds * 1000, (a) => {
            if (!a.gift) return;
            a.gift.count += g.count;
            a.gift.coins += g.coins;
            a.weight = a.gift.coins;
            a.values = this.giftValues(a.values, a.gift);
          });
          if (merged) return "merged";
        }
        const gift = { id: g.id, name: g.name || `#${g.id}`, count: g.count, coins: g.coins };
        const alert = this.make(kind, rule, this.giftValues(values, gift), who, now, test);
        alert.gift = gift;
        alert.weight = g.coins;
        alert.urgent = spam.bigFirst && g.coins >= spam.bigCoins;
        alert.mergeKey = mergeKey;
        return this.push(alert);
      }
      case "like": {
        const pile = this.spam.likesDue(whoKey, likesOf(event), now, spam);
        if (pile === null) return "spam";
        return this.push(this.make(kind, rule, { ...values, likes: this.deps.format(pile) }, who, now, test));
      }
      case "subscribe": {
        const months = typeof event.subMonth === "number" && event.subMonth > 0 ? event.subMonth : 1;
        return this.push(this.make(kind, rule, { ...values, months: this.deps.format(months) }, who, now, test));
      }
      case "chat":
        if (!test && !this.spam.allow(whoKey, kind, now, spam)) return "spam";
        return this.push(this.make(kind, rule, { ...values, comment: str(event.comment).trim() }, who, now, test));
      default:
        if (!test && !this.spam.allow(whoKey, kind, now, spam)) return "spam";
        return this.push(this.make(kind, rule, values, who, now, test));
    }
  }

  /** An alert for a moment of the show (goal reached, battle start and end, a win). */
  moment(kind: AlertKind, profile: Profile, values: TemplateValues, now: number, test = false): Outcome {
    const rule = profile.rules[kind];
    if (!rule.enabled) return "off";
    this.queue.maxWaiting = profile.spam.maxQueue;
    const alert = this.make(kind, rule, values, null, now, test);
    alert.urgent = true;
    return this.push(alert);
  }

  private giftValues(values: TemplateValues, gift: { name: string; count: number; coins: number }): TemplateValues {
    return { ...values, gift: gift.name, count: this.deps.format(gift.count), coins: this.deps.format(gift.coins) };
  }

  private make(kind: AlertKind, rule: AlertRule, values: TemplateValues, viewer: AlertViewer | null, now: number, test: boolean): Alert {
    const media = rule.media ? this.deps.media(rule.media) : null;
    return {
      uid: this.deps.uid(),
      kind,
      duration: rule.seconds * 1000,
      weight: WEIGHT[kind],
      urgent: false,
      createdAt: now,
      template: rule.template.trim() || this.deps.defaultTemplate(kind),
      values,
      viewer,
      gift: null,
      media: media ? { id: media.id, kind: media.kind } : null,
      sound: rule.sound,
      volume: rule.volume,
      test,
    };
  }

  private push(alert: Alert): Outcome {
    const dropped = this.queue.push(alert);
    return dropped === alert ? "spam" : "queued";
  }
}
