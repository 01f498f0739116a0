// The status pill: am I live, is it working, in one look.

import { counted, programText, type Lang, type Texts } from "../lib/i18n";
import type { StreamState } from "../lib/stream";
import type { Show } from "../show/show";

type Tone = "live" | "connecting" | "stopped" | "idle";

export function liveTone(show: Show, stream: StreamState): Tone {
  if (stream !== "open") return "connecting";
  switch (show.live.mode) {
    case "live":
      return "live";
    case "connecting":
      return "connecting";
    case "demo":
      return "stopped";
  }
  return "idle";
}

export function StatusPill({ t, lang, stream, show }: { t: Texts; lang: Lang; stream: StreamState; show: Show }) {
  const live = show.live;
  const tone = liveTone(show, stream);
  let parts: string[];
  if (stream !== "open") parts = [t.streamRetrying];
  else if (live.mode === "live") {
    parts = [t.live];
    if (live.name) parts.push(`@${live.name}`);
    if (live.viewers !== null) parts.push(counted(lang, live.viewers, t.viewers));
    parts.push(counted(lang, show.totals.coins, t.coins));
  } else if (live.mode === "connecting") {
    parts = [live.info ? programText(t, live.info) : t.connecting];
    if (live.name) parts.push(`@${live.name}`);
  } else if (live.mode === "demo") parts = [t.demo, programText(t, live.info) || t.notConnected];
  else parts = [t.notConnected];
  return (
    <div class={`pill pill-${tone}`} data-testid="status" role="status">
      <span class="pill-dot" aria-hidden="true" />
      <span class="pill-text">{parts.join(" · ")}</span>
    </div>
  );
}
