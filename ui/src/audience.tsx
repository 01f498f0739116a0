// The audience book of the studio: who gave, liked and talked most this
// session, its CSV export and a PNG card of the leaderboard.
// Loaded by the studio on demand (audience.bundle.js).

import { render } from "preact";
import { useState } from "preact/hooks";
import { command } from "./lib/ipc";
import { fallbackAvatar } from "./lib/events";
import { formatNumber, type Lang, type Texts } from "./lib/i18n";
import { toCsv } from "./lib/csv";
import { activity, type Member } from "./lib/audience-book";
import { Avatar } from "./scene/common";

export { AudienceBook, activity, type Member } from "./lib/audience-book";

export interface AudienceProps {
  lang: Lang;
  texts: Texts["audience"];
  errors: (e: string) => string;
  gifters: readonly Member[];
  active: readonly Member[];
  /** Everyone of the session, for the export. */
  everyone: () => readonly Member[];
  streamer: string;
}

/** The CSV of a session's audience: the biggest givers first, then the most active. */
export function audienceCsv(members: readonly Member[], texts: Texts["audience"]): string {
  const rows = [...members].sort((a, b) => b.coins - a.coins || activity(b) - activity(a) || a.nickname.localeCompare(b.nickname));
  return toCsv([
    ["#", texts.name, texts.handle, texts.platform, texts.coins, texts.gifts, texts.likes, texts.messages, texts.shares, texts.points],
    ...rows.map((m, i) => [i + 1, m.nickname, m.uniqueId, m.platform, m.coins, m.gifts, m.likes, m.messages, m.shares, activity(m)]),
  ]);
}

/** A whole number for the PNG's file name: the local time as YYYYMMDDHHMM. */
export function cardId(d: Date): number {
  const two = (n: number) => String(n).padStart(2, "0");
  return Number(`${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}${two(d.getHours())}${two(d.getMinutes())}`);
}

function image(src: string): Promise<HTMLImageElement | null> {
  return new Promise((ok) => {
    const img = new Image();
    img.onload = () => ok(img);
    img.onerror = () => ok(null);
    img.src = src;
  });
}

/**
 * The leaderboard as a 1080×1350 PNG (base64). Only our own pictures go on it:
 * TikTok's would taint the canvas and make it unreadable.
 */
