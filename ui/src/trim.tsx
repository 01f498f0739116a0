// The trim tool of the studio: pick a stretch of a clip, hear it, and save it
// as a new media file through saveCut. Sounds are cut exactly (decoded and
// written as WAV); videos are played through once and recorded from a canvas,
// since a page cannot re-encode a file any faster than that. Where the engine
// cannot record video (the studio window), the program cuts it (cutMedia).
// Loaded by the studio on demand (trim.bundle.js).

import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { command, saveCut } from "./lib/ipc";
import type { Lang, Texts } from "./lib/i18n";
import type { MediaRecord } from "./lib/settings";

/** Shortest clip worth saving, in seconds. */
export const MIN_CUT_SECONDS = 0.5;
/** Longest video cut: it is recorded in real time. */
export const MAX_VIDEO_CUT_SECONDS = 120;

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

/** 16-bit PCM WAV of a stretch of decoded sound (at most two channels). */
export function encodeWav(channels: Float32Array[], sampleRate: number): Blob {
  const chans = channels.slice(0, 2);
  const frames = chans[0]?.length ?? 0;
  const n = chans.length || 1;
  const bytes = 44 + frames * n * 2;
  const buf = new ArrayBuffer(bytes);
  const v = new DataView(buf);
  const text = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  v.setUint32(4, bytes - 8, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, n, true);
  v.setUint32(24, sampleRate, true);
  v.setUint32(28, sampleRate * n * 2, true);
  v.setUint16(32, n * 2, true);
  v.setUint16(34, 16, true);
  text(36, "data");
  v.setUint32(40, frames * n * 2, true);
  let at = 44;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < n; c++) {
      const x = Math.max(-1, Math.min(1, chans[c]?.[i] ?? 0));
      v.setInt16(at, x < 0 ? x * 0x8000 : x * 0x7fff, true);
      at += 2;
    }
  }
  return new Blob([buf], { type: "audio/wav" });
}

export interface TrimProps {
  duration: number;
  initial?: Cut;
  onChange?: (cut: Cut) => void;
}

/** The two handles of a cut. */
function Trim({ duration, initial, onChange }: TrimProps) {
  const [cut, setCut] = useState(() => clampCut(initial ?? { start: 0, end: duration }, duration));
  useEffect(() => setCut((c) => clampCut(c, duration)), [duration]);
  const move = (which: keyof Cut, value: number) => {
    const next = clampCut({ ...cut, [which]: value }, duration);
    setCut(next);
    onChange?.(next);
  };
  const step = duration > 60 ? 0.5 : 0.1;
  const pct = (x: number) => (duration > 0 ? (x / duration) * 100 : 0);
  return (
    <div class="trim">
      <div class="trim-track">
        <i class="trim-range" style={{ left: `${pct(cut.start)}%`, width: `${pct(cut.end - cut.start)}%` }} />
        <input type="range" class="trim-start" min={0} max={duration} step={step} value={cut.start} onInput={(e) => move("start", Number(e.currentTarget.value))} />
        <input type="range" class="trim-end" min={0} max={duration} step={step} value={cut.end} onInput={(e) => move("end", Number(e.currentTarget.value))} />
      </div>
      <span class="trim-times score">
        {formatCutTime(cut.start)} – {formatCutTime(cut.end)}
      </span>
    </div>
  );
}

export interface TrimToolProps {
  /** The clip's media id, for the program's own cut. */
  id: string;
  src: string;
  kind: "video" | "audio";
  name: string;
  lang: Lang;
  texts: Texts["trim"];
  onSaved: (record: MediaRecord) => void;
}

type Work = { state: "idle" } | { state: "cutting"; progress: number } | { state: "programCutting" } | { state: "uploading" } | { state: "done" } | { state: "error"; text: string };

function pickRecorderType(): string | null {
  if (typeof MediaRecorder === "undefined") return null;
  for (const t of ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm", "video/mp4"]) {
    if (MediaRecorder.isTypeSupported(t)) return t;
  }
  return null;
}

async function cutAudio(src: string, cut: Cut): Promise<Blob> {
  const data = await (await fetch(src)).arrayBuffer();
  const ctx = new OfflineAudioContext(1, 1, 44100);
  const audio = await ctx.decodeAudioData(data);
  const from = Math.floor(cut.start * audio.sampleRate);
  const to = Math.min(audio.length, Math.ceil(cut.end * audio.sampleRate));
  const channels: Float32Array[] = [];
  for (let c = 0; c < Math.min(2, audio.numberOfChannels); c++) channels.push(audio.getChannelData(c).slice(from, to));
  return encodeWav(channels, audio.sampleRate);
}

