// An overlay page, loaded by the broadcasting program at overlay.html?view=<view>.
// It draws its view of the state the studio last published; the program replays
// that state on every (re)connect, so an overlay added mid-show is up to date at
// once. Every few seconds it reports how it is doing (frame rate, size, drops),
// and it confirms each alert it plays.

import { render } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { openStream } from "./lib/stream";
import { readScene, type SceneAlert, type SceneState } from "./lib/scene-state";
import { isView, type View } from "./lib/views";
import { uuid } from "./lib/uuid";
import { Scene } from "./scene/views";
import type { AlertPlayer } from "./scene/alert";

export const REPORT_EVERY_MS = 5000;

/** Posts one report; the program wants exactly application/json from this origin. */
async function report(name: "source" | "receipt", body: unknown): Promise<void> {
  try {
    await fetch(name, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body), cache: "no-store" });
  } catch {
    // The program is away; the next report will tell.
  }
}

/** Frames per second and frames that came late, measured with the display's own clock. */
function useFrameMeter() {
  const meter = useRef({ fps: 0, drops: 0, frames: 0, since: 0, last: 0 });
  useEffect(() => {
    let handle = 0;
    const tick = (t: number) => {
      const m = meter.current;
      if (m.last > 0) {
        const gap = t - m.last;
        // A frame that took more than twice the display's interval is a dropped one.
        const interval = m.fps > 0 ? 1000 / m.fps : 1000 / 60;
        if (gap > interval * 2 && gap < 1000) m.drops += Math.round(gap / interval) - 1;
      }
      m.last = t;
      m.frames += 1;
      if (t - m.since >= 1000) {
        m.fps = Math.round((m.frames * 1000) / (t - m.since || 1000));
        m.frames = 0;
        m.since = t;
      }
      handle = requestAnimationFrame(tick);
    };
    handle = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(handle);
  }, []);
  return meter;
}

function Overlay({ view }: { view: View }) {
  const [scene, setScene] = useState<SceneState | null>(null);
  const sourceId = useMemo(() => uuid(), []);
  const meter = useFrameMeter();
  const playing = useRef(new Set<string>());
  const audio = useRef<boolean | null>(null);
  const plays = view === "alerts" || view === "all";
  const audible = plays && (scene?.audioView ?? "all") === view;

  useEffect(
    () =>
      openStream("events", {
        onMessage: (v) => {
          const s = readScene(v);
          if (s) setScene(s);
        },
      }),
    [],
  );

  useEffect(() => {
    document.documentElement.lang = scene?.lang ?? "ro";
  }, [scene?.lang]);

  useEffect(() => {
    const send = () => {
      const m = meter.current;
      void report("source", {
        id: sourceId,
        view,
        fps: Math.min(480, m.fps),
        w: Math.min(16384, Math.round(innerWidth * devicePixelRatio)),
        h: Math.min(16384, Math.round(innerHeight * devicePixelRatio)),
        drops: Math.min(9_999_999, m.drops),
        playing: playing.current.size > 0,
        audio: audible && audio.current !== false,
        ...(view === "mascot" || view === "all" ? { bpm: scene?.mascot.bpm ?? 0 } : {}),
      });
    };
    const first = setTimeout(send, 1200);
    const timer = setInterval(send, REPORT_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [view, audible, scene?.mascot.bpm]);

  const player: AlertPlayer | undefined = useMemo(() => {
    if (!plays) return undefined;
    const receipt = (a: SceneAlert, status: "started" | "ended" | "error", latency: number, totalMs?: number) =>
      void report("receipt", {
        uid: a.uid,
        status,
        view,
        latency: Math.min(180000, Math.max(0, Math.round(latency))),
        ...(totalMs === undefined ? {} : { totalMs: Math.min(86_400_000, Math.max(0, Math.round(totalMs))) }),
        source: sourceId,
      });
    return {
      audible,
      started: (a, latency) => {
        playing.current.add(a.uid);
        receipt(a, "started", latency);
      },
      ended: (a, totalMs) => {
        if (!playing.current.delete(a.uid)) return;
        receipt(a, "ended", Math.max(0, Date.now() - a.startedAt - totalMs), totalMs);
      },
      failed: (a) => receipt(a, "error", Math.max(0, Date.now() - a.startedAt)),
      audio: (ok) => {
        audio.current = ok;
      },
    };
  }, [plays, audible, view]);

  if (!scene) return <div class="scene" data-view={view} data-state="waiting" />;
  return <Scene view={view} state={scene} {...(player ? { player } : {})} />;
}

const root = document.getElementById("scene");
if (root) {
  const requested = new URLSearchParams(location.search).get("view");
  render(<Overlay view={isView(requested) ? requested : "all"} />, root);
}
