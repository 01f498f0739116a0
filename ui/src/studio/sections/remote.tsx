// Regie: the phone deck (its pairing QR code, state and time left) and the
// Stream Deck plugin's check and install.

import { useEffect, useMemo, useState } from "preact/hooks";
import { encode } from "uqr";
import { clock } from "../../lib/i18n";
import { command, NETWORK_ERROR } from "../../lib/ipc";
import { RemoteDeck } from "../../lib/remote";
import { Button, Icon, Panel } from "../widgets";
import type { SectionProps } from "./common";

/** One session for the whole studio: it keeps running while other sections are on show. */
export const remote = new RemoteDeck(command, () => Date.now());

function useRemote(): void {
  const [, tick] = useState(0);
  useEffect(() => {
    const off = remote.subscribe(() => tick((n) => n + 1));
    // The countdown moves every second.
    const timer = setInterval(() => tick((n) => n + 1), 1000);
    return () => {
      off();
      clearInterval(timer);
    };
  }, []);
}

export function RemoteSection(p: SectionProps) {
  useRemote();
  useEffect(() => {
    if (remote.deck.phase === "unknown") void remote.checkDeck();
  }, []);
  return (
    <div class="grid">
      <header class="section-head span-2">
        <h1>{p.t.remote.title}</h1>
        <p class="muted">{p.t.remote.hint}</p>
      </header>
      <PhonePanel {...p} />
      <StreamDeckPanel {...p} />
    </div>
  );
}

/** The pairing link as a QR code, drawn here from the encoder's module matrix. */
export function QrCode({ text, size = 232, label }: { text: string; size?: number; label: string }) {
  const qr = useMemo(() => encode(text, { ecc: "M", border: 0 }), [text]);
  const quiet = 4;
  const n = qr.size + quiet * 2;
  let d = "";
  qr.data.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) d += `M${x + quiet} ${y + quiet}h1v1h-1z`;
    }),
  );
  return (
    <svg class="qr" viewBox={`0 0 ${n} ${n}`} width={size} height={size} role="img" aria-label={label} data-testid="remote-qr" shape-rendering="crispEdges">
      <rect width={n} height={n} fill="#fff" />
      <path d={d} fill="#000" />
    </svg>
  );
}

