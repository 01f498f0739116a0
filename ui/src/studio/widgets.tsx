// The studio's form controls, in one look.

import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";

export function Panel({ title, hint, actions, children, class: cls = "", testid }: {
  title?: string;
  hint?: string;
  actions?: ComponentChildren;
  children?: ComponentChildren;
  class?: string;
  testid?: string;
}) {
  return (
    <section class={`panel ${cls}`} data-testid={testid}>
      {(title || actions) && (
        <header class="panel-head">
          <div class="panel-titles">
            {title && <h2>{title}</h2>}
            {hint && <p class="panel-hint">{hint}</p>}
          </div>
          {actions && <div class="panel-actions">{actions}</div>}
        </header>
      )}
      {children}
    </section>
  );
}

export function Button({ children, onClick, tone = "plain", disabled = false, title, testid, small = false, type = "button" }: {
  children: ComponentChildren;
  onClick?: () => void;
  tone?: "plain" | "accent" | "danger" | "ghost";
  disabled?: boolean;
  title?: string;
  testid?: string;
  small?: boolean;
  type?: "button" | "submit";
}) {
  return (
    <button
      type={type}
      class={`button button-${tone}${small ? " button-small" : ""}`}
      disabled={disabled}
      title={title}
      data-testid={testid}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function Toggle({ checked, onChange, label, testid, disabled = false }: {
  checked: boolean;
  onChange: (v: boolean) => void;
  label?: ComponentChildren;
  testid?: string;
  disabled?: boolean;
}) {
  return (
    <label class={`toggle${disabled ? " disabled" : ""}`}>
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} data-testid={testid} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span class="toggle-track" aria-hidden="true">
        <span class="toggle-thumb" />
      </span>
      {label && <span class="toggle-label">{label}</span>}
    </label>
  );
}

/**
 * A labelled control. Buttons are labelable too, so a group of them (a
 * segmented choice) gets a group with a name instead of a label around it,
 * which would name only its first button.
 */
export function Field({ label, children, hint, wide = false, group = false }: { label: string; children: ComponentChildren; hint?: string; wide?: boolean; group?: boolean }) {
  const cls = `field${wide ? " field-wide" : ""}`;
  const inner = (
    <>
      <span class="field-label">{label}</span>
      {children}
      {hint && <span class="field-hint">{hint}</span>}
    </>
  );
  return group ? (
    <div class={cls} role="group" aria-label={label}>
      {inner}
    </div>
  ) : (
    <label class={cls}>{inner}</label>
  );
}

/** A text box that keeps its draft while typing and reports when it settles. */
export function TextInput({ value, onChange, placeholder, maxLength = 200, testid, prefix, onEnter }: {
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  maxLength?: number;
  testid?: string;
  prefix?: string;
  onEnter?: (v: string) => void;
}) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  const input = (
    <input
      class="input"
      type="text"
      value={draft}
      placeholder={placeholder}
      maxLength={maxLength}
      spellcheck={false}
      data-testid={testid}
      onInput={(e) => {
        setDraft(e.currentTarget.value);
        onChange(e.currentTarget.value);
      }}
      onKeyDown={(e) => e.key === "Enter" && onEnter?.(e.currentTarget.value)}
    />
  );
  return prefix ? (
    <span class="input-group">
      <span class="input-prefix">{prefix}</span>
      {input}
    </span>
  ) : (
    input
  );
}

export function NumberInput({ value, onChange, min, max, step = 1, unit, testid }: {
  value: number;
  onChange: (v: number) => void;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  testid?: string;
}) {
  const [draft, setDraft] = useState(String(value));
  useEffect(() => setDraft(String(value)), [value]);
  const commit = (text: string) => {
    const n = Number(text.replace(/[\s.]/g, "").replace(",", "."));
    if (!Number.isFinite(n)) return setDraft(String(value));
    const v = Math.min(max, Math.max(min, Math.round(n / step) * step));
    setDraft(String(v));
    if (v !== value) onChange(v);
  };
  return (
    <span class="number">
      <input
        class="input input-number"
        type="text"
        inputMode="numeric"
        value={draft}
        data-testid={testid}
        onInput={(e) => setDraft(e.currentTarget.value)}
        onBlur={(e) => commit(e.currentTarget.value)}
        onKeyDown={(e) => e.key === "Enter" && commit(e.currentTarget.value)}
      />
      {unit && <span class="number-unit">{unit}</span>}
    </span>
  );
}

