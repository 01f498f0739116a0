// OBS: the obs-websocket connection, its scenes, arming the active profile's
// alert actions, each alert's OBS action, and overlays added as browser sources.

import { useEffect, useState } from "preact/hooks";
import type { View } from "../../lib/views";
import type { AlertKind } from "../../lib/settings";
import { editObs, MAX_HOLD_SECONDS, obsFor, readObs, type ObsAction, type ObsShow } from "../../show/obs";
import type { Show } from "../../show/show";
import type { Texts } from "../../lib/i18n";
import { errorText } from "../shell";
import { Button, Field, NumberInput, Panel, Segmented, TextInput } from "../widgets";
import type { SectionProps } from "./common";

/** How often the section asks for the status while it is on show. */
export const STATUS_MS = 2000;

function useObs(show: Show): ObsShow {
  const obs = obsFor(show);
  const [, tick] = useState(0);
  useEffect(() => obs.subscribe(() => tick((n) => n + 1)), [obs]);
  return obs;
}

export function ObsSection(p: SectionProps) {
  const { show, t } = p;
  const o = t.obs;
  const obs = useObs(show);
  const saved = readObs(show.settings);
  const [url, setUrl] = useState(saved.url);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    void obs.refresh();
    const timer = setInterval(() => void obs.refresh(), STATUS_MS);
    return () => clearInterval(timer);
  }, [obs]);

  const connect = async () => {
    setBusy(true);
    show.update((s) => editObs(s, (x) => (x.url = url.trim())));
    const e = await obs.connect(url.trim(), password);
    setPassword("");
    setError(e);
    setBusy(false);
  };
  const s = obs.status;
  const shownError = error || (!s.connected && s.error ? s.error : "");
  return (
    <div class="grid">
      <Panel title={o.title} hint={o.hint} testid="obs">
        <div class="form">
          <Field label={o.url} hint={o.urlHint}>
            <TextInput value={url} onChange={setUrl} maxLength={200} placeholder="ws://127.0.0.1:4455" testid="obs-url" onEnter={() => void connect()} />
          </Field>
          <Field label={o.password} hint={o.passwordHint}>
            <input class="input" type="password" value={password} autocomplete="off" data-testid="obs-password"
              onInput={(e) => setPassword(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && void connect()} />
          </Field>
          <div class="row">
            <Button tone="accent" disabled={busy} onClick={() => void connect()} testid="obs-connect">{o.connect}</Button>
            {s.connected && <Button onClick={() => void obs.disconnect()} testid="obs-disconnect">{o.disconnect}</Button>}
          </div>
          <p class={s.connected ? "muted" : "notice"} role="status" data-testid="obs-state">
            {s.connected ? o.connected(s.version) : s.reconnecting ? o.reconnecting : o.offline}
            {s.connected && s.streaming && <span class="badge"> {o.streaming}</span>}
            {s.connected && s.recording && <span class="badge"> {o.recording}</span>}
          </p>
          {shownError && (
            <p class="notice notice-error" role="alert" data-testid="obs-error">
              {errorText(t, shownError)}
            </p>
          )}
        </div>
      </Panel>
      <Panel title={o.scenes} testid="obs-scenes">
        <div class="form">
          {s.scenes.length === 0 ? (
            <p class="muted">{o.noScenes}</p>
          ) : (
            <ul class="row" style={{ listStyle: "none", margin: 0, padding: 0 }} data-testid="obs-scene-list">
              {s.scenes.map((name) => (
                <li key={name} class={`chip${name === s.currentScene ? " on" : ""}`} aria-current={name === s.currentScene}>
                  {name}
                </li>
              ))}
            </ul>
          )}
          <div class="row">
            <Button tone={obs.armed ? "plain" : "accent"} disabled={!s.connected && !obs.armed} onClick={() => (obs.armed ? obs.disarm() : obs.arm())} testid="obs-arm">
              {obs.armed ? o.disarm : o.arm}
            </Button>
          </div>
          <p class="muted" role="status" data-testid="obs-armed">
            {obs.armed ? o.armed(show.profileName(show.settings.activeProfile)) : o.disarmed}
          </p>
          {obs.lastError && (
            <p class="notice notice-error" role="alert" data-testid="obs-run-error">
              {o.failed(errorText(t, obs.lastError))}
            </p>
          )}
        </div>
      </Panel>
    </div>
  );
}

