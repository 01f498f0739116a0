// The chat game as the show runs it: rounds driven by the studio or a remote,
// votes from the room's chat (TikTok or Twitch), and what the game view shows.

import { Game, optionLabel, platformOf, type Player } from "../lib/game";
import type { SceneState } from "../lib/scene-state";
import type { ShowContext } from "./context";

export class GameController {
  readonly game: Game;

  constructor(private ctx: ShowContext) {
    this.game = new Game(ctx.settings.game, ctx.deps.random ?? Math.random);
  }

  configure(): void {
    this.game.configure(this.ctx.settings.game);
  }

  /** A chat line; true when it took part (a vote or a join). */
  chat(viewer: { key: string; name: string; avatar: string }, text: string): boolean {
    return this.game.chat(viewer, text);
  }

  /** A new session: a round running while the room (re)connects goes on; an idle game starts afresh. */
  newSession(): void {
    if (!this.game.active) this.game.reset();
  }

  private act<T>(f: () => T): T {
    const r = f();
    this.ctx.changed();
    return r;
  }

  start = (index = 0) => this.act(() => this.game.start(index));
  next = () => this.act(() => this.game.next());
  finish = () => this.act(() => this.game.finish());
  hide = () => this.act(() => this.game.hideQuestion());
  showQuestion = () => this.act(() => this.game.showQuestion());
  stop = () => this.act(() => this.game.stop());

  scene(): SceneState["game"] {
    const g = this.game;
    if (!g.active) return null;
    const s = this.ctx.settings;
    const tally = g.tally();
    const q = g.current;
    return {
      mode: g.mode,
      phase: g.phase === "open" ? "open" : "closed",
      question: g.hidden ? "" : (q?.text ?? ""),
      hidden: g.hidden,
      options: (q?.options ?? []).map((text, i) => ({ label: optionLabel(g.style, i), text, votes: tally[i] ?? 0 })),
      votes: tally.reduce((a, b) => a + b, 0),
      players: g.joinedCount(),
      joinRequired: s.game.joinRequired,
      correct: g.mode === "quiz" && g.phase === "closed" ? (q?.correct ?? -1) : -1,
      winner: g.winner ? { name: g.winner.name, avatar: g.winner.avatar, ...fromTwitch(g.winner) } : null,
      leaders: g.mode === "quiz" ? g.leaders(5).map((p) => ({ name: p.name, avatar: p.avatar, points: p.points, ...fromTwitch(p) })) : [],
    };
  }
}

/** The overlays mark players who joined from Twitch chat. */
function fromTwitch(p: Player): { twitch?: true } {
  return platformOf(p) === "twitch" ? { twitch: true } : {};
}
