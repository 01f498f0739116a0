// Battles (TikTok's PK) and the PK bonus as the show runs them: the scores on
// screen, the battle's moments as alerts, and a bonus that ends with its battle.

import { battleOnScreen, bonusOnScreen, lead, nextBattle, nextBonus, type Battle, type PkBonus } from "../lib/battle";
import { formatNumber } from "../lib/i18n";
import type { Json } from "../lib/json";
import type { AlertsController } from "./alerts";
import type { ShowContext } from "./context";

export class BattleController {
  battle: Battle | null = null;
  bonus: PkBonus | null = null;

  constructor(private ctx: ShowContext, private alerts: AlertsController) {}

  event(e: Json, owner: string): void {
    const now = this.ctx.now;
    const before = this.battle;
    const running = before !== null && before.status === "running";
    this.battle = nextBattle(this.battle, e, owner, now);
    this.bonus = nextBonus(this.bonus, e, this.ctx.settings.pk.manual, now);
    // TikTok's late word about a bonus of a battle that is over starts no countdown.
    if (this.bonus?.phase === "offer" && !this.bonus.manual && this.battle?.status === "finished") this.bonus = null;
    const b = this.battle;
    if (!b || b === before) return;
    if (b.status === "running" && (!before || before.id !== b.id || before.status !== "running")) {
      // The last battle's result no longer makes sense once the next one starts.
      if (before && before.id !== b.id) {
        this.alerts.cancel("battleEnd", before.id);
        this.alerts.cancel("win", before.id);
      }
      this.alerts.moment("battleStart", {}, b.id);
    }
    if (running && b.status === "finished") {
      // A start that has not played by now never will; nor does a bonus go on counting
      // (a won bonus stays its moment on screen, like the result).
      this.alerts.cancel("battleStart", b.id);
      if (this.bonus?.phase === "offer") this.bonus = null;
      const score = this.scoreText(b);
      // A win says the battle ended too: one alert, not two in a row.
      const won = lead(b) > 0;
      if (!won || !this.alerts.moment("win", { score }, b.id)) this.alerts.moment("battleEnd", { score }, b.id);
      if (won) this.ctx.react("party", this.ctx.t.scene.won);
    }
  }

  private scoreText(b: Battle): () => string {
    const f = (n: number) => formatNumber(this.ctx.settings.lang, n);
    const scores = b.sides.slice(0, 2).map((s) => s.score);
    return () => scores.map(f).join(" – ");
  }

  /** Clock-only changes: a finished battle leaves, a bonus runs out. True when something left the screen. */
  housekeep(now: number): boolean {
    let dirty = false;
    if (this.battle && !battleOnScreen(this.battle, now)) {
      this.battle = null;
      dirty = true;
    }
    if (this.bonus && !bonusOnScreen(this.bonus, now)) {
      this.bonus = null;
      dirty = true;
    }
    return dirty;
  }

  startBonus(factor: 2 | 3): void {
    this.bonus = { factor, phase: "offer", endsAt: this.ctx.now + this.ctx.settings.pk.seconds * 1000, manual: true };
    this.ctx.changed();
  }

  endBonus(): void {
    this.bonus = null;
    this.ctx.changed();
  }

  clear(): void {
    this.battle = null;
    this.bonus = null;
  }

  running(now: number): boolean {
    return battleOnScreen(this.battle, now)?.status === "running";
  }

  scene(now: number): { battle: ReturnType<typeof battleOnScreen>; bonus: PkBonus | null } {
    return { battle: battleOnScreen(this.battle, now), bonus: bonusOnScreen(this.bonus, now) };
  }
}
