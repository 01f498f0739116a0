// Clipuri: ComfyUI workflows checked, paid for with consent, and their clips fetched.
//
// The streamer picks a workflow saved from ComfyUI in its API format, writes
// the prompt and checks it against the local installation (comfyCheck). A
// workflow with paid nodes needs the price, a budget and an explicit yes
// before generate queues it; then output is polled until the clip is saved
// into the media library, where it can be trimmed and put on an alert.

import { useEffect, useState } from "preact/hooks";
import { command } from "../../lib/ipc";
import type { MediaRecord } from "../../lib/settings";
import { errorText } from "../shell";
import { Button, Field, Icon, NumberInput, Panel, Toggle } from "../widgets";
import type { SectionProps } from "./common";

interface PaidNode {
  node: string;
  classType: string;
  badge: string;
}
interface WorkflowCheck {
  missing: number;
  unavailable: number;
  external: number;
  unlistedVideos: number;
  paid: PaidNode[];
}

type Phase = "queued" | "running" | "fetching";
interface Job {
  id: string;
  started: number;
  phase: Phase;
}

/** How often a queued job is asked about, and when the page stops asking. */
const POLL_MS = 2000;
const GIVE_UP_MS = 30 * 60 * 1000;
/** A poll still open after this long is downloading the clip. */
const FETCHING_AFTER_MS = 1200;
/** The progress bar's guess at a typical run; it slows down past it and fills only when the clip is there. */
const TYPICAL_RUN_MS = 90 * 1000;
const MAX_PROMPT = 4000;

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0;
}

function readCheck(v: unknown): WorkflowCheck {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const paid = Array.isArray(o.paid) ? o.paid : [];
  return {
    missing: num(o.missing),
    unavailable: num(o.unavailable),
    external: num(o.external),
    unlistedVideos: num(o.unlistedVideos),
    paid: paid
      .filter((p): p is Record<string, unknown> => !!p && typeof p === "object")
      .map((p) => ({ node: String(p.node ?? ""), classType: String(p.classType ?? ""), badge: String(p.badge ?? "") })),
  };
}

function isMediaRecord(v: unknown): v is MediaRecord {
  const o = v as Record<string, unknown> | null;
  return !!o && typeof o.id === "string" && o.kind === "video" && typeof o.name === "string" && typeof o.size === "number";
}

function elapsedText(ms: number): string {
  const s = Math.floor(ms / 1000);
  const mm = String(Math.floor(s / 60)).padStart(2, "0");
  return `${mm}:${String(s % 60).padStart(2, "0")}`;
}

/** 0 to 0.95 over time, never reaching the end before the clip is saved. */
function estimate(ms: number): number {
  return 0.95 * (1 - Math.exp(-ms / TYPICAL_RUN_MS));
}

/**
 * The queued job and its polls live outside the section, so that the job goes
 * on (and its clip still lands in the library) while the streamer looks at
 * another section; the section shows it again when it comes back.
 */
class ClipRunner {
  job: Job | null = null;
  saved: MediaRecord | null = null;
  /** The status code the last job ended with; empty when it did not fail. */
  failure = "";
  private listeners = new Set<() => void>();
  private timers: number[] = [];

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  start(id: string, addMedia: (m: MediaRecord) => void): void {
    this.stop();
    this.saved = null;
    this.failure = "";
    this.job = { id, started: Date.now(), phase: "queued" };
    this.changed();
    this.later(() => this.poll(id, addMedia), POLL_MS);
  }

  /** Forgets how the last job failed, once the streamer moves on. */
  dismiss(): void {
    if (!this.failure) return;
    this.failure = "";
    this.changed();
  }

  stop(): void {
    this.timers.forEach((h) => clearTimeout(h));
    this.timers = [];
    this.job = null;
    this.changed();
  }

  private later(f: () => void, ms: number): number {
    const h = window.setTimeout(f, ms);
    this.timers.push(h);
    return h;
  }

  private changed(): void {
    this.listeners.forEach((f) => f());
  }

  private end(failure: string, saved: MediaRecord | null = null): void {
    this.timers.forEach((h) => clearTimeout(h));
    this.timers = [];
    this.job = null;
    this.failure = failure;
    this.saved = saved;
    this.changed();
  }

