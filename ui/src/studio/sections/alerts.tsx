// Alert rules per event kind, the profiles that hold them, and spam control.

import { useMemo, useRef, useState } from "preact/hooks";
import { formatNumber, type Texts } from "../../lib/i18n";
import { ALERT_KINDS, MAX_PROFILES, SOUND_COUNT, type AlertKind, type AlertRule, type Settings } from "../../lib/settings";
import { PLACEHOLDERS } from "../../lib/templates";
import { GiftPicture } from "../../scene/common";
import { preview, soundFile } from "../sound";
import { Button, Field, Icon, NumberInput, Panel, Select, Slider, TextInput, Toggle } from "../widgets";
import type { SectionProps } from "./common";
import { ObsRuleAction } from "./obs";
import { QueueFigures } from "../queue";

/** Which placeholders make sense for each kind. */
const USES: Record<AlertKind, readonly string[]> = {
  gift: ["name", "gift", "count", "coins"],
  follow: ["name"],
  subscribe: ["name", "months"],
  share: ["name"],
  like: ["name", "likes"],
  join: ["name"],
  chat: ["name", "comment"],
  goal: ["goal", "target"],
  battleStart: [],
  battleEnd: ["score"],
  win: ["score"],
};

export function soundName(t: Texts, n: number): string {
  if (n <= 0) return t.rules.noSound;
  const family = t.soundFamilies[Math.floor((n - 1) / 16)] ?? "";
  return `${family} ${((n - 1) % 16) + 1} · ${String(n).padStart(3, "0")}`;
}

export function AlertsSection(p: SectionProps) {
  return (
    <div class="grid">
      <ProfileBar {...p} />
      <RulesPanel {...p} />
      <SpamPanel {...p} />
      <CatalogPanel {...p} />
    </div>
  );
}

function ProfileBar({ show, t }: SectionProps) {
  const s = show.settings;
  const active = s.activeProfile;
  return (
    <Panel title={t.profiles.title} hint={t.profiles.hint} class="span-2 profiles" testid="profiles">
      <div class="tabs" role="tablist">
        {s.profiles.map((_, i) => (
          <button key={i} type="button" role="tab" aria-selected={i === active} class={`tab${i === active ? " on" : ""}`} data-testid={`profile-${i + 1}`} onClick={() => show.selectProfile(i)}>
            <span class="tab-number score">{i + 1}</span>
            {show.profileName(i)}
          </button>
        ))}
        {s.profiles.length < MAX_PROFILES && (
          <button type="button" class="tab tab-add" data-testid="profile-add" onClick={() => show.addProfile()} title={t.profiles.add}>
            <Icon name="plus" /> {t.profiles.add}
          </button>
        )}
      </div>
      <div class="row">
        <Field label={t.profiles.rename}>
          <TextInput
            value={s.profiles[active]?.name ?? ""}
            placeholder={t.profileName(active + 1)}
            maxLength={32}
            onChange={(v) => show.update((x) => (x.profiles[x.activeProfile]!.name = v))}
          />
        </Field>
        {s.profiles.length > 1 && (
          <Button tone="ghost" small onClick={() => show.removeProfile(active)}>
            <Icon name="trash" /> {t.profiles.remove}
          </Button>
        )}
      </div>
    </Panel>
  );
}

function RulesPanel(p: SectionProps) {
  const { t } = p;
  const [open, setOpen] = useState<AlertKind | null>("gift");
  return (
    <Panel title={t.rules.title} hint={t.rules.hint} class="span-2 rules" testid="rules">
      <ul class="rule-list">
        {ALERT_KINDS.map((kind) => (
          <RuleRow key={kind} {...p} kind={kind} open={open === kind} toggle={() => setOpen(open === kind ? null : kind)} />
        ))}
      </ul>
    </Panel>
  );
}

