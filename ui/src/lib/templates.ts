// Alert texts: the streamer writes "{name} a trimis {gift} ×{count}" and the
// overlay gets the text in pieces, with the filled-in parts marked so it can
// colour the viewer's name and the gift.

export interface Segment {
  text: string;
  mark?: true;
}

export const PLACEHOLDERS = ["name", "gift", "count", "coins", "likes", "months", "comment", "goal", "target", "score"] as const;
export type Placeholder = (typeof PLACEHOLDERS)[number];
export type TemplateValues = Partial<Record<Placeholder, string>>;

const MAX_TEXT = 220;

/** Fills `{placeholder}`s; unknown ones and ones without a value stay as typed. */
export function renderTemplate(template: string, values: TemplateValues): Segment[] {
  // "×1" says nothing: a single gift reads "a trimis Trandafir".
  if (values.count === "1") template = template.replace(/\s*×\s?\{count\}/g, "");
  const out: Segment[] = [];
  const push = (text: string, mark: boolean) => {
    if (!text) return;
    const last = out[out.length - 1];
    if (last && !last.mark && !mark) last.text += text;
    else out.push(mark ? { text, mark: true } : { text });
  };
  let at = 0;
  for (const m of template.matchAll(/\{([a-z]+)\}/g)) {
    const key = m[1] as Placeholder;
    const value = (PLACEHOLDERS as readonly string[]).includes(key) ? values[key] : undefined;
    push(template.slice(at, m.index), false);
    if (value === undefined) push(m[0], false);
    else push(value, true);
    at = (m.index ?? 0) + m[0].length;
  }
  push(template.slice(at), false);
  // Bound the whole, not each piece: a long comment must not push the name off screen.
  let left = MAX_TEXT;
  const bounded: Segment[] = [];
  for (const s of out) {
    if (left <= 0) break;
    const chars = Array.from(s.text);
    const text = chars.length > left ? `${chars.slice(0, Math.max(0, left - 1)).join("")}…` : s.text;
    left -= chars.length;
    bounded.push(s.mark ? { text, mark: true } : { text });
  }
  return bounded;
}

export function segmentsText(segments: readonly Segment[]): string {
  return segments.map((s) => s.text).join("");
}
