// The overlay views: their addresses for OBS, a live preview drawn here (the
// overlay pages refuse to be framed), and the settings each view has.

import { Component } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { command } from "../../lib/ipc";
import { formatNumber } from "../../lib/i18n";
import { VIEWS, type View } from "../../lib/views";
import { Scene } from "../../scene/views";
import type { SceneState } from "../../lib/scene-state";
import { errorText } from "../shell";
import { Button, Field, Icon, NumberInput, Panel, Segmented, Slider, TextInput, Toggle } from "../widgets";
import type { SectionProps } from "./common";
import { AddToObs } from "./obs";

type Note = { tone: "ok" | "error"; text: string } | null;

export function OverlaysSection(p: SectionProps) {
  const [view, setView] = useState<View>("all");
  const [note, setNote] = useState<Note>(null);
  const { show, t } = p;

  const copy = async (v: View) => {
    const r = await command("copy", v);
    setNote(r.ok ? { tone: "ok", text: t.overlays.copied(t.views[v] ?? v) } : { tone: "error", text: t.overlays.copyFailed(errorText(t, r.error)) });
  };

  const sources = show.liveSources();
  return (
    <div class="grid grid-overlays">
      <Panel title={t.overlays.title} class="span-2 overlay-intro" testid="overlays">
        <p class="hint">{t.overlays.howTo}</p>
        <label class="label">{t.overlays.base}</label>
        <code class="address" data-testid="overlay-base">
          {show.base}
        </code>
        <ul class="view-grid">
          {VIEWS.map((v) => {
            const n = sources.filter((s) => s.view === v).length;
            return (
              <li key={v} class={`view-card${v === view ? " on" : ""}`} data-testid={`view-card-${v}`}>
                <button type="button" class="view-pick" onClick={() => setView(v)} aria-pressed={v === view}>
                  <span class="view-name">
                    {t.views[v]}
                    {n > 0 && <span class="view-live score" title={t.overlays.sources}>● {n}</span>}
                  </span>
                  <span class="view-info">{t.viewInfo[v]}</span>
                </button>
                <Button small onClick={() => void copy(v)} testid={`copy-${v}`}>
                  <Icon name="copy" /> {t.overlays.copy}
                </Button>
                <AddToObs show={show} t={t} view={v} onNote={(tone, text) => setNote({ tone, text })} />
              </li>
            );
          })}
        </ul>
        {note && (
          <p class={`note note-${note.tone}`} role="status" data-testid="overlay-note">
            {note.text}
          </p>
        )}
      </Panel>
      <PreviewPanel {...p} view={view} />
      <ViewSettings {...p} view={view} />
      <SourcesPanel {...p} />
    </div>
  );
}

/** The preview redraws this often, not with every frame of the room: it is a
 * 1920×1080 scene, and the studio shares the PC with the encoder. */
export const PREVIEW_MS = 500;

/** Whether the element is on screen and the window is not hidden. */
function useOnScreen(el: { current: HTMLElement | null }): boolean {
  const [seen, setSeen] = useState(false);
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const io = new IntersectionObserver((entries) => setSeen(entries.some((e) => e.isIntersecting)));
    io.observe(node);
    const vis = () => setShown(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", vis);
    return () => {
      io.disconnect();
      document.removeEventListener("visibilitychange", vis);
    };
  }, []);
  return seen && shown;
}

/** The scene, redrawn only when handed a new snapshot or another view. */
class Frozen extends Component<{ view: View; state: SceneState }> {
  override shouldComponentUpdate(next: { view: View; state: SceneState }) {
    return next.view !== this.props.view || next.state !== this.props.state;
  }
  override render({ view, state }: { view: View; state: SceneState }) {
    return <Scene view={view} state={state} />;
  }
}

function PreviewPanel({ show, t, view }: SectionProps & { view: View }) {
  const [bg, setBg] = useState<"dark" | "light" | "video">("video");
  const box = useRef<HTMLDivElement>(null);
  const [scale, setScale] = useState(0.3);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const fit = () => setScale(el.clientWidth / 1920);
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  // The scene as the overlays see it, a few times a second and only while the
  // preview can be seen (it is drawn after the section, so the section opens at once).
  const visible = useOnScreen(box);
  const [scene, setScene] = useState<SceneState | null>(null);
  useEffect(() => {
    if (!visible) return setScene(null);
    setScene(show.scene());
    const timer = setInterval(() => setScene(show.scene()), PREVIEW_MS);
    return () => clearInterval(timer);
  }, [visible, show]);
  return (
    <Panel
      title={`${t.overlays.preview} · ${t.views[view]}`}
      hint={t.overlays.previewHint}
      class="span-2 preview"
      testid="preview"
      actions={
        <>
          <Segmented
            value={bg}
            onChange={setBg}
            options={[
              { value: "video", label: t.overlays.backgrounds.video },
              { value: "dark", label: t.overlays.backgrounds.dark },
              { value: "light", label: t.overlays.backgrounds.light },
            ]}
          />
          <Button small tone="accent" onClick={() => (show.test("gift"), setScene(show.scene()))} testid="test-overlay">
            {t.overlays.sendTest}
          </Button>
        </>
      }
    >
      <div class={`stage-box bg-${bg}`} ref={box}>
        <div class="stage" style={{ transform: `scale(${scale})` }}>
          {scene && <Frozen view={view} state={scene} />}
        </div>
      </div>
      <p class="muted stage-foot">{t.overlays.open(show.overlays ?? 0)}</p>
    </Panel>
  );
}

