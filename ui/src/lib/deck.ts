// Remote controls (the phone deck, the Stream Deck plugin) wait for the studio's
// answer to every DeckCommand, 1.4 s at most, so the answer is worked out at
// once from the show as it stands, before anything is drawn.

import { isObject, num, str } from "./json";

export interface DeckAck {
  id: string;
  result: unknown;
}

export const DECK_ACTIONS = [
  "status", "pause", "resume", "stop", "down", "up", "mute", "test", "mark", "hideQuestion", "next", "finish", "panic",
  "bonus2", "bonus3", "endBonus", "volume", "profile", "nextProfile",
] as const;
export type DeckAction = (typeof DECK_ACTIONS)[number];

export interface DeckCommand {
  id: string;
  action: string;
  phone: boolean;
  level: number | null;
}

/** The DeckCommand in a studio-stream frame, or null when the frame is something else. */
export function readDeckCommand(frame: unknown): DeckCommand | null {
  if (!isObject(frame) || typeof frame.deck !== "string" || typeof frame.id !== "string") return null;
  return { id: frame.id, action: frame.deck, phone: frame.phone === true, level: num(frame.level) };
}

/** What remotes read back for `status`. */
export interface ShowStatus {
  volume: number;
  queue: number;
  alert: string;
  paused: boolean;
  muted: boolean;
  profiles: number;
  activeProfile: number;
  duration: number;
  left: number;
  manual: boolean;
  battle: boolean;
  bonus: boolean;
  test: boolean;
  panic: boolean;
  question: boolean;
  next: boolean;
  round: boolean;
}

export const IDLE_STATUS: ShowStatus = {
  volume: 100, queue: 0, alert: "idle", paused: false, muted: false, profiles: 1, activeProfile: 1, duration: 0, left: 0,
  manual: false, battle: false, bonus: false, test: true, panic: false, question: false, next: false, round: false,
};

/** The answer for one command; anything the show cannot do is refused with false. */
export function deckAnswer(frame: unknown, run: (cmd: DeckCommand) => unknown): DeckAck | null {
  const cmd = readDeckCommand(frame);
  if (!cmd) return null;
  let result: unknown = false;
  try {
    result = run(cmd);
  } catch {
    result = false;
  }
  return { id: cmd.id, result: result === undefined ? null : result };
}

export function deckActionName(frame: unknown): string {
  return isObject(frame) ? str(frame.deck) : "";
}