/** HH:MM:SS, hours not wrapped, rounded up like the phone's own countdown. */
function hms(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

function phoneError(t: SectionProps["t"], error: string): string {
  const r = t.remote.phone;
  if (error === "LAN") return r.noLan;
  if (error === NETWORK_ERROR) return r.failed(t.networkError);
  return r.failed(error || r.noLink);
}

function PhonePanel({ show, t, lang }: SectionProps) {
  const r = t.remote.phone;
  const ph = remote.phone;
  const start = (local: boolean) => void remote.start(local, lang);
  return (
    <Panel title={r.title} hint={r.hint} class="remote-phone" testid="remote-phone">
      {ph.phase === "on" && !remote.expired() ? (
        <div class="remote-session" data-testid="remote-session">
          <QrCode text={ph.link} label={r.qrLabel} />
          <div class="remote-info">
            <p class={`remote-state${show.paired.at >= ph.started ? " paired" : ""}`} data-testid="remote-state" role="status">
              <span class="dot" />
              {show.paired.at >= ph.started ? r.paired(show.paired.route === "lan", clock(new Date(show.paired.at))) : r.waiting}
            </p>
            <p class="score remote-left" data-testid="remote-left">
              {r.left(hms(remote.left()))}
            </p>
            <p class="muted">{ph.local ? r.localScan : r.scan}</p>
            <code class="address remote-link" data-testid="remote-link">
              {ph.link.replace(/#.*$/, "#…")}
            </code>
            <div class="row">
              <Button small onClick={() => start(ph.local)} testid="remote-renew">
                {r.renew}
              </Button>
              <Button small tone="danger" onClick={() => void remote.stop()} testid="remote-stop">
                {r.stop}
              </Button>
            </div>
            <p class="hint">{r.renewHint}</p>
          </div>
        </div>
      ) : (
        <div class="remote-start">
          {ph.phase === "on" && <p class="note" data-testid="remote-note">{r.expired}</p>}
          {ph.phase === "failed" && (
            <p class="note note-error" role="alert" data-testid="remote-error">
              {phoneError(t, ph.error)}
            </p>
          )}
          <div class="row">
            <Button tone="accent" disabled={ph.phase === "starting"} onClick={() => start(false)} testid="remote-start">
              <Icon name="qr" /> {ph.phase === "starting" && !ph.local ? r.starting : r.show}
            </Button>
            <Button disabled={ph.phase === "starting"} onClick={() => start(true)} testid="remote-start-local">
              {ph.phase === "starting" && ph.local ? r.starting : r.local}
            </Button>
          </div>
          <p class="hint">{r.localHint}</p>
        </div>
      )}
    </Panel>
  );
}

function deckError(t: SectionProps["t"], error: string): string {
  const d = t.remote.deck;
  if (error === NETWORK_ERROR) return d.failed(t.networkError);
  return d.errors[error] ?? d.failed(error || "—");
}

function StreamDeckPanel({ t }: SectionProps) {
  const d = t.remote.deck;
  const st = remote.deck;
  const [confirm, setConfirm] = useState<"" | "plugin" | "profile">("");
  const check = (
    <Button small disabled={st.phase === "checking"} onClick={() => void remote.checkDeck()} testid="deck-check">
      {st.phase === "checking" ? d.checking : d.check}
    </Button>
  );
  if (st.phase !== "ready") {
    return (
      <Panel title={d.title} hint={d.hint} class="span-2 remote-deck" testid="remote-deck">
        {st.phase === "failed" && (
          <p class="note note-error" role="alert" data-testid="deck-error">
            {deckError(t, st.error)}
          </p>
        )}
        {st.phase !== "failed" && <p class="muted">{d.checking}</p>}
        <div class="row">{check}</div>
      </Panel>
    );
  }
  const s = st.status;
  const line = (ok: boolean, text: string, testid: string) => (
    <li class={ok ? "ok" : "missing"} data-testid={testid}>
      <span class="dot" />
      {text}
    </li>
  );
  const ask = (what: "plugin" | "profile") => setConfirm(what);
  return (
    <Panel title={d.title} hint={d.hint} class="span-2 remote-deck" testid="remote-deck">
      <ul class="deck-checks">
        {line(s.elgato, s.elgato ? d.app : d.noApp, "deck-app")}
        {line(s.plugin, s.plugin ? d.plugin(s.pluginVersion) : d.noPlugin, "deck-plugin")}
        {line(s.profile, s.profile ? d.profile(s.keys) : d.noProfile, "deck-profile")}
      </ul>
      {st.error && (
        <p class="note note-error" role="alert" data-testid="deck-error">
          {deckError(t, st.error)}
        </p>
      )}
      {st.opened && <p class="note" data-testid="deck-opened">{d.opened}</p>}
      {confirm ? (
        <div class="deck-confirm" data-testid="deck-confirm">
          <p>{d.confirm(confirm === "plugin" ? d.installPlugin : d.installProfile)}</p>
          <div class="row">
            <Button small tone="accent" testid="deck-confirm-yes" onClick={() => {
              setConfirm("");
              void remote.install(confirm);
            }}>
              {d.yes}
            </Button>
            <Button small tone="ghost" onClick={() => setConfirm("")} testid="deck-confirm-no">
              {d.no}
            </Button>
          </div>
        </div>
      ) : (
        <div class="row">
          <Button small disabled={!s.pluginReady} onClick={() => ask("plugin")} testid="deck-install-plugin">
            {s.plugin ? d.reinstallPlugin : d.installPlugin}
          </Button>
          <Button small disabled={!s.profileReady} onClick={() => ask("profile")} testid="deck-install-profile">
            {d.installProfile}
          </Button>
          {check}
        </div>
      )}
      {(!s.pluginReady || !s.profileReady) && <p class="hint">{d.errors.DECK_PACKAGE}</p>}
    </Panel>
  );
}
