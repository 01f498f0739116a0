// Which live events become alerts, and how floods are kept off the screen.
//
// An alert keeps its raw values (numbers, the rule's own template or none) and
// is worded only when drawn, so a language switch rewords the waiting ones too.

import { AlertQueue, type Queued } from "./queue";
import { giftOf, likesOf, readViewer } from "./events";
import { str, type Json } from "./json";
import type { AlertKind, AlertRule, MediaRecord, Profile, SpamSettings } from "./settings";
import type { Placeholder, TemplateValues } from "./templates";

export interface AlertViewer {
  key: string;
  name: string;
  avatar: string;
}

/** A value worded when drawn: text as it is, numbers in the language's format, or asked for then. */
export type Field = string | number | (() => string);
export type Fields = Partial<Record<Placeholder, Field>>;

export interface Alert extends Queued {
  kind: AlertKind;
  /** The rule's own template; "" takes the language's wording when drawn. */
  template: string;
  fields: Fields;
  viewer: AlertViewer | null;
  gift: { id: number; name: string; count: number; coins: number } | null;
  media: Pick<MediaRecord, "id" | "kind"> | null;
  sound: number;
  volume: number;
  /** What it belongs to (a battle's id for battle moments), so it can be called off when that is over. */
  about: string;
}

/** What an alert is worth; moments of the show come before any gift. */
const WEIGHT: Record<AlertKind, number> = {
  gift: 0, subscribe: 400, follow: 40, share: 20, like: 8, chat: 3, join: 1, goal: 1e9, battleStart: 1e9, battleEnd: 1e9, win: 1e9,
};

/** How long an alert may wait before it no longer makes sense, in ms. */
export const MAX_AGE: Record<AlertKind, number> = {
  gift: 7000, subscribe: 10000, follow: 6000, share: 5000, like: 4000, join: 4000, chat: 5000,
  goal: 10000, battleStart: 6000, battleEnd: 8000, win: 10000,
};
/** Big gifts may wait longer. */
export const BIG_GIFT_AGE = 10000;
/** No fold keeps an alert waiting longer than this after its first event. */
export const HARD_AGE = 12000;

export type Outcome = "queued" | "merged" | "off" | "below" | "spam" | "none";

export interface DeskDeps {
  uid(): string;
  /** The template for a kind when the rule leaves it empty (in the language of the moment). */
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
    const fields: Fields = { name: who?.name ?? "" };
    const window = now - spam.streakSeconds * 1000;

