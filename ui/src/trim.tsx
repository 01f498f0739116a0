// Clip trimming for the studio: the cut range of a media file, kept valid while
// the streamer drags its ends. Loaded by the studio on demand
// (import("./trim.bundle.js")), so it renders into a host element of its own.

import { render } from "preact";
import { useState } from "preact/hooks";

/** Shortest clip worth saving, in seconds. */
export const MIN_CUT_SECONDS = 0.5;

export interface Cut {
  start: number;
  end: number;
}

/** The nearest valid cut inside [0, duration]: ordered, at least MIN_CUT_SECONDS long where it fits. */
export function clampCut(cut: Cut, duration: number): Cut {
  const total = Number.isFinite(duration) && duration > 0 ? duration : 0;
  const fix = (x: number) => (Number.isFinite(x) ? Math.min(Math.max(x, 0), total) : 0);
  let start = fix(Math.min(cut.start, cut.end));
  let end = fix(Math.max(cut.start, cut.end));
  const min = Math.min(MIN_CUT_SECONDS, total);
  if (end - start < min) {
    end = Math.min(start + min, total);
    start = end - min;
  }
  return { start, end };
}

/** 75.24 → "01:15.2": minutes, seconds and tenths, for the trim handles. */
export function formatCutTime(seconds: number): string {
  const tenths = Math.max(0, Math.round((Number.isFinite(seconds) ? seconds : 0) * 10));
  const m = Math.floor(tenths / 600);
  const s = Math.floor((tenths % 600) / 10);
  return `${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}.${tenths % 10}`;
}

export interface TrimProps {
  duration: number;
  initial?: Cut;
  onChange?: (cut: Cut) => void;
}

function Trim({ duration, initial, onChange }: TrimProps) {
  const [cut, setCut] = useState(() => clampCut(initial ?? { start: 0, end: duration }, duration));
  const move = (which: keyof Cut, value: number) => {
    const next = clampCut({ ...cut, [which]: value }, duration);
    setCut(next);
    onChange?.(next);
  };
  const step = duration > 60 ? 0.5 : 0.1;
  return (
    <div class="trim">
      <input type="range" min={0} max={duration} step={step} value={cut.start} onInput={(e) => move("start", Number(e.currentTarget.value))} />
      <input type="range" min={0} max={duration} step={step} value={cut.end} onInput={(e) => move("end", Number(e.currentTarget.value))} />
      <span class="trim-times score">
        {formatCutTime(cut.start)} – {formatCutTime(cut.end)}
      </span>
    </div>
  );
}

/** Renders the trimmer into `host`; the returned function removes it. */
export function mountTrim(host: HTMLElement, props: TrimProps): () => void {
  render(<Trim {...props} />, host);
  return () => render(null, host);
}
