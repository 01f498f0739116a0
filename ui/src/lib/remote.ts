// The phone deck session and the Stream Deck check, as the studio runs them:
// plain TypeScript with the program's commands and the clock injected, so the
// session outlives the section that shows it and tests can run it in node.

import { isObject } from "./json";

export type CommandResult<T> = { ok: true; value: T } | { ok: false; error: string };
export type RemoteCommand = <T = unknown>(name: string, arg?: unknown) => Promise<CommandResult<T>>;

/** How long the program keeps one phone session open. */
export const SESSION_MS = 14_400_000;

export type PhoneState =
  | { phase: "off" }
  | { phase: "starting"; local: boolean }
  | { phase: "on"; local: boolean; link: string; started: number }
  | { phase: "failed"; local: boolean; error: string };

export interface DeckStatus {
  elgato: boolean;
  plugin: boolean;
  pluginVersion: string;
  profile: boolean;
  keys: number;
  pluginReady: boolean;
  profileReady: boolean;
}

export type DeckState =
  | { phase: "unknown" }
  | { phase: "checking" }
  | { phase: "ready"; status: DeckStatus; opened: "" | "plugin" | "profile"; error: string }
  | { phase: "failed"; error: string };

function readDeckStatus(v: unknown): DeckStatus | null {
  if (!isObject(v)) return null;
  const b = (k: string) => v[k] === true;
  const keys = typeof v.keys === "number" && Number.isFinite(v.keys) ? Math.max(0, Math.min(15, Math.floor(v.keys))) : 0;
  return {
    elgato: b("elgato"), plugin: b("plugin"), pluginVersion: typeof v.pluginVersion === "string" ? v.pluginVersion : "",
    profile: b("profile"), keys, pluginReady: b("pluginReady"), profileReady: b("profileReady"),
  };
}

export class RemoteDeck {
  phone: PhoneState = { phase: "off" };
  deck: DeckState = { phase: "unknown" };
  private listeners = new Set<() => void>();
  /** Bumped by every start and stop, so a late answer of an older one is dropped. */
  private turn = 0;

  constructor(private readonly command: RemoteCommand, private readonly now: () => number) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }

  /** Milliseconds the running session has left; 0 when none runs. */
  left(): number {
    if (this.phone.phase !== "on") return 0;
    return Math.max(0, SESSION_MS - (this.now() - this.phone.started));
  }

  /** The session ended by age: the program closed it on its own. */
  expired(): boolean {
    return this.phone.phase === "on" && this.left() === 0;
  }

  async start(local: boolean, lang: string): Promise<void> {
    const turn = ++this.turn;
    this.phone = { phase: "starting", local };
    this.changed();
    const r = await this.command<string>("remoteStart", { local, lang });
    if (turn !== this.turn) return;
    if (r.ok && typeof r.value === "string" && r.value) this.phone = { phase: "on", local, link: r.value, started: this.now() };
    else this.phone = { phase: "failed", local, error: r.ok ? "" : r.error };
    this.changed();
  }

  async stop(): Promise<void> {
    ++this.turn;
    this.phone = { phase: "off" };
    this.changed();
    await this.command("remoteStop", null);
  }

  async checkDeck(): Promise<void> {
    this.deck = { phase: "checking" };
    this.changed();
    const r = await this.command("deckStore", { action: "status" });
    const status = r.ok ? readDeckStatus(r.value) : null;
    this.deck = status ? { phase: "ready", status, opened: "", error: "" } : { phase: "failed", error: r.ok ? "" : r.error };
    this.changed();
  }

  /** Hands a package to the Stream Deck app; the streamer has confirmed it. */
  async install(what: "plugin" | "profile"): Promise<void> {
    const r = await this.command("deckStore", { action: what, confirm: true });
    const opened = r.ok && isObject(r.value) && r.value.open === true;
    const d = this.deck;
    if (d.phase === "ready") this.deck = { ...d, opened: opened ? what : "", error: opened ? "" : r.ok ? "DECK_OPEN" : r.error };
    else this.deck = { phase: "failed", error: opened ? "" : r.ok ? "DECK_OPEN" : r.error };
    this.changed();
  }
}
