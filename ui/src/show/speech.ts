// Spoken alerts as the show runs them: the voice connection's status and
// budget, which alerts speak with which voice and words, the word filter that
// keeps chosen words out of what viewers make the stream say, and the speech
// id each alert on screen hands the overlays (they play speech/<id> while it
// is still arriving). The settings live under `voice`; readSettings keeps
// that key as it is.

import type { Alert } from "../lib/alerts";
import type { Lang } from "../lib/i18n";
import { cut, int, isObject, oneOf, str, type Json } from "../lib/json";
import { ALERT_KINDS, type AlertKind, type Settings } from "../lib/settings";
import { renderTemplate, segmentsText, type TemplateValues } from "../lib/templates";
import type { ShowContext } from "./context";

/** What ElevenLabs may be asked to read at once (characters). */
export const MAX_SPOKEN = 240;
export const MAX_WORDS = 200;
export const MAX_WORD = 40;
export const MAX_LIMIT = 100_000;
export const DEFAULT_LIMIT = 5000;
/** The budget warning shows once this share of it is left (or fewer than LOW_CHARS). */
export const LOW_SHARE = 0.1;
export const LOW_CHARS = 200;

export type FilterMode = "skip" | "strip";

export interface VoiceSettings {
  /** Alert kinds read aloud. */
  spoken: AlertKind[];
  /** The voice of every spoken alert without one of its own. */
  voice: string;
  voices: Partial<Record<AlertKind, string>>;
  /** Words read instead of the alert's own text; "" reads the alert's text. */
  wording: Partial<Record<AlertKind, string>>;
  limit: number;
  filter: { words: string[]; mode: FilterMode };
}

/**
 * A start for the word filter in each language: insults and slurs viewers
 * type to make a stream say them. A trailing * matches every word starting so.
 */
export const STARTER_WORDS: Record<Lang, readonly string[]> = {
  ro: ["pula", "pizd*", "muie", "fut*", "futu", "curv*", "cacat", "bulangiu", "poponar*", "tigan*", "handicapat*", "retardat*", "jeg*", "coaie"],
  ru: ["хуй*", "хуе*", "пизд*", "бля*", "еба*", "ебу*", "сука", "суки", "мудак*", "пидор*", "гандон*", "шлюх*", "дебил*", "чурк*"],
};

export function defaultVoice(): VoiceSettings {
  return { spoken: ["gift", "follow", "subscribe"], voice: "", voices: {}, wording: {}, limit: DEFAULT_LIMIT, filter: { words: [], mode: "strip" } };
}

const VOICE_ID = /^[A-Za-z0-9_-]{1,64}$/;

function voiceId(v: unknown): string {
  const s = str(v);
  return VOICE_ID.test(s) ? s : "";
}

/** A filter list as the streamer typed it: one word per line or comma, folded, without repeats. */
export function readWords(v: unknown): string[] {
  const raw = Array.isArray(v) ? v.map((x) => str(x)) : str(v).split(/[\n,;]+/);
  const out: string[] = [];
  for (const w of raw) {
    const word = cut(w.trim(), MAX_WORD);
    if (!word || word === "*") continue;
    if (!out.some((o) => fold(o) === fold(word))) out.push(word);
    if (out.length >= MAX_WORDS) break;
  }
  return out;
}

export function readVoice(settings: Settings): VoiceSettings {
  const d = defaultVoice();
  const raw = (settings as unknown as Json).voice;
  const r = isObject(raw) ? raw : {};
  const voices: VoiceSettings["voices"] = {};
  const wording: VoiceSettings["wording"] = {};
  const savedVoices = isObject(r.voices) ? r.voices : {};
  const savedWording = isObject(r.wording) ? r.wording : {};
  for (const kind of ALERT_KINDS) {
    const v = voiceId(savedVoices[kind]);
    if (v) voices[kind] = v;
    const w = cut(str(savedWording[kind]), 160);
    if (w.trim()) wording[kind] = w;
  }
  const filter = isObject(r.filter) ? r.filter : {};
  return {
    spoken: Array.isArray(r.spoken) ? ALERT_KINDS.filter((k) => (r.spoken as unknown[]).includes(k)) : d.spoken,
    voice: voiceId(r.voice),
    voices,
    wording,
    limit: int(r.limit, 1, MAX_LIMIT, d.limit),
    filter: { words: readWords(filter.words), mode: oneOf(filter.mode, ["skip", "strip"] as const, d.filter.mode) },
  };
}