async function cutVideo(src: string, cut: Cut, progress: (p: number) => void): Promise<Blob> {
  const type = pickRecorderType();
  if (!type) throw new Error("MediaRecorder");
  const video = document.createElement("video");
  video.src = src;
  video.preload = "auto";
  video.playsInline = true;
  await new Promise<void>((ok, fail) => {
    video.onloadeddata = () => ok();
    video.onerror = () => fail(new Error("video"));
  });
  const scale = Math.min(1, 1920 / Math.max(1, video.videoWidth));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(2, Math.round(video.videoWidth * scale / 2) * 2);
  canvas.height = Math.max(2, Math.round(video.videoHeight * scale / 2) * 2);
  const g = canvas.getContext("2d")!;
  const stream = canvas.captureStream(30);
  // The sound goes to the recording only, not to the speakers.
  const audio = new AudioContext();
  try {
    const source = audio.createMediaElementSource(video);
    const sink = audio.createMediaStreamDestination();
    source.connect(sink);
    for (const track of sink.stream.getAudioTracks()) stream.addTrack(track);
  } catch {
    // A clip without sound, or a browser without WebAudio capture: keep the picture.
  }
  video.currentTime = cut.start;
  await new Promise<void>((ok) => (video.onseeked = () => ok()));
  const chunks: Blob[] = [];
  const recorder = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 6_000_000 });
  recorder.ondataavailable = (e) => e.data.size > 0 && chunks.push(e.data);
  const stopped = new Promise<void>((ok) => (recorder.onstop = () => ok()));
  let raf = 0;
  const draw = () => {
    g.drawImage(video, 0, 0, canvas.width, canvas.height);
    progress(Math.min(1, (video.currentTime - cut.start) / (cut.end - cut.start)));
    if (video.currentTime >= cut.end || video.ended) {
      video.pause();
      if (recorder.state === "recording") recorder.stop();
      return;
    }
    raf = requestAnimationFrame(draw);
  };
  g.drawImage(video, 0, 0, canvas.width, canvas.height);
  recorder.start(500);
  await video.play();
  raf = requestAnimationFrame(draw);
  await stopped;
  cancelAnimationFrame(raf);
  void audio.close();
  video.removeAttribute("src");
  const blob = new Blob(chunks, { type: type.split(";")[0] });
  // Some engines offer a recorder whose pipeline delivers nothing.
  if (blob.size < 16) throw new Error("MediaRecorder");
  return blob;
}