function RuleRow({ show, t, lang, kind, open, toggle }: SectionProps & { kind: AlertKind; open: boolean; toggle: () => void }) {
  const rule = show.profile.rules[kind];
  const s = show.settings;
  const template = useRef<HTMLInputElement | null>(null);
  const set = (change: (r: AlertRule) => void) => show.update((x: Settings) => change(x.profiles[x.activeProfile]!.rules[kind]));
  const sounds = useMemo(
    () => [{ value: 0, label: t.rules.noSound }, ...Array.from({ length: SOUND_COUNT }, (_, i) => ({ value: i + 1, label: soundName(t, i + 1) }))],
    [t],
  );
  const media = [{ value: "", label: t.rules.noMedia }, ...s.media.map((m) => ({ value: m.id, label: `${t.media.kinds[m.kind]} · ${m.name}` }))];
  const volume = (s.muted ? 0 : s.volume / 100) * (rule.volume / 100);
  const insert = (name: string) => {
    const el = template.current;
    const text = rule.template || t.templates[kind];
    const at = el && document.activeElement === el ? (el.selectionStart ?? text.length) : text.length;
    set((r) => (r.template = `${text.slice(0, at)}{${name}}${text.slice(at)}`));
  };
  return (
    <li class={`rule${open ? " open" : ""}${rule.enabled ? "" : " disabled"}`} data-testid={`rule-${kind}`}>
      <div class="rule-head">
        <Toggle checked={rule.enabled} onChange={(v) => set((r) => (r.enabled = v))} testid={`rule-${kind}-enabled`} />
        <button type="button" class="rule-title" aria-expanded={open} onClick={toggle}>
          <span class={`now-kind kind-${kind}`}>{t.kinds[kind]}</span>
          <span class="rule-summary">
            {rule.enabled ? t.rules.summary(soundName(t, rule.sound), rule.seconds) : t.rules.off}
            {kind === "gift" && rule.enabled && ` · ≥ ${formatNumber(lang, rule.minCoins)}`}
          </span>
          <Icon name="chevron" />
        </button>
        <Button small onClick={() => show.test(kind)} testid={`rule-${kind}-test`}>
          {t.rules.test}
        </Button>
      </div>
      {open && (
        <div class="rule-body">
          {kind === "gift" && (
            <Field label={t.rules.minCoins}>
              <NumberInput value={rule.minCoins} min={0} max={1_000_000} onChange={(v) => set((r) => (r.minCoins = v))} testid="rule-gift-min" />
            </Field>
          )}
          <Field label={t.rules.sound}>
            <span class="row-tight">
              <Select value={rule.sound} options={sounds} onChange={(v) => set((r) => (r.sound = v))} testid={`rule-${kind}-sound`} />
              <button type="button" class="icon-button" title={t.rules.preview} disabled={rule.sound === 0} onClick={() => preview(soundFile(rule.sound), volume || 0.5)}>
                <Icon name="play" />
              </button>
            </span>
          </Field>
          <Field label={t.rules.media}>
            <Select value={rule.media} options={media} onChange={(v) => set((r) => (r.media = v))} />
          </Field>
          <Field label={t.rules.seconds}>
            <NumberInput value={rule.seconds} min={1} max={60} unit={t.rules.secondsUnit} onChange={(v) => set((r) => (r.seconds = v))} testid={`rule-${kind}-seconds`} />
          </Field>
          <Field label={t.rules.volume}>
            <span class="row-tight">
              <Slider value={rule.volume} onChange={(v) => set((r) => (r.volume = v))} label={t.rules.volume} />
              <span class="score volume-value">{rule.volume}%</span>
            </span>
          </Field>
          <Field label={t.rules.template} wide>
            <span ref={(el) => void (template.current = el?.querySelector("input") ?? null)} class="template-field">
              <TextInput value={rule.template} placeholder={t.templates[kind]} maxLength={160} onChange={(v) => set((r) => (r.template = v))} testid={`rule-${kind}-template`} />
            </span>
          </Field>
          {USES[kind].length > 0 && (
            <div class="placeholders">
              <span class="field-hint">{t.rules.templateHint}</span>
              {PLACEHOLDERS.filter((x) => USES[kind].includes(x)).map((x) => (
                <button key={x} type="button" class="chip" onMouseDown={(e) => e.preventDefault()} onClick={() => insert(x)}>
                  {`{${x}}`} <small>{t.placeholders[x]}</small>
                </button>
              ))}
            </div>
          )}
          <ObsRuleAction show={show} t={t} kind={kind} />
        </div>
      )}
    </li>
  );
}

