// The studio's integrations: a WLED light pulse and a local automation tool's
// command when chosen alerts come on screen, and the song-request command.
// They live under `links` in the settings; readSettings keeps that key as it is.

import { ALERT_KINDS, type AlertKind, type Settings } from "./settings";
import { cut, int, isObject, oneOf, str, type Json } from "./json";
import { DEFAULT_SONG_COMMAND } from "./song-requests";
import type { Result } from "./ipc";

export const ACTION_PORTS = ["streamer", "key", "lumia", "webhook"] as const;
export type ActionPort = (typeof ACTION_PORTS)[number];

export interface LinkSettings {
  light: { ip: string; segment: number; alerts: AlertKind[] };
  action: { port: ActionPort; command: string; token: string; alerts: AlertKind[] };
  songCommand: string;
}

export function defaultLinks(): LinkSettings {
  return {
    light: { ip: "", segment: 0, alerts: [] },
    action: { port: "streamer", command: "", token: "", alerts: [] },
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
  const action = isObject(r.action) ? r.action : {};
  return {
    light: { ip: cut(str(light.ip).trim(), 15), segment: int(light.segment, 0, 255, 0), alerts: kinds(light.alerts) },
    action: {
      port: oneOf(action.port, ACTION_PORTS, d.action.port),
      command: cut(str(action.command), 400),
      token: cut(str(action.token), 1023),
      alerts: kinds(action.alerts),
    },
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

export function actionArg(links: LinkSettings): Json {
  const a = links.action;
  return a.port === "lumia" ? { command: a.command, port: a.port, token: a.token } : { command: a.command, port: a.port };
}

/**
 * What an alert coming on screen sets off: a pulse beating with the music's
 * tempo when the light is chosen for its kind, the tool's command when the
 * action is. Test alerts count too, so the streamer can rehearse them.
 */
export function alertLinks(command: Command, links: LinkSettings, kind: AlertKind, bpm: number): void {
  if (links.light.ip && links.light.alerts.includes(kind)) void command("light", lightArg(links, { bpm }));
  if (links.action.command.trim() && links.action.alerts.includes(kind)) void command("actionOutput", actionArg(links));
}
