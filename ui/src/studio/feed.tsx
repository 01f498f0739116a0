// The live feed: what the room does, newest first, beside every section.

import { Component } from "preact";
import { useState } from "preact/hooks";
import { clock, formatNumber, type Lang, type Texts } from "../lib/i18n";
import { describeFrame, type FrameKind } from "../lib/frames";
import type { FeedItem } from "../show/show";
import { Avatar, GiftPicture } from "../scene/common";

export { FEED_LIMIT } from "../show/show";

/** Rows kept in the page at once. The show remembers more; a busy evening would
 * otherwise keep hundreds of rows, pictures and their decoded images alive. */
export const FEED_ROWS = 60;

type Filter = "all" | "gifts" | "chat" | "twitch" | "social" | "system";

const FILTERS: Record<Filter, (k: FrameKind) => boolean> = {
  all: () => true,
  gifts: (k) => k === "gift",
  chat: (k) => k === "chat" || k === "twitch",
  twitch: (k) => k === "twitch",
  social: (k) => k === "follow" || k === "share" || k === "subscribe" || k === "join" || k === "like",
  system: (k) => k === "status" || k === "deck" || k === "marker" || k === "battle" || k === "viewers" || k === "other",
};

interface RowProps {
  item: FeedItem;
  t: Texts;
  lang: Lang;
  filter: Filter;
}

/** Rows only redraw when their language or filter changes: a busy room adds many a second. */
/** The live mode of a status frame: only "live" earns the green dot. */
function modeOf(value: unknown): string {
  const e = typeof value === "object" && value !== null ? (value as { event?: { mode?: unknown } }).event : undefined;
  return typeof e?.mode === "string" ? e.mode : "";
}

class Row extends Component<RowProps> {
  override shouldComponentUpdate(next: RowProps) {
    return next.item !== this.props.item || next.t !== this.props.t || next.filter !== this.props.filter;
  }

  override render({ item, t, lang, filter }: RowProps) {
    const s = describeFrame(item.value, t, lang);
    const kind = rowKind(item, s.kind);
    if (!FILTERS[filter](kind)) return null;
    const v = s.viewer;
    const badges = [...s.badges];
    if (item.via === "twitch") badges.unshift(t.badges.twitch);
    if (item.via === "bridge") badges.unshift(t.badges.bridge);
    return (
      <li class={`feed-row kind-${kind}`}>
        {v ? <Avatar src={v.avatar} name={v.key} class="feed-avatar" /> : <span class={`feed-dot kind-${kind}${kind === "status" ? ` mode-${modeOf(item.value)}` : ""}`} aria-hidden="true" />}
        <div class="feed-main">
          <div class="feed-top">
            {v && <b class="feed-name">{v.nickname}</b>}
            {badges.length > 0 && (
              <span class="feed-badges">
                {badges.map((b) => (
                  <span key={b} class="badge">
                    {b}
                  </span>
                ))}
              </span>
            )}
            {!v && <span class="feed-kind">{t.frame.kinds[kind] ?? kind}</span>}
            <time class="feed-time score">{clock(new Date(item.at))}</time>
          </div>
          <div class="feed-text">
            {s.gift && <GiftPicture id={s.gift.id} class="feed-gift" />}
            <span>{s.text}</span>
            {s.gift && s.gift.coins > 0 && (
              <span class="feed-coins score">
                {formatNumber(lang, s.gift.coins)}
                <img src="coin.svg" alt="" />
              </span>
            )}
            {s.score && (
              <span class="feed-score score">
                {formatNumber(lang, s.score[0])} – {formatNumber(lang, s.score[1])}
              </span>
            )}
          </div>
        </div>
      </li>
    );
  }
}

function rowKind(item: FeedItem, kind: FrameKind): FrameKind {
  return item.via === "twitch" ? "twitch" : kind;
}

/** The newest rows that pass the filter, at most FEED_ROWS of them. */
function visibleRows(items: readonly FeedItem[], filter: Filter, t: Texts, lang: Lang): FeedItem[] {
  if (filter === "all") return items.slice(0, FEED_ROWS);
  const out: FeedItem[] = [];
  for (const item of items) {
    if (out.length >= FEED_ROWS) break;
    if (FILTERS[filter](rowKind(item, describeFrame(item.value, t, lang).kind))) out.push(item);
  }
  return out;
}

/** `twitch`: the Twitch relay is on; its filter also shows while Twitch lines are in the feed. */
export function Feed({ t, lang, items, twitch }: { t: Texts; lang: Lang; items: readonly FeedItem[]; twitch: boolean }) {
  const [chosen, setFilter] = useState<Filter>("all");
  const withTwitch = twitch || items.some((i) => i.via === "twitch");
  const filter = chosen === "twitch" && !withTwitch ? "all" : chosen;
  const filters = (Object.keys(FILTERS) as Filter[]).filter((f) => f !== "twitch" || withTwitch);
  return (
    <aside class="feed" aria-label={t.feedTitle}>
      <div class="feed-head">
        <h2>{t.feedTitle}</h2>
        <span class="feed-count score" data-testid="feed-count">
          {items.length}
        </span>
      </div>
      <div class={`feed-filters${withTwitch ? " many" : ""}`} role="tablist">
        {filters.map((f) => (
          <button key={f} type="button" role="tab" aria-selected={f === filter} class={f === filter ? "on" : ""} onClick={() => setFilter(f)} data-testid={`feed-filter-${f}`}>
            {f === "twitch" ? t.game.platformMark.twitch : t.feedFilters[f]}
          </button>
        ))}
      </div>
      {items.length === 0 ? (
        <p class="feed-empty">{t.feedEmpty}</p>
      ) : (
        <ol class="feed-list" data-testid="feed">
          {visibleRows(items, filter, t, lang).map((item) => (
            <Row key={item.id} item={item} t={t} lang={lang} filter={filter} />
          ))}
        </ol>
      )}
    </aside>
  );
}
