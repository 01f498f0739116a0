// Small pieces shared by the overlay views.

import { useEffect, useState } from "preact/hooks";
import { fallbackAvatar } from "../lib/events";
import { formatNumber, type Lang } from "../lib/i18n";

/** The clock, redrawn every `ms` while mounted (countdowns, bars that run out). */
export function useNow(ms = 250): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}

/** A viewer's picture; TikTok's address may expire, then one of our faces stands in. */
export function Avatar({ src, name, class: cls = "avatar" }: { src: string; name: string; class?: string }) {
  const fallback = fallbackAvatar(name || "?");
  // The address that failed, not a copy of the address to show: an effect that copied a
  // new src in after mount could undo a fallback taken in between, leaving a broken picture.
  const [failed, setFailed] = useState("");
  const url = src && src !== failed ? src : fallback;
  return (
    <img
      class={cls}
      src={url}
      alt=""
      draggable={false}
      referrerpolicy="no-referrer"
      decoding="async"
      onError={() => url !== fallback && setFailed(url)}
    />
  );
}

/** A gift's picture from the program (gifts/<id>.webp), or our coin when it has none. */
export function GiftPicture({ id, class: cls = "gift-picture" }: { id: number; class?: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [id]);
  return (
    <img
      class={cls}
      src={!failed && id > 0 ? `gifts/${id}.webp` : "coin.svg"}
      alt=""
      draggable={false}
      decoding="async"
      onError={() => setFailed(true)}
    />
  );
}

export function Num({ lang, value, class: cls = "" }: { lang: Lang; value: number; class?: string }) {
  return <span class={`score ${cls}`}>{formatNumber(lang, value)}</span>;
}

/** mm:ss, or h:mm:ss past an hour. */
export function countdown(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(s / 3600);
  return h > 0 ? `${h}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}` : `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export function CoinIcon() {
  return <img class="coin-icon" src="coin.svg" alt="" draggable={false} />;
}
