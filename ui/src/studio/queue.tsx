// The alert queue's figures: how many wait, how far behind the room they are,
// and how many were folded into others or dropped.

import { formatNumber, formatSeconds } from "../lib/i18n";
import type { Show } from "../show/show";

export function QueueFigures({ show, testid = "queue-figures" }: { show: Show; testid?: string }) {
  const q = show.desk.queue;
  const t = show.t.queueInfo;
  const lang = show.settings.lang;
  const lag = q.lag(show.now);
  const s = q.stats;
  return (
    <p
      class={`queue-figures${lag > 5000 ? " late" : ""}`}
      title={t.hint}
      data-testid={testid}
      data-waiting={q.waiting.length}
      data-lag={Math.round(lag)}
      data-shown={s.shown}
      data-folded={s.folded}
      data-dropped={q.dropped}
    >
      <span class="score">{t.waiting(formatNumber(lang, q.waiting.length))}</span>
      <span class="score">{t.lag(formatSeconds(lang, lag))}</span>
      <span class="score">{t.folded(formatNumber(lang, s.folded))}</span>
      <span class="score">{t.dropped(formatNumber(lang, q.dropped))}</span>
    </p>
  );
}