  private poll(id: string, addMedia: (m: MediaRecord) => void): void {
    const job = this.job;
    if (!job || job.id !== id) return;
    if (Date.now() - job.started > GIVE_UP_MS) return this.end("gaveUp");
    // A poll that stays open is the download of the finished clip.
    const slow = this.later(() => {
      if (this.job?.id !== id) return;
      this.job = { ...this.job, phase: "fetching" };
      this.changed();
    }, FETCHING_AFTER_MS);
    void command<unknown>("output", id).then((r) => {
      clearTimeout(slow);
      if (this.job?.id !== id) return;
      if (!r.ok) return this.end(r.error);
      if (r.value === null) {
        this.job = { ...this.job, phase: "running" };
        this.changed();
        this.later(() => this.poll(id, addMedia), POLL_MS);
        return;
      }
      if (!isMediaRecord(r.value)) return this.end("COMFY_FAILED");
      addMedia(r.value);
      this.end("", r.value);
    });
  }
}

const runner = new ClipRunner();

export function ClipsSection(p: SectionProps) {
  const { show, t } = p;
  const c = t.clips;
  const [fileName, setFileName] = useState("");
  const [workflow, setWorkflow] = useState<Record<string, unknown> | null>(null);
  const [prompt, setPrompt] = useState("");
  const [check, setCheck] = useState<WorkflowCheck | null>(null);
  const [checking, setChecking] = useState(false);
  const [price, setPrice] = useState(0);
  const [budget, setBudget] = useState(0);
  const [consent, setConsent] = useState(false);
  const [externalConsent, setExternalConsent] = useState(false);
  const [localError, setError] = useState("");
  const [, redraw] = useState(0);
  const [now, setNow] = useState(Date.now());
  useEffect(() => runner.subscribe(() => redraw((n) => n + 1)), []);
  const { job, saved } = runner;
  useEffect(() => {
    if (!job) return;
    const h = window.setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(h);
  }, [job?.id]);

  const fail = (code: string) => setError(errorText(t, code));
  const jobError = runner.failure === "gaveUp" ? c.gaveUp : runner.failure ? errorText(t, runner.failure) : "";
  const error = localError || jobError;
  const paid = (check?.external ?? 0) > 0;
  const blocked = !!check && (check.missing > 0 || check.unavailable > 0);
  const consentOk = consent && (!paid || (externalConsent && budget >= price));
  const canGenerate = !!workflow && prompt.trim().length > 0 && !!check && !blocked && consentOk && !job;

  const pick = async (file: File | undefined) => {
    setCheck(null);
    setError("");
    runner.dismiss();
    if (!file) return;
    setFileName(file.name);
    let parsed: unknown = null;
    try {
      parsed = JSON.parse(await file.text());
    } catch {
      parsed = null;
    }
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) {
      setWorkflow(null);
      return setError(c.notWorkflow);
    }
    setWorkflow(parsed as Record<string, unknown>);
  };

  const runCheck = async () => {
    if (!workflow) return;
    setChecking(true);
    setError("");
    runner.dismiss();
    const r = await command<unknown>("comfyCheck", { workflow });
    setChecking(false);
    if (!r.ok) return fail(r.error);
    setCheck(readCheck(r.value));
    setExternalConsent(false);
  };

  const generate = async () => {
    if (!workflow || !check) return;
    setError("");
    runner.dismiss();
    const r = await command<unknown>("generate", {
      workflow,
      prompt,
      priceCents: paid ? price : 0,
      budgetCents: paid ? budget : 0,
      external: paid,
      consent,
      externalConsent: paid && externalConsent,
    });
    if (!r.ok) return fail(r.error);
    if (typeof r.value !== "string") return fail("COMFY_FAILED");
    setNow(Date.now());
    setConsent(false);
    runner.start(r.value, (m) => show.addMedia(m));
  };

  const elapsed = job ? Math.max(0, now - job.started) : 0;
  const nodes = workflow ? Object.keys(workflow).length : 0;

  return (
    <div class="grid">
      <Panel title={c.title} hint={c.hint} class="span-2" testid="clips">
        <div class="form">
          <div class="row">
            <label class="button button-plain" data-testid="clips-pick">
              <Icon name="upload" /> {c.pick}
              <input
                type="file"
                accept=".json,application/json"
                style={{ display: "none" }}
                data-testid="clips-file"
                onChange={(e) => void pick(e.currentTarget.files?.[0])}
              />
            </label>
            <span class="muted" data-testid="clips-file-name">
              {fileName ? `${fileName} · ${c.nodes(nodes)}` : c.noFile}
            </span>
          </div>
          <Field label={c.prompt} wide hint={`${new TextEncoder().encode(prompt).length} / ${MAX_PROMPT}`}>
            <textarea
              class="input"
              rows={3}
              style={{ width: "100%", resize: "vertical" }}
              maxLength={MAX_PROMPT}
              value={prompt}
              placeholder={c.promptHint}
              data-testid="clips-prompt"
              onInput={(e) => setPrompt(e.currentTarget.value)}
            />
          </Field>
          <div class="row">
            <Button onClick={() => void runCheck()} disabled={!workflow || checking || !!job} testid="clips-check">
              <Icon name="bolt" /> {checking ? c.checking : c.check}
            </Button>
          </div>
          {error && (
            <p class="note note-error" role="alert" data-testid="clips-error">
              {error}
            </p>
          )}
        </div>
      </Panel>

      {check && (
        <Panel title={c.found} class="span-2" testid="clips-check-result">
          <ul class="clips-found" data-testid="clips-found">
            <li data-testid="clips-missing">{c.missing(check.missing)}</li>
            <li data-testid="clips-unavailable">{c.unavailable(check.unavailable)}</li>
            <li data-testid="clips-unlisted">{c.unlisted(check.unlistedVideos)}</li>
            <li data-testid="clips-external">{c.external(check.external)}</li>
          </ul>
          {blocked && <p class="note note-error" data-testid="clips-blocked">{c.blocked}</p>}
          {check.paid.length > 0 && (
            <ul class="clips-paid" data-testid="clips-paid">
              {check.paid.map((n) => (
                <li key={n.node}>
                  {n.classType} <span class="muted">#{n.node}</span>
                  <span class="badge" data-testid="clips-badge">{n.badge || c.paidBadge}</span>
                </li>
              ))}
            </ul>
          )}
          {paid && (
            <div class="row">
              <Field label={c.price}>
                <NumberInput value={price} onChange={setPrice} min={0} max={100000000} unit={c.cents} testid="clips-price" />
              </Field>
              <Field label={c.budget}>
                <NumberInput value={budget} onChange={setBudget} min={0} max={100000000} unit={c.cents} testid="clips-budget" />
              </Field>
            </div>
          )}
          {paid && budget < price && <p class="note note-error" data-testid="clips-over-budget">{c.overBudget}</p>}
          {paid && (
            <Toggle checked={externalConsent} onChange={setExternalConsent} label={c.externalConsent(price)} testid="clips-external-consent" />
          )}
          <Toggle checked={consent} onChange={setConsent} label={paid ? c.consentPaid : c.consentLocal} testid="clips-consent" />
          <div class="row">
            <Button tone="accent" onClick={() => void generate()} disabled={!canGenerate} testid="clips-generate">
              <Icon name="play" /> {c.generate}
            </Button>
          </div>
        </Panel>
      )}

      {job && (
        <Panel title={c.progress} class="span-2" testid="clips-progress">
          <p data-testid="clips-phase">
            {c.phases[job.phase]} · <span data-testid="clips-elapsed">{elapsedText(elapsed)}</span>
          </p>
          <progress
            max={1}
            value={job.phase === "fetching" ? Math.max(0.95, estimate(elapsed)) : estimate(elapsed)}
            style={{ width: "100%" }}
            data-testid="clips-bar"
          />
          <div class="row">
            <Button small tone="ghost" onClick={() => runner.stop()} testid="clips-stop">
              {c.stop}
            </Button>
          </div>
        </Panel>
      )}

      {saved && (
        <Panel title={c.saved} class="span-2" testid="clips-saved">
          <p data-testid="clips-saved-name">{saved.name}</p>
          <p class="muted">{c.savedHint}</p>
          <div class="row">
            <Button onClick={() => p.go("media")} testid="clips-open-media">
              <Icon name="media" /> {c.openMedia}
            </Button>
          </div>
        </Panel>
      )}
    </div>
  );
}