export function Select<T extends string | number>({ value, options, onChange, testid }: {
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (v: T) => void;
  testid?: string;
}) {
  return (
    <select
      class="input select"
      value={String(value)}
      data-testid={testid}
      onChange={(e) => {
        const picked = options.find((o) => String(o.value) === e.currentTarget.value);
        if (picked) onChange(picked.value);
      }}
    >
      {options.map((o) => (
        <option key={String(o.value)} value={String(o.value)}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function Segmented<T extends string>({ value, options, onChange, testid }: {
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (v: T) => void;
  testid?: string;
}) {
  return (
    <div class="segmented" role="radiogroup" data-testid={testid}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          class={o.value === value ? "on" : ""}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Slider({ value, onChange, min = 0, max = 100, label, testid }: {
  value: number;
  onChange: (v: number) => void;
  min?: number;
  max?: number;
  label: string;
  testid?: string;
}) {
  const style = { "--fill": `${((value - min) / (max - min)) * 100}%` };
  return (
    <input
      class="slider"
      type="range"
      min={min}
      max={max}
      value={value}
      aria-label={label}
      data-testid={testid}
      style={style}
      onInput={(e) => onChange(Number(e.currentTarget.value))}
    />
  );
}

const ICONS: Record<string, string> = {
  live: "M4 12a8 8 0 0 1 16 0M7.5 12a4.5 4.5 0 0 1 9 0M12 12v.01M3 18h18",
  alerts: "M6 16V11a6 6 0 1 1 12 0v5l2 2H4zM10 20a2 2 0 0 0 4 0",
  overlays: "M3 5h18v12H3zM8 21h8M12 17v4",
  game: "M6 9h12a4 4 0 0 1 4 4v1a4 4 0 0 1-7 2.6L13.5 15h-3L9 16.6A4 4 0 0 1 2 14v-1a4 4 0 0 1 4-4zM7 11v4M5 13h4M16 12h.01M18 14h.01",
  media: "M4 5h16v14H4zM10 9l5 3-5 3z",
  audience: "M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM2 21a7 7 0 0 1 14 0M16 4a4 4 0 0 1 0 7M19 21a7 7 0 0 0-3-5.7",
  settings: "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z",
  remote: "M7 2h10v20H7zM11 18h2M3 8a9 9 0 0 1 0 8M21 8a9 9 0 0 1 0 8",
  links: "M9 18h6M10 22h4M12 2a7 7 0 0 0-4 12.7V16h8v-1.3A7 7 0 0 0 12 2z",
  voice: "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3M8 21h8",
  clips: "M4 6h16v12H4zM4 10h16M8 6l2 4M13 6l2 4M18 6l2 4",
  obs: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 7a3 3 0 1 0 0 6M9 14a3 3 0 1 0 6 0",
  account: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0",
  qr: "M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2h-2zM18 18h2v2h-2zM14 18h2M18 14h2",
  play: "M7 4l13 8-13 8z",
  pause: "M7 4h3v16H7zM14 4h3v16h-3z",
  skip: "M5 4l10 8-10 8zM18 4v16",
  stop: "M6 6h12v12H6z",
  volume: "M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 0 1 0 6M18.5 6.5a8 8 0 0 1 0 11",
  mute: "M4 9h4l5-4v14l-5-4H4zM17 9l5 6M22 9l-5 6",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  scissors: "M6 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM8.1 7.9L20 20M8.1 16.1L20 4",
  plus: "M12 5v14M5 12h14",
  flag: "M5 21V4M5 5h12l-3 4 3 4H5",
  chevron: "M9 6l6 6-6 6",
  upload: "M12 16V4M7 9l5-5 5 5M4 20h16",
  download: "M12 4v12M7 11l5 5 5-5M4 20h16",
  image: "M4 5h16v14H4zM4 15l4-4 5 5 3-3 4 4M15 9h.01",
  music: "M9 18V5l11-2v13M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0zM20 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z",
  bolt: "M13 2L4 14h7l-2 8 9-12h-7z",
  filter: "M4 5h16l-6 8v6l-4-2v-4z",
};

export function Icon({ name, size = 16 }: { name: string; size?: number }) {
  return (
    <svg class="icon" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
      <path d={ICONS[name] ?? ICONS.plus} fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