export function writeVoice(settings: Settings, v: VoiceSettings): void {
  (settings as unknown as Json).voice = v as unknown as Json;
}

// ---- The word filter ----------------------------------------------------------

/** Lower case without accents, so "Pulă", "PULA" and "pula" are one word. */
export function fold(s: string): string {
  return s.normalize("NFD").replace(/\p{M}/gu, "").toLocaleLowerCase("ro");
}

function matches(token: string, words: readonly string[]): boolean {
  const t = fold(token);
  return words.some((w) => {
    const f = fold(w);
    return f.endsWith("*") ? t.startsWith(f.slice(0, -1)) : t === f;
  });
}

const TOKEN = /[\p{L}\p{N}]+/gu;

/**
 * A viewer's text with the listed words: null when it must not be spoken
 * ("skip"), else the text without them ("strip"). Words are whole words,
 * compared without case or accents.
 */
export function filterText(text: string, words: readonly string[], mode: FilterMode): string | null {
  if (!words.length) return text;
  let hit = false;
  const out = text.replace(TOKEN, (token) => {
    if (!matches(token, words)) return token;
    hit = true;
    return "";
  });
  if (!hit) return text;
  if (mode === "skip") return null;
  // What the word stood in: no double spaces, no punctuation left alone or doubled.
  return out
    .replace(/\s{2,}/g, " ")
    .replace(/\s+([,.!?;:])/g, "$1")
    .replace(/[,;:]+(?=[.!?,;:])/g, "")
    .replace(/^[\s,.!?;:]+/, "")
    .trim();
}

/** The parts of an alert that come from viewers: what the filter reads. */
const VIEWER_FIELDS = ["name", "comment"] as const;

/**
 * What an alert says aloud: the kind's own wording (or the alert's text),
 * with the viewer's name and chat filtered. null when nothing may be spoken.
 */
export function spokenText(template: string, values: TemplateValues, filter: VoiceSettings["filter"]): string | null {
  const clean: TemplateValues = { ...values };
  for (const key of VIEWER_FIELDS) {
    const v = clean[key];
    if (v === undefined) continue;
    const f = filterText(v, filter.words, filter.mode);
    if (f === null) return null;
    clean[key] = f;
  }
  const text = segmentsText(renderTemplate(template, clean)).replace(/\s+/g, " ").trim();
  if (!text) return null;
  return [...text].slice(0, MAX_SPOKEN).join("");
}

// ---- The connection as the show sees it ------------------------------------------

export interface VoiceStatus {
  connected: boolean;
  voices: { id: string; name: string }[];
  used: number;
  limit: number;
  via?: "codex";
  credits?: number;
  localKey?: boolean;
}

export function readStatus(v: unknown): VoiceStatus {
  const o = isObject(v) ? v : {};
  const voices = Array.isArray(o.voices)
    ? o.voices.flatMap((x) => (isObject(x) && voiceId(x.id) ? [{ id: voiceId(x.id), name: cut(str(x.name), 80) }] : []))
    : [];
  return {
    connected: o.connected === true,
    voices,
    used: int(o.used, 0, Number.MAX_SAFE_INTEGER, 0),
    limit: int(o.limit, 0, MAX_LIMIT, 0),
    ...(o.via === "codex" ? { via: "codex" as const } : {}),
    ...(typeof o.credits === "number" ? { credits: o.credits } : {}),
    ...(o.localKey === true ? { localKey: true } : {}),
  };
}

export interface Budget {
  used: number;
  limit: number;
  left: number;
  /** Close to running out: the studio warns. */
  low: boolean;
}

export function budgetOf(s: Pick<VoiceStatus, "used" | "limit">): Budget {
  const left = Math.max(0, s.limit - s.used);
  return { used: s.used, limit: s.limit, left, low: s.limit > 0 && left <= Math.max(s.limit * LOW_SHARE, Math.min(LOW_CHARS, s.limit / 4)) };
}

export type ConnectVia = "key" | "local" | "codex";

/** What elevenConnect is sent for each way of connecting. */
export function connectArg(via: ConnectVia, key: string, limit: number, consent: boolean): Json {
  if (via === "codex") return { via: "codex", consent, limit };
  if (via === "local") return { via: "local", consent, limit };
  return { key, limit };
}