function ViewSettings({ show, t, view, go }: SectionProps & { view: View }) {
  const s = show.settings;
  const body = (() => {
    switch (view) {
      case "goal":
        return <GoalSettings show={show} t={t} />;
      case "top":
        return (
          <div class="form">
            <Field label={t.top.count}>
              <NumberInput value={s.top.count} min={3} max={10} onChange={(v) => show.update((x) => (x.top.count = v))} />
            </Field>
            <Field label={t.top.title}>
              <TextInput value={s.top.title} placeholder={t.scene.topTitle} maxLength={40} onChange={(v) => show.update((x) => (x.top.title = v))} />
            </Field>
          </div>
        );
      case "mascot":
        return (
          <div class="form">
            <Field label={t.mascot.character} group>
              <Segmented
                value={s.mascot.character}
                onChange={(v) => show.update((x) => (x.mascot.character = v))}
                options={(["cat", "duck", "hatch"] as const).map((c) => ({ value: c, label: t.mascot.characters[c] }))}
              />
            </Field>
            <Field label={t.mascot.bpm}>
              <span class="row-tight">
                <Slider value={s.mascot.bpm} min={40} max={200} onChange={(v) => show.update((x) => (x.mascot.bpm = v))} label={t.mascot.bpm} />
                <span class="score volume-value">{s.mascot.bpm}</span>
              </span>
            </Field>
            <Toggle checked={s.mascot.reactions} onChange={(v) => show.update((x) => (x.mascot.reactions = v))} label={t.mascot.reactions} />
          </div>
        );
      case "pk":
      case "battle":
        return (
          <div class="form">
            <Toggle checked={s.pk.manual} onChange={(v) => show.update((x) => (x.pk.manual = v))} label={t.pk.manual} />
            <Field label={t.pk.seconds}>
              <NumberInput value={s.pk.seconds} min={5} max={600} unit={t.rules.secondsUnit} onChange={(v) => show.update((x) => (x.pk.seconds = v))} />
            </Field>
            <div class="row">
              <Button small onClick={() => show.startBonus(2)}>{t.pk.x2}</Button>
              <Button small onClick={() => show.startBonus(3)}>{t.pk.x3}</Button>
              <Button small onClick={() => show.endBonus()}>{t.pk.end}</Button>
            </div>
          </div>
        );
      case "alerts":
        return (
          <div class="form">
            <p class="muted">{t.rules.hint}</p>
            <Button small onClick={() => go("alerts")}>{t.nav.alerts}</Button>
          </div>
        );
      case "game":
        return (
          <div class="form">
            <p class="muted">{t.game.modeHint[s.game.mode]}</p>
            <Button small onClick={() => go("game")}>{t.nav.game}</Button>
          </div>
        );
      case "audience":
        return <p class="muted">{t.viewInfo.audience}</p>;
      default:
        return <GoalSettings show={show} t={t} />;
    }
  })();
  return (
    <Panel title={`${t.overlays.settings} · ${t.views[view]}`} class="view-settings" testid="view-settings">
      {body}
    </Panel>
  );
}

function GoalSettings({ show, t }: Pick<SectionProps, "show" | "t">) {
  const g = show.settings.goal;
  const lang = show.settings.lang;
  return (
    <div class="form">
      <Field label={t.goal.kind} group>
        <Segmented value={g.kind} onChange={(v) => show.update((x) => (x.goal.kind = v))} options={[{ value: "coins", label: t.goal.coins }, { value: "likes", label: t.goal.likes }]} />
      </Field>
      <Field label={t.goal.title}>
        <TextInput value={g.title} placeholder={g.kind === "likes" ? t.scene.goalLikes : t.scene.goalCoins} maxLength={60} onChange={(v) => show.update((x) => (x.goal.title = v))} />
      </Field>
      <Field label={t.goal.target}>
        <NumberInput value={g.target} min={1} max={100_000_000} onChange={(v) => show.update((x) => (x.goal.target = v))} testid="goal-target" />
      </Field>
      <Field label={t.goal.step} hint={t.goal.stepHint}>
        <NumberInput value={g.step} min={0} max={100_000_000} onChange={(v) => show.update((x) => (x.goal.step = v))} />
      </Field>
      <Toggle checked={g.visible} onChange={(v) => show.update((x) => (x.goal.visible = v))} label={t.goal.visible} />
      <div class="row">
        <span class="muted score">{t.goal.progress(formatNumber(lang, show.goalValue()), formatNumber(lang, g.target))}</span>
        <Button small onClick={() => show.resetGoal()}>{t.goal.reset}</Button>
      </div>
    </div>
  );
}

function SourcesPanel({ show, t }: SectionProps) {
  const [, tick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => tick((n) => n + 1), 2000);
    return () => clearInterval(timer);
  }, []);
  const sources = show.liveSources();
  return (
    <Panel title={t.overlays.sources} class="sources" testid="sources">
      {sources.length === 0 ? (
        <p class="muted">{t.overlays.noSources}</p>
      ) : (
        <ul class="source-list">
          {sources.map((s) => (
            <li key={s.id} class={s.fps > 0 && s.fps < 24 ? "slow" : ""}>
              <b>{t.views[s.view] ?? s.view}</b>
              <span class="score">{t.overlays.sourceLine(s.fps, s.w, s.h, s.drops)}</span>
              {s.audio && <span class="badge">{t.overlays.audio}</span>}
            </li>
          ))}
        </ul>
      )}
      <p class="muted">{t.overlays.open(show.overlays ?? 0)}</p>
    </Panel>
  );
}
