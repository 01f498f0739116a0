// The studio's integrations: a WLED light pulse and a local automation tool's
// command when chosen alerts come on screen, and the song-request command.
// They live under `links` in the settings; readSettings keeps that key as it is.

import { ALERT_KINDS, type AlertKind, type Settings } from "./settings";
import { cut, int, isObject, oneOf, str, type Json } from "./json";
import { DEFAULT_SONG_COMMAND } from "./song-requests";
import type { Result } from "./ipc";

export const ACTION_PORTS = ["streamer", "key", "lumia", "webhook"] as const;
export type ActionPort = (typeof ACTION_PORTS)[number];

/** One alert's request to a tool: an action name or chat command, or the webhook's URL. */
export interface AlertAction {
  port: ActionPort;
  command: string;
}

export interface LinkSettings {
  light: { ip: string; segment: number; alerts: AlertKind[] };
  /** Lumia Stream's API token, shared by every alert sent to it. */
  lumiaToken: string;
  actions: Partial<Record<AlertKind, AlertAction>>;
  songCommand: string;
}

export function defaultLinks(): LinkSettings {
  return {
    light: { ip: "", segment: 0, alerts: [] },
    lumiaToken: "",
    actions: {},
    songCommand: DEFAULT_SONG_COMMAND,
  };
}

function kinds(v: unknown): AlertKind[] {
  if (!Array.isArray(v)) return [];
  return ALERT_KINDS.filter((k) => v.includes(k));
}

export function readLinks(settings: Settings): LinkSettings {
  const d = defaultLinks();
  const raw = (settings as unknown as Json).links;
  const r = isObject(raw) ? raw : {};
  const light = isObject(r.light) ? r.light : {};
  const saved = isObject(r.actions) ? r.actions : {};
  const actions: LinkSettings["actions"] = {};
  for (const kind of ALERT_KINDS) {
    const a = saved[kind];
    if (isObject(a)) actions[kind] = { port: oneOf(a.port, ACTION_PORTS, "streamer"), command: cut(str(a.command), 400) };
  }
  return {
    light: { ip: cut(str(light.ip).trim(), 15), segment: int(light.segment, 0, 255, 0), alerts: kinds(light.alerts) },
    lumiaToken: cut(str(r.lumiaToken), 1023),
    actions,
    songCommand: cut(str(r.songCommand, d.songCommand).trim(), 24),
  };
}

export function writeLinks(settings: Settings, links: LinkSettings): void {
  (settings as unknown as Json).links = links;
}

export type Command = <T = unknown>(name: string, arg?: unknown) => Promise<Result<T>>;

export function lightArg(links: LinkSettings, extra: { probe?: boolean; bpm?: number }): Json {
  return { ip: links.light.ip, segment: links.light.segment, ...extra };
}

export function actionArg(links: LinkSettings, a: AlertAction): Json {
  return a.port === "lumia" ? { command: a.command, port: a.port, token: links.lumiaToken } : { command: a.command, port: a.port };
}

/**
 * What an alert coming on screen sets off: a pulse beating with the music's
 * tempo when the light is chosen for its kind, and the kind's own request to
 * a tool when it has one. Test alerts count too, so the streamer can rehearse them.
 */
export function alertLinks(command: Command, links: LinkSettings, kind: AlertKind, bpm: number): void {
  if (links.light.ip && links.light.alerts.includes(kind)) void command("light", lightArg(links, { bpm }));
  const action = links.actions[kind];
  if (action?.command.trim()) void command("actionOutput", actionArg(links, action));
}
