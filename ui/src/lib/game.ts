// The audience game, played in chat: votes "1"–"6" or "a"–"f", "!join" to take part.
// Three modes: a poll (count the votes), a quiz (points for the right answer)
// and a raffle (one winner drawn among those who joined).

import type { GameSettings, Question } from "./settings";

export type ChatCommand = { kind: "vote"; option: number } | { kind: "join" } | { kind: "leave" };

const JOIN = new Set(["!join", "!joc", "!play", "!игра"]);
const LEAVE = new Set(["!leave", "!ies", "!выход", "!выйти"]);

/** A chat line as a game command, or null; `style` decides which votes count. */
export function parseCommand(text: string, style: GameSettings["style"]): ChatCommand | null {
  const t = text.trim().toLowerCase();
  if (JOIN.has(t)) return { kind: "join" };
  if (LEAVE.has(t)) return { kind: "leave" };
  if (t.length !== 1) return null;
  if (style === "digits" && t >= "1" && t <= "6") return { kind: "vote", option: t.charCodeAt(0) - 49 };
  if (style === "letters" && t >= "a" && t <= "f") return { kind: "vote", option: t.charCodeAt(0) - 97 };
  return null;
}

export function optionLabel(style: GameSettings["style"], index: number): string {
  return style === "letters" ? String.fromCharCode(65 + index) : String(index + 1);
}

export interface Player {
  key: string;
  name: string;
  avatar: string;
  points: number;
  joined: boolean;
}

/** Where a player joined from: the platform part of its key ("tiktok", "twitch", …). */
export function platformOf(p: Pick<Player, "key">): string {
  const i = p.key.indexOf(":");
  return i > 0 ? p.key.slice(0, i) : "tiktok";
}

export type Phase = "idle" | "open" | "closed";

const MAX_PLAYERS = 50000;

export class Game {
  phase: Phase = "idle";
  index = 0;
  hidden = false;
  /** The games were stopped in a hurry; cleared by the next start. */
  panic = false;
  winner: Player | null = null;
  readonly players = new Map<string, Player>();
  /** player key → option index, for the open or last round. */
  readonly votes = new Map<string, number>();
  private settings: GameSettings;
  private question: Question | null = null;

  constructor(settings: GameSettings, private random: () => number = Math.random) {
    this.settings = settings;
  }

  get mode(): GameSettings["mode"] {
    return this.settings.mode;
  }

  get style(): GameSettings["style"] {
    return this.settings.style;
  }

  get active(): boolean {
    return this.phase !== "idle";
  }

  /** The question on screen, from when its round opened (editing the list later does not change it). */
  get current(): Question | null {
    return this.question;
  }

  get optionCount(): number {
    return this.question?.options.length ?? 0;
  }

  /** Settings changed in the studio; a running round keeps its question. */
  configure(settings: GameSettings): void {
    this.settings = settings;
  }

  /** Opens the round for question `index` (raffles have no questions). */
  start(index = 0): boolean {
    const q = this.settings.questions;
    if (this.settings.mode !== "raffle" && (index < 0 || index >= q.length)) return false;
    this.index = Math.max(0, index);
    this.question = this.settings.mode === "raffle" ? null : cloneQuestion(q[this.index]!);
    this.phase = "open";
    this.hidden = false;
    this.panic = false;
    this.winner = null;
    this.votes.clear();
    if (this.settings.mode === "raffle") for (const p of this.players.values()) p.joined = false;
    return true;
  }

  hasNext(): boolean {
    if (this.settings.mode === "raffle") return this.phase !== "open";
    return this.phase === "idle" ? this.settings.questions.length > 0 : this.index + 1 < this.settings.questions.length;
  }

  /** The next question (or a new draw); false when there is none. An open round is closed first. */
  next(): boolean {
    if (!this.hasNext()) return false;
    if (this.settings.mode === "raffle" || this.phase === "idle") return this.start(0);
    if (this.phase === "open") this.finish();
    return this.start(this.index + 1);
  }

  /** Closes the round: the quiz scores, the raffle draws. False when no round is open. */
  finish(): boolean {
    if (this.phase !== "open") return false;
    this.phase = "closed";
    const q = this.question;
    if (this.settings.mode === "quiz" && q && q.correct >= 0) {
      for (const [key, option] of this.votes) {
        const p = this.players.get(key);
        if (p && option === q.correct) p.points += this.settings.points;
      }
    }
    if (this.settings.mode === "raffle") {
      const pool = [...this.players.values()].filter((p) => p.joined);
      this.winner = pool.length ? pool[Math.min(pool.length - 1, Math.floor(this.random() * pool.length))]! : null;
    }
    return true;
  }

  hideQuestion(): boolean {
    if (!this.active || this.hidden) return false;
    this.hidden = true;
    return true;
  }

  showQuestion(): void {
    this.hidden = false;
  }

  /** Everything off the screen at once; scores are kept for the next start. */
  stop(): void {
    this.phase = "idle";
    this.panic = true;
    this.hidden = false;
    this.winner = null;
    this.question = null;
    this.votes.clear();
  }

  /** Forgets players and points (a new live session). */
  reset(): void {
    this.phase = "idle";
    this.panic = false;
    this.hidden = false;
    this.winner = null;
    this.question = null;
    this.votes.clear();
    this.players.clear();
  }

  /** A chat line from a viewer; true when the game took it. */
  chat(viewer: { key: string; name: string; avatar: string }, text: string): boolean {
    if (this.phase !== "open") return false;
    const cmd = parseCommand(text, this.settings.style);
    if (!cmd) return false;
    let p = this.players.get(viewer.key);
    if (cmd.kind === "leave") {
      if (!p?.joined) return false;
      p.joined = false;
      this.votes.delete(viewer.key);
      return true;
    }
    if (!p) {
      if (this.players.size >= MAX_PLAYERS) return false;
      p = { key: viewer.key, name: viewer.name, avatar: viewer.avatar, points: 0, joined: false };
      this.players.set(viewer.key, p);
    }
    p.name = viewer.name || p.name;
    p.avatar = viewer.avatar || p.avatar;
    if (cmd.kind === "join") {
      if (p.joined) return false;
      p.joined = true;
      return true;
    }
    if (this.settings.mode === "raffle") return false;
    if (cmd.option >= this.optionCount) return false;
    if (this.settings.joinRequired && !p.joined) return false;
    // A viewer may change their mind until the round closes; the last vote counts.
    this.votes.set(viewer.key, cmd.option);
    return true;
  }

  tally(): number[] {
    const counts = new Array<number>(this.optionCount).fill(0);
    for (const option of this.votes.values()) if (option < counts.length) counts[option]! += 1;
    return counts;
  }

  joinedCount(platform?: string): number {
    let n = 0;
    for (const p of this.players.values()) if (p.joined && (!platform || platformOf(p) === platform)) n++;
    return n;
  }

  leaders(n: number): Player[] {
    return [...this.players.values()]
      .filter((p) => p.points > 0)
      .sort((a, b) => b.points - a.points || a.name.localeCompare(b.name))
      .slice(0, n);
  }
}

function cloneQuestion(q: Question): Question {
  return { text: q.text, options: [...q.options], correct: q.correct };
}
