// The live feed: every frame of the studio stream, newest first.

import { clock, type Texts } from "../lib/i18n";
import type { FrameSummary } from "../lib/frames";

export interface FeedItem extends FrameSummary {
  id: number;
  at: Date;
  raw: string;
}

/** Rows kept on screen; older ones fall off the end. */
export const FEED_LIMIT = 200;

export function Feed({ t, items }: { t: Texts; items: readonly FeedItem[] }) {
  return (
    <section class="feed" aria-label={t.feedTitle}>
      <div class="feed-head">
        <h2>{t.feedTitle}</h2>
        <span class="feed-count score" data-testid="feed-count">
          {items.length}
        </span>
      </div>
      {items.length === 0 ? (
        <p class="feed-empty">{t.feedEmpty}</p>
      ) : (
        <ol class="feed-list" data-testid="feed">
          {items.map((item) => (
            <li key={item.id} class={`feed-row kind-${item.kind}`} title={item.raw}>
              <time class="feed-time score">{clock(item.at)}</time>
              <span class="feed-kind">{t.frame.kinds[item.kind] ?? item.kind}</span>
              <span class="feed-text">
                {item.who && <b>{item.who} </b>}
                {item.text}
              </span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
