// The status pill: am I live, is it working, in one look.

import { counted, type Lang, type Texts } from "../lib/i18n";
import type { LiveStatus } from "../lib/frames";
import type { StreamState } from "../lib/stream";

type Tone = "live" | "connecting" | "stopped" | "idle";

export function StatusPill({ t, lang, stream, live }: { t: Texts; lang: Lang; stream: StreamState; live: LiveStatus }) {
  let tone: Tone;
  let parts: string[];
  if (stream !== "open") {
    tone = "connecting";
    parts = [t.streamRetrying];
  } else if (live.mode === "live") {
    tone = "live";
    parts = [t.live];
    if (live.name) parts.push(`@${live.name}`);
    if (live.viewers !== null) parts.push(counted(lang, live.viewers, t.viewers));
    parts.push(counted(lang, live.coins, t.coins));
  } else if (live.mode === "connecting") {
    tone = "connecting";
    parts = [live.info || t.connecting];
    if (live.name) parts.push(`@${live.name}`);
  } else if (live.mode === "demo") {
    tone = "stopped";
    parts = [live.info || t.notConnected];
  } else {
    tone = "idle";
    parts = [t.notConnected];
  }
  return (
    <div class={`pill pill-${tone}`} data-testid="status" role="status">
      <span class="pill-dot" aria-hidden="true" />
      <span class="pill-text">{parts.join(" · ")}</span>
    </div>
  );
}