export async function leaderboardPng(
  members: readonly Member[],
  props: Pick<AudienceProps, "lang" | "texts" | "streamer">,
  when: Date,
  totals: { coins: number; gifters: number } = { coins: 0, gifters: 0 },
): Promise<string> {
  const W = 1080;
  const H = 1350;
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  const g = canvas.getContext("2d")!;
  await Promise.all([
    document.fonts.load("800 64px 'Peldra Display'"),
    document.fonts.load("600 36px 'Peldra Body'"),
    document.fonts.load("700 40px 'Peldra Score'"),
  ]).catch(() => undefined);
  const bg = g.createLinearGradient(0, 0, W, H);
  bg.addColorStop(0, "#1b1433");
  bg.addColorStop(0.55, "#0d0b16");
  bg.addColorStop(1, "#090909");
  g.fillStyle = bg;
  g.fillRect(0, 0, W, H);
  const glow = g.createRadialGradient(W * 0.85, 120, 0, W * 0.85, 120, 520);
  glow.addColorStop(0, "rgba(104,76,210,0.55)");
  glow.addColorStop(1, "rgba(104,76,210,0)");
  g.fillStyle = glow;
  g.fillRect(0, 0, W, H);

  const [logo, coin] = await Promise.all([image("logo.svg"), image("coin.svg")]);
  if (logo) g.drawImage(logo, 72, 72, 72, 72);
  g.fillStyle = "#f2f2f2";
  g.font = "800 64px 'Peldra Display', sans-serif";
  g.textBaseline = "alphabetic";
  g.fillText(props.texts.cardTitle, 72, 232);
  g.font = "600 30px 'Peldra Body', sans-serif";
  g.fillStyle = "#a0a0a0";
  g.fillText(props.streamer ? `@${props.streamer}` : "PELDRA Studio", 168, 118);

  const rows = members.slice(0, 10);
  const top = 300;
  const rowH = 92;
  const medal = ["#f5c451", "#cfd6e4", "#e09b63"];
  const faces = await Promise.all(rows.map((m) => image(fallbackAvatar(m.key))));
  rows.forEach((m, i) => {
    const y = top + i * rowH;
    g.fillStyle = i % 2 === 0 ? "rgba(255,255,255,0.045)" : "rgba(255,255,255,0.02)";
    g.beginPath();
    g.roundRect(56, y, W - 112, rowH - 12, 22);
    g.fill();
    const cy = y + (rowH - 12) / 2;
    g.fillStyle = medal[i] ?? "rgba(255,255,255,0.14)";
    g.beginPath();
    g.arc(112, cy, 26, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = i < 3 ? "#1a1206" : "#f2f2f2";
    g.font = "700 30px 'Peldra Score', sans-serif";
    g.textAlign = "center";
    g.fillText(String(i + 1), 112, cy + 10);
    g.textAlign = "left";
    const face = faces[i];
    if (face) {
      g.save();
      g.beginPath();
      g.arc(196, cy, 30, 0, Math.PI * 2);
      g.clip();
      g.drawImage(face, 166, cy - 30, 60, 60);
      g.restore();
    }
    g.fillStyle = "#f2f2f2";
    g.font = "600 34px 'Peldra Body', sans-serif";
    let name = m.nickname;
    while (name.length > 1 && g.measureText(name).width > 560) name = name.slice(0, -1);
    if (name !== m.nickname) name = `${name.trimEnd()}…`;
    g.fillText(name, 246, cy + 12);
    const coins = formatNumber(props.lang, m.coins);
    g.font = "700 38px 'Peldra Score', sans-serif";
    g.fillStyle = "#f5c451";
    g.textAlign = "right";
    g.fillText(coins, W - 136, cy + 13);
    g.textAlign = "left";
    if (coin) g.drawImage(coin, W - 124, cy - 19, 38, 38);
  });
  if (totals.coins > 0) {
    // The whole session in one line under the board.
    const y = top + rows.length * rowH + 40;
    g.fillStyle = "rgba(104,76,210,0.16)";
    g.beginPath();
    g.roundRect(56, y, W - 112, 110, 22);
    g.fill();
    g.fillStyle = "#a0a0a0";
    g.font = "600 26px 'Peldra Body', sans-serif";
    g.fillText(props.texts.cardTotal(totals.gifters), 96, y + 66);
    g.font = "700 46px 'Peldra Score', sans-serif";
    g.fillStyle = "#f5c451";
    g.textAlign = "right";
    g.fillText(formatNumber(props.lang, totals.coins), W - 150, y + 72);
    g.textAlign = "left";
    if (coin) g.drawImage(coin, W - 136, y + 34, 44, 44);
  }
  g.fillStyle = "#5a5a5a";
  g.font = "500 26px 'Peldra Body', sans-serif";
  const date = new Intl.DateTimeFormat(props.lang === "ru" ? "ru-RU" : "ro-RO", { dateStyle: "long", timeStyle: "short" }).format(when);
  g.fillText(props.texts.cardFooter(date), 72, H - 64);
  return canvas.toDataURL("image/png").split(",")[1] ?? "";
}

type Note = { tone: "ok" | "error"; text: string } | null;

function Table({ members, lang, texts, columns }: { members: readonly Member[]; lang: Lang; texts: Texts["audience"]; columns: "gifts" | "active" }) {
  if (members.length === 0) return <p class="muted">{texts.empty}</p>;
  const f = (n: number) => formatNumber(lang, n);
  return (
    <table class="board" data-testid={`board-${columns}`}>
      <thead>
        <tr>
          <th>#</th>
          <th>{texts.name}</th>
          {columns === "gifts" ? (
            <>
              <th class="num">{texts.gifts}</th>
              <th class="num">{texts.coins}</th>
            </>
          ) : (
            <>
              <th class="num">{texts.messages}</th>
              <th class="num">{texts.likes}</th>
              <th class="num">{texts.points}</th>
            </>
          )}
        </tr>
      </thead>
      <tbody>
        {members.map((m, i) => (
          <tr key={m.key} class={`rank-${i + 1}`}>
            <td class="rank score">{i + 1}</td>
            <td>
              <div class="who">
                <Avatar src={m.avatar} name={m.key} class="mini-avatar" />
                <div class="who-text">
                  <span>{m.nickname}</span>
                  {m.uniqueId && <small>@{m.uniqueId}</small>}
                </div>
              </div>
            </td>
            {columns === "gifts" ? (
              <>
                <td class="num score">{f(m.gifts)}</td>
                <td class="num score coins">{f(m.coins)}</td>
              </>
            ) : (
              <>
                <td class="num score">{f(m.messages)}</td>
                <td class="num score">{f(m.likes)}</td>
                <td class="num score">{f(activity(m))}</td>
              </>
            )}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Board(props: AudienceProps) {
  const { texts, lang } = props;
  const [note, setNote] = useState<Note>(null);
  const [busy, setBusy] = useState(false);
  const done = (r: { ok: true; value: unknown } | { ok: false; error: string }, ok: string) =>
    setNote(r.ok ? { tone: "ok", text: r.value === false ? texts.cancelled : ok } : { tone: "error", text: texts.failed(props.errors(r.error)) });

  const exportCsv = async () => {
    setBusy(true);
    done(await command("export", audienceCsv(props.everyone(), texts)), texts.exported);
    setBusy(false);
  };
  const savePng = async () => {
    setBusy(true);
    const when = new Date();
    const everyone = props.everyone();
    const givers = everyone.filter((m) => m.coins > 0);
    const png = await leaderboardPng(props.gifters, props, when, { coins: givers.reduce((a, m) => a + m.coins, 0), gifters: givers.length });
    done(await command("png", { id: cardId(when), lang: props.lang, png }), texts.pngSaved);
    setBusy(false);
  };

  return (
    <div class="audience-book">
      <div class="row">
        <button type="button" class="button button-accent" disabled={busy} onClick={() => void exportCsv()} data-testid="export-csv">
          {texts.exportCsv}
        </button>
        <button type="button" class="button button-plain" disabled={busy || props.gifters.length === 0} onClick={() => void savePng()} data-testid="save-png">
          {texts.savePng}
        </button>
        {note && (
          <span class={`note note-${note.tone}`} role="status" data-testid="audience-note">
            {note.text}
          </span>
        )}
      </div>
      <div class="boards">
        <section>
          <h3>{texts.gifters}</h3>
          <Table members={props.gifters} lang={lang} texts={texts} columns="gifts" />
        </section>
        <section>
          <h3>{texts.active}</h3>
          <Table members={props.active} lang={lang} texts={texts} columns="active" />
        </section>
      </div>
    </div>
  );
}

/** Renders the audience book into `host` (call again with new props to update); the returned function removes it. */
export function mountAudience(host: HTMLElement, props: AudienceProps): () => void {
  render(<Board {...props} />, host);
  return () => render(null, host);
}