function SpamPanel({ show, t }: SectionProps) {
  const spam = show.profile.spam;
  const set = (change: (s: typeof spam) => void) => show.update((x) => change(x.profiles[x.activeProfile]!.spam));
  const sec = t.rules.secondsUnit;
  return (
    <Panel title={t.spam.title} hint={t.spam.hint} class="spam" testid="spam">
      <QueueFigures show={show} testid="spam-queue" />
      <div class="form">
        <Field label={t.spam.streakSeconds}>
          <NumberInput value={spam.streakSeconds} min={0} max={60} unit={sec} onChange={(v) => set((s) => (s.streakSeconds = v))} />
        </Field>
        <Field label={t.spam.likeEvery}>
          <NumberInput value={spam.likeEvery} min={1} max={100000} unit={t.spam.likeEveryUnit} onChange={(v) => set((s) => (s.likeEvery = v))} />
        </Field>
        <Field label={t.spam.likeCooldown}>
          <NumberInput value={spam.likeCooldown} min={0} max={600} unit={sec} onChange={(v) => set((s) => (s.likeCooldown = v))} />
        </Field>
        <Field label={t.spam.userCooldown}>
          <NumberInput value={spam.userCooldown} min={0} max={3600} unit={sec} onChange={(v) => set((s) => (s.userCooldown = v))} />
        </Field>
        <Field label={t.spam.maxQueue}>
          <NumberInput value={spam.maxQueue} min={1} max={24} unit={t.spam.maxQueueUnit} onChange={(v) => set((s) => (s.maxQueue = v))} />
        </Field>
        <Toggle checked={spam.bigFirst} onChange={(v) => set((s) => (s.bigFirst = v))} label={t.spam.bigFirst} />
        {spam.bigFirst && (
          <Field label={t.spam.bigCoins}>
            <NumberInput value={spam.bigCoins} min={1} max={1_000_000} unit={t.scene.coinsUnit} onChange={(v) => set((s) => (s.bigCoins = v))} />
          </Field>
        )}
      </div>
    </Panel>
  );
}

function CatalogPanel({ show, t, lang }: SectionProps) {
  const [query, setQuery] = useState("");
  const gifts = show.settings.gifts;
  const q = query.trim().toLowerCase();
  const shown = (q ? gifts.filter((g) => g.name.toLowerCase().includes(q)) : gifts).slice(0, 120);
  return (
    <Panel title={t.catalog.title} hint={t.catalog.hint} class="catalog" testid="catalog">
      {gifts.length === 0 ? (
        <p class="muted">{t.catalog.empty}</p>
      ) : (
        <>
          <TextInput value={query} onChange={setQuery} placeholder={t.catalog.search} maxLength={40} />
          <ul class="gift-grid">
            {shown.map((g) => (
              <li key={g.id}>
                <button type="button" class="gift-tile" title={g.name} onClick={() => show.update((x) => (x.profiles[x.activeProfile]!.rules.gift.minCoins = g.coins))}>
                  <GiftPicture id={g.id} class="gift-tile-picture" />
                  <span class="gift-tile-name">{g.name}</span>
                  <span class="gift-tile-coins score">
                    {formatNumber(lang, g.coins)}
                    <img src="coin.svg" alt="" />
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </Panel>
  );
}
