// The studio shell: title bar, navigation, the section on show, and the live feed.

import { useEffect, useRef, useState } from "preact/hooks";
import { command } from "../lib/ipc";
import { openStream, type StreamState } from "../lib/stream";
import { formatSeconds, type Texts } from "../lib/i18n";
import { uuid } from "../lib/uuid";
import { Show } from "../show/show";
import { TitleBar } from "./titlebar";
import { StatusPill } from "./status";
import { Feed } from "./feed";
import { Button, Icon } from "./widgets";
import { errorText, SECTIONS, type Section } from "./shell";
import { LiveSection } from "./sections/live";
import { AlertsSection } from "./sections/alerts";
import { OverlaysSection } from "./sections/overlays";
import { GameSection } from "./sections/game";
import { MediaSection } from "./sections/media";
import { AudienceSection } from "./sections/audience";
import { SettingsSection } from "./sections/settings";
import { RemoteSection } from "./sections/remote";
import { LinksSection } from "./sections/links";
import { VoiceSection } from "./sections/voice";
import { ClipsSection } from "./sections/clips";
import { ObsSection } from "./sections/obs";
import { AccountSection } from "./sections/account";

export const show = new Show({
  command,
  timers: { now: () => Date.now(), setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as number) },
  uid: uuid,
});


/** Redraws at most this often; a busy room sends many frames a second. */
const REDRAW_MS = 90;

function useShow(s: Show): number {
  const [version, setVersion] = useState(s.version);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const off = s.subscribe(() => {
      if (timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        setVersion(s.version);
      }, REDRAW_MS);
    });
    return () => {
      off();
      if (timer !== null) clearTimeout(timer);
    };
  }, [s]);
  return version;
}

export function App() {
  useShow(show);
  const [stream, setStream] = useState<StreamState>("connecting");
  const [section, setSection] = useState<Section>("live");
  const main = useRef<HTMLElement>(null);
  const lang = show.settings.lang;
  const t = show.t;

  useEffect(() => {
    void show.start();
    const stop = openStream("events", {
      onState: (state) => {
        setStream(state);
        // A restarted program lost the overlays' last state: give it again.
        if (state === "open" && show.init === "ready") show.publisher.resend();
      },
      onMessage: (value) => show.handleFrame(value),
    });
    const away = () => {
      if (show.savePending) void show.saveNow(true);
    };
    addEventListener("pagehide", away);
    return () => {
      stop();
      removeEventListener("pagehide", away);
    };
  }, []);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  // Each section opens at its top, not where the last one was scrolled to.
  useEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [section]);

  const props = { show, t, lang, go: setSection };
  return (
    <div class="app">
      <TitleBar t={t}>
        <StatusPill t={t} lang={lang} stream={stream} show={show} />
      </TitleBar>
      <div class="body">
        <nav class="rail" aria-label="PELDRA Studio">
          {SECTIONS.map((s) => (
            <button key={s} type="button" class={`rail-item${s === section ? " on" : ""}`} aria-current={s === section ? "page" : undefined} data-testid={`nav-${s}`} data-tip={t.nav[s]} onClick={() => setSection(s)}>
              <Icon name={s} size={18} />
              <span>{t.nav[s]}</span>
            </button>
          ))}
          <div class="rail-foot">
            <QueueChip />
          </div>
        </nav>
        <main class="main" ref={main}>
          {show.init === "loading" && <p class="muted">{t.loading}</p>}
          {show.init === "failed" && (
            <div class="notice notice-error" role="alert" data-testid="init-error">
              <span>{t.initFailed(errorText(t, show.initError))}</span>
              <Button onClick={() => void show.start()}>{t.retry}</Button>
            </div>
          )}
          {show.init === "ready" && (
            <div class="section" key={section} data-section={section}>
              {section === "live" && <LiveSection {...props} />}
              {section === "alerts" && <AlertsSection {...props} />}
              {section === "overlays" && <OverlaysSection {...props} />}
              {section === "game" && <GameSection {...props} />}
              {section === "media" && <MediaSection {...props} />}
              {section === "audience" && <AudienceSection {...props} />}
              {section === "remote" && <RemoteSection {...props} />}
              {section === "links" && <LinksSection {...props} />}
              {section === "voice" && <VoiceSection {...props} />}
              {section === "clips" && <ClipsSection {...props} />}
              {section === "obs" && <ObsSection {...props} />}
              {section === "account" && <AccountSection {...props} />}
              {section === "settings" && <SettingsSection {...props} />}
            </div>
          )}
        </main>
        <Feed t={t} lang={lang} items={show.feed} twitch={show.twitch.state !== "off"} />
      </div>
      <Toasts t={t} />
    </div>
  );
}

function QueueChip() {
  const q = show.desk.queue;
  const t = show.t;
  const cur = q.current;
  const lag = q.lag(show.now);
  return (
    <div
      class={`queue-chip${show.paused ? " paused" : ""}${cur ? " busy" : ""}${lag > 5000 ? " late" : ""}`}
      title={`${t.queueInfo.waiting(String(q.waiting.length))} · ${t.queueInfo.lag(formatSeconds(show.settings.lang, lag))}`}
      data-testid="queue-chip"
    >
      <Icon name={show.paused ? "pause" : cur ? "play" : "alerts"} size={14} />
      <span class="score">{q.waiting.length}</span>
      {lag >= 1000 && <span class="score queue-chip-lag">{formatSeconds(show.settings.lang, lag)}s</span>}
    </div>
  );
}

function Toasts({ t }: { t: Texts }) {
  if (!show.notices.length) return null;
  return (
    <div class="toasts" aria-live="polite">
      {show.notices.map((n) => {
        const text = (t.notices[n.key] as (a: string) => string)(n.key === "deck" ? (t.deckActions[n.arg] ?? n.arg) : n.tone === "error" ? errorText(t, n.arg) : n.arg);
        return (
          <div key={n.id} class={`toast toast-${n.tone}`} data-testid="toast">
            {text}
          </div>
        );
      })}
    </div>
  );
}
