// Voce: the ElevenLabs account or the Codex app, voices, budget and per-alert speech.

import { useEffect, useState } from "preact/hooks";
import { formatNumber } from "../../lib/i18n";
import { NETWORK_ERROR } from "../../lib/ipc";
import { ALERT_KINDS } from "../../lib/settings";
import { uuid } from "../../lib/uuid";
import { MAX_LIMIT, readWords, STARTER_WORDS, type ConnectVia, type FilterMode } from "../../show/speech";
import { Button, Field, NumberInput, Panel, Segmented, Select, TextInput, Toggle } from "../widgets";
import type { SectionProps } from "./common";

// What the section holds while other sections are on show.
const draft = { via: "key" as ConnectVia, key: "", consent: false, sample: "" };

function useRedraw(): () => void {
  const [, tick] = useState(0);
  return () => tick((n) => n + 1);
}

function errorText(p: SectionProps, code: string): string {
  return p.t.voice.failed(code === NETWORK_ERROR ? p.t.networkError : (p.t.errors[code] ?? code));
}

function ConnectPanel(p: SectionProps) {
  const redraw = useRedraw();
  const t = p.t.voice;
  const ctl = p.show.alerts.speech;
  const st = ctl.status;
  const v = ctl.settings;
  const needsConsent = draft.via !== "key";
  const canConnect = !ctl.busy && !st.connected && (needsConsent ? draft.consent : draft.key.trim().length >= 8);
  return (
    <Panel title={t.title} hint={t.hint} class="span-2" testid="voice-connect">
      <div class="form">
        <Segmented<ConnectVia>
          value={draft.via}
          testid="voice-via"
          options={(["key", "local", "codex"] as const).map((x) => ({ value: x, label: t.via[x] }))}
          onChange={(x) => {
            draft.via = x;
            draft.consent = false;
            redraw();
          }}
        />
        {draft.via === "key" && (
          <Field label={t.key} hint={t.keyHint} wide>
            <input
              class="input"
              type="password"
              autocomplete="off"
              spellcheck={false}
              maxLength={256}
              value={draft.key}
              data-testid="voice-key"
              onInput={(e) => {
                draft.key = e.currentTarget.value;
                redraw();
              }}
            />
          </Field>
        )}
        {draft.via === "local" && (
          <p class="muted" data-testid="voice-local">
            {t.localHint} {st.localKey ? t.localFound : t.localMissing}
          </p>
        )}
        {needsConsent && (
          <Toggle
            checked={draft.consent}
            testid="voice-consent"
            label={draft.via === "codex" ? t.consentCodex : t.consentLocal}
            onChange={(c) => {
              draft.consent = c;
              redraw();
            }}
          />
        )}
        <Field label={t.limit}>
          <NumberInput value={v.limit} min={1} max={MAX_LIMIT} step={100} unit={t.chars} testid="voice-limit" onChange={(n) => ctl.change((x) => (x.limit = n))} />
        </Field>
        <div class="row">
          <Button
            tone="accent"
            disabled={!canConnect}
            testid="voice-connect-button"
            onClick={() =>
              void ctl.connect(draft.via, draft.key, draft.consent).then((ok) => {
                if (ok) draft.key = "";
                redraw();
              })
            }
          >
            {ctl.busy ? t.connecting : t.connect}
          </Button>
          <Button disabled={!st.connected} testid="voice-close" onClick={() => void ctl.close()}>
            {t.close}
          </Button>
        </div>
        <p class="muted" role="status" data-testid="voice-state">
          {st.connected ? t.connected(st.voices.length, st.via === "codex") : t.disconnected}
        </p>
        {ctl.error && (
          <p class="notice notice-error" role="alert" data-testid="voice-error">
            {errorText(p, ctl.error)}
          </p>
        )}
      </div>
    </Panel>
  );
}

function BudgetPanel(p: SectionProps) {
  const t = p.t.voice;
  const ctl = p.show.alerts.speech;
  const b = ctl.budget;
  const n = (x: number) => formatNumber(p.lang, x);
  const share = b.limit > 0 ? Math.min(100, Math.round((b.used / b.limit) * 100)) : 0;
  return (
    <Panel title={t.budget} testid="voice-budget">
      <p data-testid="voice-used">{t.used(n(b.used), n(b.left))}</p>
      <div class={`voice-meter${b.low ? " low" : ""}`} role="meter" aria-valuemin={0} aria-valuemax={b.limit} aria-valuenow={b.used}>
        <div class="voice-meter-fill" style={{ width: `${share}%` }} />
      </div>
      {b.low && (
        <p class="notice notice-error" role="alert" data-testid="voice-low">
          {b.left === 0 ? t.empty : t.low}
        </p>
      )}
      {ctl.status.credits !== undefined && <p class="muted">{t.credits(formatNumber(p.lang, ctl.status.credits))}</p>}
    </Panel>
  );
}

