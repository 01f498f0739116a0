// What the studio shell shares with its sections, kept apart from app.tsx so
// the sections never import the shell that imports them.

import { NETWORK_ERROR } from "../lib/ipc";
import { programText, type Texts } from "../lib/i18n";

export const SECTIONS = ["live", "alerts", "overlays", "game", "media", "audience", "remote", "links", "voice", "clips", "obs", "account", "settings"] as const;
export type Section = (typeof SECTIONS)[number];

export function errorText(t: Texts, error: string): string {
  return error === NETWORK_ERROR ? t.networkError : programText(t, error);
}