    switch (kind) {
      case "gift": {
        const g = giftOf(event);
        if (g.coins < rule.minCoins) return "below";
        const mergeKey = `gift|${whoKey}|${g.id}`;
        if (spam.streakSeconds > 0 && !test) {
          const merged = this.queue.merge(mergeKey, window, now, (a) => {
            if (!a.gift) return;
            a.gift.count += g.count;
            a.gift.coins += g.coins;
            a.weight = a.gift.coins;
            a.fields = { ...a.fields, count: a.gift.count, coins: a.gift.coins };
            if (spam.bigFirst && a.gift.coins >= spam.bigCoins) a.urgent = true;
            this.refresh(a, now, BIG_GIFT_AGE);
          });
          if (merged) return "merged";
        }
        const gift = { id: g.id, name: g.name || `#${g.id}`, count: g.count, coins: g.coins };
        const big = spam.bigFirst && g.coins >= spam.bigCoins;
        const alert = this.make(kind, rule, { ...fields, gift: gift.name, count: gift.count, coins: gift.coins }, who, now, test, big ? BIG_GIFT_AGE : MAX_AGE.gift);
        alert.gift = gift;
        alert.weight = g.coins;
        alert.urgent = big;
        alert.mergeKey = mergeKey;
        return this.push(alert, now);
      }
      case "like": {
        const n = likesOf(event);
        const mergeKey = `like|${whoKey}`;
        // More likes from a viewer whose like alert waits or shows count up in it.
        if (!test) {
          const merged = this.queue.merge(mergeKey, window, now, (a) => {
            a.fields = { ...a.fields, likes: (typeof a.fields.likes === "number" ? a.fields.likes : 0) + n };
            this.refresh(a, now, MAX_AGE.like);
          });
          if (merged) return "merged";
        }
        const pile = this.spam.likesDue(whoKey, n, now, spam);
        if (pile === null) return "spam";
        const alert = this.make(kind, rule, { ...fields, likes: pile }, who, now, test, MAX_AGE.like);
        alert.mergeKey = mergeKey;
        return this.push(alert, now);
      }
      case "subscribe": {
        const months = typeof event.subMonth === "number" && event.subMonth > 0 ? event.subMonth : 1;
        return this.push(this.make(kind, rule, { ...fields, months }, who, now, test, MAX_AGE.subscribe), now);
      }
      case "chat":
        if (!test && !this.spam.allow(whoKey, kind, now, spam)) return "spam";
        return this.push(this.make(kind, rule, { ...fields, comment: str(event.comment).trim() }, who, now, test, MAX_AGE.chat), now);
      default:
        if (!test && !this.spam.allow(whoKey, kind, now, spam)) return "spam";
        return this.push(this.make(kind, rule, fields, who, now, test, MAX_AGE[kind]), now);
    }
  }

  /** An alert for a moment of the show (goal reached, battle start and end, a win). */
  moment(kind: AlertKind, profile: Profile, fields: Fields, now: number, test = false, about = "", fold = ""): Outcome {
    const rule = profile.rules[kind];
    if (!rule.enabled) return "off";
    this.queue.maxWaiting = profile.spam.maxQueue;
    // A moment that comes again while its alert waits or shows (goal after goal in a generous room) updates it.
    if (fold && !test) {
      const merged = this.queue.merge(fold, -Infinity, now, (a) => {
        a.fields = { ...a.fields, ...fields };
        // Still waiting, it now tells of the latest moment, and counts its age from there.
        if (this.queue.current?.alert !== a) {
          a.createdAt = now;
          a.expiresAt = now + MAX_AGE[kind];
        }
      });
      if (merged) return "merged";
    }
    const alert = this.make(kind, rule, fields, null, now, test, MAX_AGE[kind]);
    alert.urgent = true;
    alert.about = about;
    if (fold) alert.mergeKey = fold;
    return this.push(alert, now);
  }

  /** The alert's template and values, worded now. */
  words(a: Alert): { template: string; values: TemplateValues } {
    const values: TemplateValues = {};
    for (const [k, v] of Object.entries(a.fields) as [Placeholder, Field][]) {
      values[k] = typeof v === "number" ? this.deps.format(v) : typeof v === "function" ? v() : v;
    }
    return { template: a.template || this.deps.defaultTemplate(a.kind), values };
  }

  /** A fold keeps a waiting alert fresh, within the hard limit from its first event. */
  private refresh(a: Alert, now: number, age: number): void {
    if (!a.test) a.expiresAt = Math.max(a.expiresAt, Math.min(now + age, a.createdAt + HARD_AGE));
  }

  private make(kind: AlertKind, rule: AlertRule, fields: Fields, viewer: AlertViewer | null, now: number, test: boolean, age: number): Alert {
    const media = rule.media ? this.deps.media(rule.media) : null;
    return {
      uid: this.deps.uid(),
      kind,
      duration: rule.seconds * 1000,
      weight: WEIGHT[kind],
      urgent: false,
      test,
      createdAt: now,
      lastAt: now,
      expiresAt: test ? Infinity : now + age,
      template: rule.template.trim(),
      fields,
      viewer,
      gift: null,
      media: media ? { id: media.id, kind: media.kind } : null,
      sound: rule.sound,
      volume: rule.volume,
      about: "",
    };
  }

  private push(alert: Alert, now: number): Outcome {
    const dropped = this.queue.push(alert, now);
    return dropped === alert ? "spam" : "queued";
  }
}
