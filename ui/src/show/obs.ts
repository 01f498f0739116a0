// OBS as the show drives it: the address the studio connects to, each
// profile's OBS action per alert kind, and arming. Actions run only while
// armed, and arming belongs to the profile it was given on: choosing another
// profile (here, from the deck or the phone) disarms.
// Kept under `obs` in the settings, beside the profiles, one entry per profile.

import { cut, int, isObject, str, type Json } from "../lib/json";
import { ALERT_KINDS, type AlertKind, type Settings } from "../lib/settings";
import type { ShowContext, CommandFn } from "./context";

export const DEFAULT_OBS_URL = "ws://127.0.0.1:4455";
export const MAX_HOLD_SECONDS = 3600;

export type ObsAction =
  | { action: "scene"; scene: string; seconds: number }
  | { action: "source"; scene: string; source: string; seconds: number };

export type ProfileActions = Partial<Record<AlertKind, ObsAction>>;

export interface ObsSettings {
  url: string;
  /** Index i holds the actions of profile i. */
  profiles: ProfileActions[];
}

export interface ObsStatus {
  connected: boolean;
  version: string;
  currentScene: string;
  scenes: string[];
  streaming: boolean;
  recording: boolean;
  error?: string;
  reconnecting?: boolean;
}

export const OFFLINE: ObsStatus = { connected: false, version: "", currentScene: "", scenes: [], streaming: false, recording: false };

function readAction(v: unknown): ObsAction | null {
  if (!isObject(v)) return null;
  const scene = cut(str(v.scene), 256);
  const seconds = int(v.seconds, 1, MAX_HOLD_SECONDS, 10);
  // Names may still be empty while the streamer types them; such an action never runs.
  if (v.action === "scene") return { action: "scene", scene, seconds };
  if (v.action === "source") return { action: "source", scene, source: cut(str(v.source), 256), seconds };
  return null;
}

export function readObs(settings: Settings): ObsSettings {
  const raw = (settings as unknown as Json).obs;
  const r = isObject(raw) ? raw : {};
  const list = Array.isArray(r.profiles) ? r.profiles : [];
  const profiles = settings.profiles.map((_, i) => {
    const saved = isObject(list[i]) ? (list[i] as Record<string, unknown>) : {};
    const out: ProfileActions = {};
    for (const k of ALERT_KINDS) {
      const a = readAction(saved[k]);
      if (a) out[k] = a;
    }
    return out;
  });
  return { url: cut(str(r.url, DEFAULT_OBS_URL).trim(), 200) || DEFAULT_OBS_URL, profiles };
}

export function writeObs(settings: Settings, obs: ObsSettings): void {
  (settings as unknown as Json).obs = obs as unknown as Json;
}

/** Changes the OBS settings inside a settings update. */
export function editObs(s: Settings, change: (o: ObsSettings) => void): void {
  const o = readObs(s);
  change(o);
  writeObs(s, o);
}

/** A profile was removed: the actions of the ones after it move up with them. */
export function removeObsProfile(s: Settings, index: number): void {
  const raw = (s as unknown as Json).obs;
  if (!isObject(raw) || !Array.isArray(raw.profiles)) return;
  raw.profiles.splice(index, 1);
}

/** A new profile made from another starts with its OBS actions too, as with its rules. */
export function copyObsProfile(s: Settings, from: number, to: number): void {
  editObs(s, (o) => {
    const source = o.profiles[from];
    if (source && to < o.profiles.length) o.profiles[to] = JSON.parse(JSON.stringify(source)) as ProfileActions;
  });
}

/** The action the active profile gives an alert kind, if any. */
export function actionFor(s: Settings, kind: AlertKind): ObsAction | null {
  return readObs(s).profiles[s.activeProfile]?.[kind] ?? null;
}

/** The studio's one OBS link: arming, the last status, and alerts turned into actions. */
export class ObsShow {
  private armedProfile: number | null = null;
  status: ObsStatus = OFFLINE;
  /** The code of the last action OBS refused, for the section to show. */
  lastError = "";
  private listeners = new Set<() => void>();

  constructor(private command: CommandFn, private settings: () => Settings) {}

  get armed(): boolean {
    return this.armedProfile !== null && this.armedProfile === this.settings().activeProfile;
  }

  arm(): void {
    this.armedProfile = this.settings().activeProfile;
    this.emit();
  }

  disarm(): void {
    if (this.armedProfile === null) return;
    this.armedProfile = null;
    this.emit();
  }

  subscribe(f: () => void): () => void {
    this.listeners.add(f);
    return () => this.listeners.delete(f);
  }

  private emit(): void {
    for (const f of this.listeners) f();
  }

  async refresh(): Promise<ObsStatus> {
    const r = await this.command<ObsStatus>("obsStatus", null);
    if (r.ok && isObject(r.value)) this.status = { ...OFFLINE, ...r.value };
    this.emit();
    return this.status;
  }

  async connect(url: string, password?: string): Promise<string> {
    const arg: Json = password === undefined || password === "" ? { url } : { url, password };
    const r = await this.command<ObsStatus>("obsConnect", arg);
    if (r.ok) this.status = { ...OFFLINE, ...r.value };
    else this.status = { ...OFFLINE, error: r.error };
    this.emit();
    return r.ok ? "" : r.error;
  }

  async disconnect(): Promise<void> {
    this.disarm();
    await this.command("obsDisconnect", null);
    this.status = OFFLINE;
    this.emit();
  }

  /** Runs one action now (the section's test button, or an alert). */
  async run(action: Json): Promise<string> {
    const r = await this.command("obsRun", action);
    this.lastError = r.ok ? "" : r.error;
    this.emit();
    return this.lastError;
  }

  /** An alert came on screen: its profile's OBS action, when armed. Test alerts count too. */
  alertStarted(kind: AlertKind): void {
    if (!this.armed) return;
    const a = actionFor(this.settings(), kind);
    if (a && a.scene && (a.action === "scene" || a.source)) void this.run(a as unknown as Json);
  }
}

const shows = new WeakMap<ShowContext, ObsShow>();

/** The OBS link of one show. */
export function obsFor(ctx: ShowContext): ObsShow {
  let o = shows.get(ctx);
  if (!o) {
    o = new ObsShow(ctx.deps.command, () => ctx.settings);
    shows.set(ctx, o);
  }
  return o;
}
