// What every part of the show is given: the program's commands, the clock, and
// a few things the coordinator (show.ts) owns. Each part gets only this, so it
// runs in node with a made-up clock and a fake program.

import type { Texts } from "../lib/i18n";
import type { Timers } from "../lib/publisher";
import type { Mood } from "../lib/scene-state";
import type { Profile, Settings } from "../lib/settings";

export type CommandResult<T> = { ok: true; value: T } | { ok: false; error: string };
export type CommandFn = <T = unknown>(name: string, arg?: unknown, options?: { keepalive?: boolean }) => Promise<CommandResult<T>>;

export interface ShowDeps {
  command: CommandFn;
  timers: Timers;
  uid(): string;
  random?: () => number;
}

export type NoticeKey =
  | "deck" | "paired" | "saveFailed" | "connectFailed" | "publishFailed" | "catalogFailed" | "importFailed"
  | "deleteFailed" | "exported" | "exportFailed" | "saved" | "bridgeFailed" | "twitchFailed" | "trimFailed" | "trimSaved"
  | "marker" | "pngSaved" | "pngFailed" | "imported";

export interface ShowContext {
  readonly deps: ShowDeps;
  readonly settings: Settings;
  readonly t: Texts;
  readonly profile: Profile;
  readonly now: number;
  /** Something changed: redraw, and (unless false) tell the overlays. */
  changed(overlays?: boolean): void;
  /** Changes the settings; they are saved shortly after. */
  update(change: (s: Settings) => void): void;
  notify(key: NoticeKey, arg?: string, tone?: "ok" | "error"): void;
  /** The mascot reacts (when the streamer lets it). */
  react(mood: Mood, text: string): void;
}