/** How many speech ids are remembered for alerts (more than the queue ever holds). */
const KEPT_IDS = 64;

export class SpeechController {
  status: VoiceStatus = readStatus(null);
  /** The last failure of a command, as its status code ("" when none). */
  error = "";
  /** Alerts the filter kept silent this session. */
  filtered = 0;
  busy = false;
  private ids = new Map<string, string>();

  constructor(private ctx: ShowContext) {}

  get settings(): VoiceSettings {
    return readVoice(this.ctx.settings);
  }

  get budget(): Budget {
    return budgetOf(this.status);
  }

  change(edit: (v: VoiceSettings) => void): void {
    this.ctx.update((s) => {
      const v = readVoice(s);
      edit(v);
      writeVoice(s, v);
    });
  }

  private took(r: { ok: true; value: unknown } | { ok: false; error: string }): boolean {
    if (r.ok) {
      const local = this.status.localKey;
      this.status = readStatus(r.value);
      if (local && this.status.localKey === undefined && !this.status.connected) this.status.localKey = true;
      this.error = "";
    } else {
      this.error = r.error;
    }
    this.ctx.changed(false);
    return r.ok;
  }

  async refresh(): Promise<void> {
    this.took(await this.ctx.deps.command("elevenStatus", null));
  }

  async connect(via: ConnectVia, key: string, consent: boolean): Promise<boolean> {
    this.busy = true;
    this.ctx.changed(false);
    const r = await this.ctx.deps.command("elevenConnect", connectArg(via, key, this.settings.limit, consent));
    this.busy = false;
    const ok = this.took(r);
    if (ok && !this.status.voices.some((v) => v.id === this.settings.voice) && this.status.voices[0]) {
      const first = this.status.voices[0].id;
      this.change((v) => (v.voice = first));
    }
    return ok;
  }

  async close(): Promise<void> {
    this.took(await this.ctx.deps.command("elevenClose", null));
    this.ids.clear();
    await this.refresh();
  }

  /** The voice an alert kind speaks with, if it speaks. */
  voiceFor(kind: AlertKind): string {
    const v = this.settings;
    if (!v.spoken.includes(kind)) return "";
    const id = v.voices[kind] || v.voice;
    return this.status.voices.some((x) => x.id === id) ? id : "";
  }

  /** One speech request; its id, or "" (the reason lands in `error`). */
  async speak(uid: string, voiceId: string, text: string, namedGift = false): Promise<string> {
    const r = await this.ctx.deps.command<Json>("elevenSpeak", { uid, voiceId, lang: this.ctx.settings.lang, text, ...(namedGift ? { namedGift: true } : {}) });
    if (!r.ok) {
      this.error = r.error;
      this.ctx.changed(false);
      return "";
    }
    const o = isObject(r.value) ? r.value : {};
    this.status = { ...this.status, used: int(o.used, 0, Number.MAX_SAFE_INTEGER, this.status.used), limit: int(o.limit, 0, MAX_LIMIT, this.status.limit) };
    if (typeof o.credits === "number") this.status.credits = o.credits;
    this.error = "";
    return str(o.id);
  }

  /**
   * An alert coming on screen: its words are asked for when its kind speaks;
   * the overlays get the id once it is there.
   */
  started(alert: Alert, words: { template: string; values: TemplateValues }): void {
    if (!this.status.connected) return;
    const voiceId = this.voiceFor(alert.kind);
    if (!voiceId) return;
    const v = this.settings;
    const template = v.wording[alert.kind] || words.template;
    const text = spokenText(template, words.values, v.filter);
    if (text === null) {
      this.filtered += 1;
      this.ctx.changed(false);
      return;
    }
    // A gift's words that name no viewer are the same for everyone: the program may reuse them.
    const namedGift = alert.kind === "gift" && !/\{(name|comment)\}/.test(template);
    void this.speak(alert.uid, voiceId, text, namedGift).then((id) => {
      if (!id) return;
      this.ids.set(alert.uid, id);
      while (this.ids.size > KEPT_IDS) this.ids.delete(this.ids.keys().next().value as string);
      this.ctx.changed();
    });
  }

  /** The speech id of an alert for the overlays, or "". */
  idFor(uid: string): string {
    return this.ids.get(uid) ?? "";
  }
}
