// The goal bar: coins or likes since the goal was last reset, the alert when it
// is reached, and the next target after it.

import type { AlertsController } from "./alerts";
import type { ShowContext } from "./context";

export class GoalController {
  /** The count when the goal was last reset; the bar shows what came since. */
  base = 0;
  /** Reached and kept as it is (a step of 0). */
  reached = false;

  constructor(private ctx: ShowContext, private alerts: AlertsController, private counts: () => { coins: number; likes: number }) {}

  value(): number {
    const c = this.counts();
    return Math.max(0, (this.ctx.settings.goal.kind === "likes" ? c.likes : c.coins) - this.base);
  }

  title(): string {
    const g = this.ctx.settings.goal;
    const t = this.ctx.t.scene;
    return g.title || (g.kind === "likes" ? t.goalLikes : t.goalCoins);
  }

  /** After each event: the alert once the target is reached, then the next target above what the room has. */
  check(): void {
    const g = this.ctx.settings.goal;
    const value = this.value();
    if (this.reached || value < g.target) return;
    // Asked when drawn, so the default title follows the language.
    // Goal after goal in a generous room is one alert that moves on with them.
    this.alerts.moment("goal", { goal: () => this.title(), target: g.target }, "", "goal");
    this.ctx.react("party", this.ctx.t.scene.goalReached);
    if (g.step > 0) {
      // A room far past the target (a big gift) gets one alert and a target still ahead of it.
      const steps = Math.floor((value - g.target) / g.step) + 1;
      this.ctx.update((s) => (s.goal.target = Math.min(100_000_000, g.target + steps * g.step)));
    } else this.reached = true;
  }

  reset(): void {
    const c = this.counts();
    this.base = this.ctx.settings.goal.kind === "likes" ? c.likes : c.coins;
    this.reached = false;
    this.ctx.changed();
  }

  clear(): void {
    this.base = 0;
    this.reached = false;
  }
}
