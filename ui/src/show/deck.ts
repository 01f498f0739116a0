// Remote controls (the phone deck, the Stream Deck plugin): each DeckCommand is
// carried out at once and answered with deckAck, `status` with the show state.

import type { DeckCommand, ShowStatus } from "../lib/deck";
import type { ShowContext } from "./context";

export const VOLUME_STEP = 10;

/** What the remotes can reach in the show. */
export interface DeckTarget {
  readonly paused: boolean;
  pause(): void;
  resume(): void;
  stopAlerts(): void;
  setVolume(volume: number): void;
  toggleMute(): void;
  test(kind: "gift"): void;
  mark(): void;
  gameHide(): boolean;
  gameNext(): boolean;
  gameFinish(): boolean;
  gameStop(): void;
  startBonus(factor: 2 | 3): void;
  endBonus(): void;
  selectProfile(index: number): boolean;
  status(): ShowStatus;
}

export class DeckController {
  constructor(private ctx: ShowContext, private show: DeckTarget) {}

  /** Handles one command and sends its deckAck; gives the ack back. */
  answer(cmd: DeckCommand): { id: string; result: unknown } {
    let result: unknown = false;
    try {
      result = this.run(cmd);
    } catch {
      result = false;
    }
    const ack = { id: cmd.id, result };
    void this.ctx.deps.command("deckAck", ack);
    return ack;
  }

  run(cmd: DeckCommand): unknown {
    const s = this.ctx.settings;
    const show = this.show;
    switch (cmd.action) {
      case "status":
        return show.status();
      case "pause":
        show.pause();
        return true;
      case "resume":
        show.resume();
        return true;
      case "stop":
        show.stopAlerts();
        return true;
      case "down":
        show.setVolume((s.muted ? 0 : s.volume) - VOLUME_STEP);
        return true;
      case "up":
        show.setVolume((s.muted ? 0 : s.volume) + VOLUME_STEP);
        return true;
      case "volume":
        if (cmd.level === null) return false;
        show.setVolume(cmd.level);
        return true;
      case "mute":
        show.toggleMute();
        return true;
      case "test":
        show.test("gift");
        return true;
      case "mark":
        show.mark();
        return true;
      case "hideQuestion":
        return show.gameHide();
      case "next":
        return show.gameNext();
      case "finish":
        return show.gameFinish();
      case "panic":
        show.gameStop();
        return true;
      case "bonus2":
        show.startBonus(2);
        return true;
      case "bonus3":
        show.startBonus(3);
        return true;
      case "endBonus":
        show.endBonus();
        return true;
      case "profile":
        return cmd.level !== null && Number.isInteger(cmd.level) ? show.selectProfile(cmd.level - 1) : false;
      case "nextProfile":
        return show.selectProfile((s.activeProfile + 1) % s.profiles.length);
    }
    return false;
  }
}