function VoicesPanel(p: SectionProps) {
  const redraw = useRedraw();
  const t = p.t.voice;
  const ctl = p.show.alerts.speech;
  const v = ctl.settings;
  const voices = ctl.status.voices;
  const options = [{ value: "", label: t.none }, ...voices.map((x) => ({ value: x.id, label: x.name }))];
  const preview = async () => {
    const text = (draft.sample || t.previewText).trim();
    const id = await ctl.speak(`preview:${uuid()}`, v.voice, text);
    redraw();
    if (id) void new Audio(`speech/${id}`).play().catch(() => undefined);
  };
  return (
    <Panel title={t.voices} testid="voice-voices">
      <div class="form">
        <Field label={t.voice}>
          <Select value={v.voice} options={options} testid="voice-default" onChange={(id) => ctl.change((x) => (x.voice = id))} />
        </Field>
        <Field label={t.sample}>
          <TextInput value={draft.sample || t.previewText} maxLength={240} testid="voice-sample" onChange={(s) => (draft.sample = s)} />
        </Field>
        <Button disabled={!ctl.status.connected || !v.voice} testid="voice-preview" onClick={() => void preview()}>
          {t.preview}
        </Button>
      </div>
    </Panel>
  );
}

function AlertsPanel(p: SectionProps) {
  const t = p.t.voice;
  const ctl = p.show.alerts.speech;
  const v = ctl.settings;
  const options = [{ value: "", label: t.same }, ...ctl.status.voices.map((x) => ({ value: x.id, label: x.name }))];
  return (
    <Panel title={t.alerts} hint={t.alertsHint} class="span-2" testid="voice-alerts">
      <ul class="action-list">
        {ALERT_KINDS.map((kind) => {
          const on = v.spoken.includes(kind);
          return (
            <li key={kind} class="action-item" data-testid={`voice-alert-${kind}`}>
              <button
                type="button"
                class={`chip${on ? " on" : ""}`}
                aria-pressed={on}
                data-testid={`voice-alert-${kind}-on`}
                onClick={() => ctl.change((x) => (x.spoken = on ? x.spoken.filter((k) => k !== kind) : [...x.spoken, kind]))}
              >
                {p.t.kinds[kind] ?? kind}
              </button>
              <Select
                value={v.voices[kind] ?? ""}
                options={options}
                testid={`voice-alert-${kind}-voice`}
                onChange={(id) =>
                  ctl.change((x) => {
                    if (id) x.voices[kind] = id;
                    else delete x.voices[kind];
                  })
                }
              />
              <TextInput
                value={v.wording[kind] ?? ""}
                maxLength={160}
                placeholder={p.t.templates[kind]}
                testid={`voice-alert-${kind}-wording`}
                onChange={(w) =>
                  ctl.change((x) => {
                    if (w.trim()) x.wording[kind] = w;
                    else delete x.wording[kind];
                  })
                }
              />
            </li>
          );
        })}
      </ul>
    </Panel>
  );
}

function FilterPanel(p: SectionProps) {
  const t = p.t.voice;
  const ctl = p.show.alerts.speech;
  const f = ctl.settings.filter;
  const [text, setText] = useState(f.words.join("\n"));
  useEffect(() => setText(f.words.join("\n")), [f.words.join("\n")]);
  const save = (raw: string) => ctl.change((x) => (x.filter.words = readWords(raw)));
  return (
    <Panel title={t.filter} hint={t.filterHint} class="span-2" testid="voice-filter">
      <div class="form">
        <Field label={t.words} wide>
          <textarea
            class="input"
            rows={5}
            value={text}
            data-testid="voice-words"
            onInput={(e) => setText(e.currentTarget.value)}
            onBlur={(e) => save(e.currentTarget.value)}
          />
        </Field>
        <div class="row">
          <Button small testid="voice-starter" onClick={() => save([...f.words, ...STARTER_WORDS[p.lang]].join("\n"))}>
            {t.starter}
          </Button>
        </div>
        <Field label={t.mode}>
          <Segmented<FilterMode>
            value={f.mode}
            testid="voice-mode"
            options={(["strip", "skip"] as const).map((m) => ({ value: m, label: t.modes[m] }))}
            onChange={(m) => ctl.change((x) => (x.filter.mode = m))}
          />
        </Field>
        {ctl.filtered > 0 && (
          <p class="muted" data-testid="voice-filtered">
            {t.filtered(ctl.filtered)}
          </p>
        )}
      </div>
    </Panel>
  );
}

export function VoiceSection(p: SectionProps) {
  const ctl = p.show.alerts.speech;
  useEffect(() => {
    void ctl.refresh();
  }, []);
  return (
    <div class="grid" data-testid="voice-section">
      <ConnectPanel {...p} />
      <BudgetPanel {...p} />
      <VoicesPanel {...p} />
      <AlertsPanel {...p} />
      <FilterPanel {...p} />
    </div>
  );
}