function TrimTool({ id, src, kind, name, texts, onSaved }: TrimToolProps) {
  const media = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const [duration, setDuration] = useState(0);
  const [cut, setCut] = useState<Cut>({ start: 0, end: 0 });
  const [playing, setPlaying] = useState(false);
  const [work, setWork] = useState<Work>({ state: "idle" });
  // A file the engine cannot decode never reports its length: say so instead of showing nothing.
  const [unplayable, setUnplayable] = useState(false);

  const loaded = () => {
    const m = media.current;
    if (!m) return;
    const d = m.duration;
    if (Number.isFinite(d) && d > 0) {
      setDuration(d);
      setCut(clampCut({ start: 0, end: kind === "video" ? Math.min(d, MAX_VIDEO_CUT_SECONDS) : d }, d));
      return;
    }
    // Clips recorded in a browser (our own cuts too) carry no length; seeking far
    // past the end makes the player read the whole file and learn it.
    if (d === Infinity) {
      const learnt = () => {
        if (!Number.isFinite(m.duration)) return;
        m.removeEventListener("durationchange", learnt);
        m.currentTime = 0;
        loaded();
      };
      m.addEventListener("durationchange", learnt);
      m.currentTime = 1e101;
    }
  };

  const onCut = (c: Cut) => {
    const moved = c.start !== cut.start ? c.start : c.end;
    setCut(c);
    // Show the frame under the handle being dragged.
    if (media.current && !playing) media.current.currentTime = moved;
  };

  const play = () => {
    const m = media.current;
    if (!m) return;
    if (playing) {
      m.pause();
      setPlaying(false);
      return;
    }
    m.currentTime = cut.start;
    void m.play().then(() => setPlaying(true), () => setPlaying(false));
  };

  const timeUpdate = () => {
    const m = media.current;
    if (m && playing && m.currentTime >= cut.end) {
      m.pause();
      setPlaying(false);
    }
  };

  const save = async () => {
    media.current?.pause();
    setPlaying(false);
    const length = cut.end - cut.start;
    if (kind === "video" && length > MAX_VIDEO_CUT_SECONDS) {
      setCut({ start: cut.start, end: cut.start + MAX_VIDEO_CUT_SECONDS });
    }
    const range = kind === "video" ? { start: cut.start, end: Math.min(cut.end, cut.start + MAX_VIDEO_CUT_SECONDS) } : cut;
    // The program cuts the video when this engine cannot record one.
    const programCut = async () => {
      setWork({ state: "programCutting" });
      const r = await command<MediaRecord>("cutMedia", { id, start: range.start, end: range.end });
      if (!r.ok) return setWork({ state: "error", text: r.error === "CUT" ? texts.cannotCut : texts.failed(r.error) });
      onSaved({ ...r.value, name: texts.cutName(name) });
      setWork({ state: "done" });
    };
    if (kind === "video" && !pickRecorderType()) return programCut();
    try {
      setWork({ state: "cutting", progress: 0 });
      const blob = kind === "audio" ? await cutAudio(src, range) : await cutVideo(src, range, (p) => setWork({ state: "cutting", progress: p }));
      setWork({ state: "uploading" });
      const r = await saveCut<MediaRecord>(blob, blob.type);
      if (!r.ok) return setWork({ state: "error", text: texts.failed(r.error) });
      onSaved({ ...r.value, name: texts.cutName(name) });
      setWork({ state: "done" });
    } catch (e) {
      const why = e instanceof Error ? e.message : String(e);
      // A recorder that delivers nothing: the program's cut still works.
      if (kind === "video" && why === "MediaRecorder") return programCut();
      setWork({ state: "error", text: why === "video" ? texts.unplayable : texts.failed(why) });
    }
  };

  const busy = work.state === "cutting" || work.state === "uploading" || work.state === "programCutting";
  return (
    <div class={`trim-tool kind-${kind}`} data-testid="trim-tool">
      {kind === "video" ? (
        <video ref={media} class="trim-media" src={src} preload="auto" playsInline onLoadedMetadata={loaded} onTimeUpdate={timeUpdate} onPause={() => setPlaying(false)} onError={() => setUnplayable(true)} />
      ) : (
        <audio ref={media} src={src} preload="auto" onLoadedMetadata={loaded} onTimeUpdate={timeUpdate} onPause={() => setPlaying(false)} onError={() => setUnplayable(true)} />
      )}
      {unplayable && duration === 0 && (
        <span class="note note-error" data-testid="trim-error">
          {texts.unplayable}
        </span>
      )}
      {duration > 0 && (
        <>
          <Trim duration={duration} initial={cut} onChange={onCut} />
          <div class="trim-facts">
            <span>
              {texts.start} <b class="score">{formatCutTime(cut.start)}</b>
            </span>
            <span>
              {texts.end} <b class="score">{formatCutTime(cut.end)}</b>
            </span>
            <span>
              {texts.length} <b class="score">{formatCutTime(cut.end - cut.start)}</b>
            </span>
          </div>
          <div class="row">
            <button type="button" class="button button-plain button-small" onClick={play} disabled={busy}>
              {playing ? texts.stopPlay : texts.playCut}
            </button>
            <button type="button" class="button button-accent button-small" onClick={() => void save()} disabled={busy} data-testid="trim-save">
              {work.state === "cutting" ? texts.saving(Math.round(work.progress * 100)) : work.state === "programCutting" ? texts.programCutting : work.state === "uploading" ? texts.uploading : texts.save}
            </button>
            {work.state === "done" && <span class="note note-ok" data-testid="trim-done">{texts.saved}</span>}
            {work.state === "error" && <span class="note note-error" data-testid="trim-error">{work.text}</span>}
          </div>
        </>
      )}
    </div>
  );
}

/** Renders the trim tool (or, given only a duration, just its two handles) into `host`; the returned function removes it. */
export function mountTrim(host: HTMLElement, props: TrimToolProps | TrimProps): () => void {
  render("src" in props ? <TrimTool {...props} /> : <Trim {...props} />, host);
  return () => render(null, host);
}
