// The alert queue as the show runs it: events and moments in, one alert on the
// overlays at a time, driven by its own timer; pause, skip, stop and tests.

import { AlertDesk, type Alert, type Fields, type Outcome } from "../lib/alerts";
import { formatNumber } from "../lib/i18n";
import type { Json } from "../lib/json";
import { alertLinks, readLinks } from "../lib/links";
import type { SceneState } from "../lib/scene-state";
import type { AlertKind } from "../lib/settings";
import { renderTemplate, segmentsText, type Segment } from "../lib/templates";
import type { ShowContext } from "./context";
import { SpeechController } from "./speech";
import { obsFor } from "./obs";

export class AlertsController {
  readonly desk: AlertDesk;
  readonly speech: SpeechController;
  private timer: unknown = null;
  private nextTestUser = 1;
  private startedUid = "";

  constructor(private ctx: ShowContext) {
    this.speech = new SpeechController(ctx);
    this.desk = new AlertDesk(
      {
        uid: ctx.deps.uid,
        // Asked when drawn, so a language switch rewords what waits.
        defaultTemplate: (kind) => ctx.t.templates[kind],
        media: (id) => ctx.settings.media.find((m) => m.id === id) ?? null,
        format: (n) => formatNumber(ctx.settings.lang, n),
      },
      ctx.settings.profiles[0]!.spam.maxQueue,
    );
  }

  get queue() {
    return this.desk.queue;
  }

  get paused(): boolean {
    return this.queue.paused;
  }

  /** A live event; true when the queue changed. */
  offer(e: Json): boolean {
    return this.took(this.desk.offer(e, this.ctx.profile, this.ctx.now));
  }

  /** A moment of the show (goal, battle start and end, a win). */
  moment(kind: AlertKind, fields: Fields, about = "", fold = ""): boolean {
    return this.took(this.desk.moment(kind, this.ctx.profile, fields, this.ctx.now, false, about, fold));
  }

  /** Calls off what waits (or shows) about something that is over, such as a battle's start once it ended. */
  cancel(kind: AlertKind, about: string): void {
    if (this.queue.cancel((a) => a.kind === kind && a.about === about, this.ctx.now)) {
      this.schedule();
      this.ctx.changed();
    }
  }

  private took(outcome: Outcome): boolean {
    if (outcome !== "queued" && outcome !== "merged") return false;
    this.schedule();
    return true;
  }

  /** Runs the queue now and sets the timer for its next step. */
  schedule(): void {
    const now = this.ctx.now;
    if (this.queue.tick(now)) this.ctx.changed();
    this.started();
    if (this.timer !== null) this.ctx.deps.timers.clearTimeout(this.timer);
    this.timer = null;
    const at = this.queue.nextDeadline();
    if (at === null) return;
    this.timer = this.ctx.deps.timers.setTimeout(() => {
      this.timer = null;
      this.schedule();
    }, Math.max(0, at - now));
  }

  /** Each alert coming on screen sets off its light pulse, tool command and OBS action, once. */
  private started(): void {
    const cur = this.queue.current;
    if (!cur || cur.alert.uid === this.startedUid) return;
    this.startedUid = cur.alert.uid;
    alertLinks(this.ctx.deps.command, readLinks(this.ctx.settings), cur.alert.kind, this.ctx.settings.mascot.bpm);
    this.speech.started(cur.alert, this.desk.words(cur.alert));
    obsFor(this.ctx).alertStarted(cur.alert.kind);
  }

  pause(): void {
    this.queue.paused = true;
    this.schedule();
    this.ctx.changed(false);
  }

  resume(): void {
    this.queue.paused = false;
    this.schedule();
    this.ctx.changed();
  }

  skip(): boolean {
    const ok = this.queue.skip(this.ctx.now);
    this.schedule();
    this.ctx.changed();
    return ok;
  }

  /** "Oprește tot": nothing on screen, nothing waiting. */
  stop(): void {
    this.queue.stop(this.ctx.now);
    this.schedule();
    this.ctx.changed();
  }

  /** A new session or none: the previous room's alerts never play. */
  clear(): void {
    this.queue.clear();
    this.desk.spam.clear();
    this.schedule();
  }

  /** Plays a made-up alert of one kind at once, so the streamer can rehearse without a room. */
  test(kind: AlertKind, goal: { title: () => string; target: number }): void {
    const ctx = this.ctx;
    const now = ctx.now;
    const t = ctx.t.test;
    const profile = ctx.profile;
    const rule = profile.rules[kind];
    // A test shows the alert even when the rule is off or its filters would hold it back.
    const on = { ...profile, rules: { ...profile.rules, [kind]: { ...rule, enabled: true, minCoins: 0 } } };
    if (kind === "goal" || kind === "battleStart" || kind === "battleEnd" || kind === "win") {
      const score = () => `${formatNumber(ctx.settings.lang, 12400)} – ${formatNumber(ctx.settings.lang, 9800)}`;
      this.desk.moment(kind, on, { goal: goal.title, target: goal.target, score }, now, true);
    } else {
      const user = { userId: `test-${this.nextTestUser++}`, nickname: t.viewer, uniqueId: "peldra.test", profilePictureUrl: "" };
      // A gift of the room when its list is known (its picture then loads); else our coin stands in.
      const gift = ctx.settings.gifts.find((g) => g.coins >= Math.max(1, rule.minCoins)) ?? { id: 0, name: t.gift, coins: 1 };
      const event: Json = {
        type: kind, user, comment: t.comment, giftId: gift.id, giftName: gift.name || t.gift, diamondCount: gift.coins,
        repeatCount: 5, likeCount: profile.spam.likeEvery, subMonth: 3,
      };
      this.desk.offer(event, { ...on, spam: { ...profile.spam, likeCooldown: 0, streakSeconds: 0 } }, now, true);
      // Its made-up words follow a language switch like the template does.
      const made = [this.queue.current?.alert, ...this.queue.waiting].find((a) => a?.viewer?.key === `tiktok:${user.userId}`);
      if (made) {
        made.fields = { ...made.fields, name: () => ctx.t.test.viewer, comment: () => ctx.t.test.comment };
        if (!gift.id) made.fields.gift = () => ctx.t.test.gift;
      }
    }
    this.schedule();
    ctx.changed();
  }

  /** The alert's text as the studio lists it, in the language of the moment. */
  text(a: Alert): string {
    return segmentsText(this.segments(a));
  }

  segments(a: Alert): Segment[] {
    const w = this.desk.words(a);
    return renderTemplate(w.template, w.values);
  }

  /** The alert on screen, as the overlays get it. */
  sceneAlert(): SceneState["alert"] {
    const cur = this.queue.current;
    if (!cur) return null;
    const a = cur.alert;
    const s = this.ctx.settings;
    const master = s.muted ? 0 : s.volume / 100;
    return {
      uid: a.uid,
      kind: a.kind,
      segments: this.segments(a),
      name: a.viewer?.name ?? "",
      avatar: a.viewer?.avatar ?? "",
      gift: a.gift ? { id: a.gift.id, name: a.gift.name, count: a.gift.count } : null,
      media: a.media,
      sound: a.sound,
      speech: this.speech.idFor(a.uid),
      startedAt: cur.startedAt,
      duration: Math.max(0, this.queue.endOf(cur) - cur.startedAt),
      eventAt: a.createdAt,
      volume: Math.round(master * (a.volume / 100) * 100) / 100,
      test: a.test,
    };
  }
}
