// The studio shell: title bar, what the program told us at start, and the live feed.

import { useEffect, useMemo, useState } from "preact/hooks";
import { command, NETWORK_ERROR } from "../lib/ipc";
import { openStream, type StreamState } from "../lib/stream";
import { describeFrame, nextLiveStatus, NO_LIVE, type LiveStatus } from "../lib/frames";
import { pickLang, TEXTS, type Lang, type Texts } from "../lib/i18n";
import { VIEWS, type View } from "../lib/views";
import { deckAnswer } from "../lib/deck";
import { TitleBar } from "./titlebar";
import { StatusPill } from "./status";
import { Feed, FEED_LIMIT, type FeedItem } from "./feed";

interface InitAnswer {
  base: string;
  config: unknown;
}

type Init = { state: "loading" } | { state: "ready"; answer: InitAnswer } | { state: "failed"; error: string };

function readInit(value: unknown): InitAnswer | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.base !== "string") return null;
  return { base: v.base, config: v.config ?? null };
}

function langOf(init: Init): Lang {
  if (init.state !== "ready") return "ro";
  const config = init.answer.config;
  return pickLang(typeof config === "object" && config !== null ? (config as Record<string, unknown>).lang : null);
}

function errorText(t: Texts, error: string): string {
  return error === NETWORK_ERROR ? t.networkError : error;
}

export function App() {
  const [init, setInit] = useState<Init>({ state: "loading" });
  const [stream, setStream] = useState<StreamState>("connecting");
  const [frames, setFrames] = useState<{ value: unknown; at: Date; id: number }[]>([]);
  const [live, setLive] = useState<LiveStatus>(NO_LIVE);

  const lang = langOf(init);
  const t = TEXTS[lang];

  const load = async () => {
    setInit({ state: "loading" });
    const result = await command("init", {});
    if (!result.ok) return setInit({ state: "failed", error: result.error });
    const answer = readInit(result.value);
    setInit(answer ? { state: "ready", answer } : { state: "failed", error: "init" });
  };

  useEffect(() => {
    void load();
    let next = 1;
    return openStream("events", {
      onState: setStream,
      onMessage: (value) => {
        const ack = deckAnswer(value);
        if (ack) void command("deckAck", ack);
        const item = { value, at: new Date(), id: next++ };
        setFrames((list) => [item, ...list.slice(0, FEED_LIMIT - 1)]);
        setLive((status) => nextLiveStatus(status, value));
      },
    });
  }, []);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  // Frames are kept raw so that a change of language rewords the whole feed.
  const items: FeedItem[] = useMemo(
    () => frames.map((f) => ({ ...describeFrame(f.value, t, lang), id: f.id, at: f.at, raw: JSON.stringify(f.value) })),
    [frames, t, lang],
  );

  return (
    <div class="app">
      <TitleBar t={t}>
        <StatusPill t={t} lang={lang} stream={stream} live={live} />
      </TitleBar>
      <main class="main">
        <div class="panels">
          {init.state === "loading" && <p class="muted">{t.loading}</p>}
          {init.state === "failed" && (
            <div class="notice notice-error" role="alert" data-testid="init-error">
              <span>{t.initFailed(errorText(t, init.error))}</span>
              <button type="button" class="button" onClick={() => void load()}>
                {t.retry}
              </button>
            </div>
          )}
          {init.state === "ready" && <OverlayPanel t={t} base={init.answer.base} />}
          {init.state === "ready" && <SettingsPanel t={t} config={init.answer.config} />}
        </div>
        <Feed t={t} items={items} />
      </main>
    </div>
  );
}

type Note = { tone: "ok" | "error"; text: string } | null;

function OverlayPanel({ t, base }: { t: Texts; base: string }) {
  const [note, setNote] = useState<Note>(null);

  const copy = async (view: View) => {
    const result = await command("copy", view);
    setNote(result.ok ? { tone: "ok", text: t.copied(t.views[view] ?? view) } : { tone: "error", text: t.copyFailed(errorText(t, result.error)) });
  };

  const test = async () => {
    const result = await command<number>("publish", { kind: "test", text: t.testOverlayText, at: Date.now() });
    setNote(
      result.ok
        ? { tone: "ok", text: t.testSent(typeof result.value === "number" ? result.value : 0) }
        : { tone: "error", text: t.testFailed(errorText(t, result.error)) },
    );
  };

  return (
    <section class="card" aria-labelledby="overlays-title">
      <div class="card-head">
        <h2 id="overlays-title">{t.overlaysTitle}</h2>
        <button type="button" class="button button-accent" data-testid="test-overlay" onClick={() => void test()}>
          {t.testOverlay}
        </button>
      </div>
      <label class="label">{t.overlayBase}</label>
      <code class="address" data-testid="overlay-base">
        {base}
      </code>
      <p class="hint">{t.overlayViews}</p>
      <div class="chips">
        {VIEWS.map((view) => (
          <button type="button" class="chip" key={view} title={t.copyView} onClick={() => void copy(view)}>
            {t.views[view] ?? view}
          </button>
        ))}
      </div>
      {note && (
        <p class={`note note-${note.tone}`} role="status" data-testid="overlay-note">
          {note.text}
        </p>
      )}
    </section>
  );
}

function SettingsPanel({ t, config }: { t: Texts; config: unknown }) {
  return (
    <section class="card" aria-labelledby="settings-title">
      <div class="card-head">
        <h2 id="settings-title">{t.settingsTitle}</h2>
      </div>
      {config === null ? (
        <p class="muted" data-testid="config">
          {t.noSettings}
        </p>
      ) : (
        <pre class="json" data-testid="config">
          {JSON.stringify(config, null, 2)}
        </pre>
      )}
    </section>
  );
}