type Kind = "none" | "scene" | "source";

/** One alert kind's OBS action in the active profile, inside its rule. */
export function ObsRuleAction({ show, t, kind }: { show: Show; t: Texts; kind: AlertKind }) {
  const o = t.obs;
  const obs = useObs(show);
  const a = readObs(show.settings).profiles[show.settings.activeProfile]?.[kind] ?? null;
  const set = (next: ObsAction | null) =>
    show.update((s) =>
      editObs(s, (x) => {
        const mine = x.profiles[s.activeProfile];
        if (!mine) return;
        if (next) mine[kind] = next;
        else delete mine[kind];
      }),
    );
  // Each field changes what is stored at that moment, not what this render saw.
  const patch = (change: (cur: ObsAction) => void) =>
    show.update((s) =>
      editObs(s, (x) => {
        const cur = x.profiles[s.activeProfile]?.[kind];
        if (cur) change(cur);
      }),
    );
  const which: Kind = a ? a.action : "none";
  const change = (k: Kind) => {
    if (k === "none") return set(null);
    const scene = a?.scene ?? obs.status.scenes[0] ?? "";
    const seconds = a?.seconds ?? 10;
    set(k === "scene" ? { action: "scene", scene, seconds } : { action: "source", scene, source: a?.action === "source" ? a.source : "", seconds });
  };
  return (
    <>
      <Field label={o.action} {...(a ? { hint: o.actionHint } : {})}>
        <Segmented<Kind>
          value={which}
          options={[{ value: "none", label: o.none }, { value: "scene", label: o.sceneAction }, { value: "source", label: o.sourceAction }]}
          onChange={change}
          testid={`rule-${kind}-obs-kind`}
        />
      </Field>
      {a && (
        <>
          <Field label={o.sceneField}>
            <TextInput value={a.scene} maxLength={256} onChange={(v) => patch((c) => (c.scene = v))} testid={`rule-${kind}-obs-scene`} />
          </Field>
          {a.action === "source" && (
            <Field label={o.sourceField}>
              <TextInput value={a.source} maxLength={256} onChange={(v) => patch((c) => c.action === "source" && (c.source = v))} testid={`rule-${kind}-obs-source`} />
            </Field>
          )}
          <Field label={o.seconds}>
            <NumberInput value={a.seconds} min={1} max={MAX_HOLD_SECONDS} unit={o.secondsUnit} onChange={(v) => patch((c) => (c.seconds = v))} testid={`rule-${kind}-obs-seconds`} />
          </Field>
          <Field label={o.action}>
            <Button small onClick={() => void obs.run(a as unknown as Record<string, unknown>)} testid={`rule-${kind}-obs-test`}>
              {o.test}
            </Button>
          </Field>
        </>
      )}
    </>
  );
}

/** "Adaugă în OBS" beside a view's copy button; says plainly what happened. */
export function AddToObs({ show, t, view, onNote }: { show: Show; t: Texts; view: View; onNote: (tone: "ok" | "error", text: string) => void }) {
  const obs = obsFor(show);
  const add = async () => {
    const r = await show.deps.command<{ scene: string; source: string }>("obsRun", { action: "overlay", view });
    if (r.ok) onNote("ok", t.obs.added(t.views[view] ?? view, r.value.scene));
    else onNote("error", t.obs.addFailed(errorText(t, r.error)));
    void obs.refresh();
  };
  return (
    <Button small onClick={() => void add()} testid={`obs-add-${view}`}>
      {t.obs.addToObs}
    </Button>
  );
}
