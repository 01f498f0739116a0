// The alert on screen: it enters, shows its media, picture and text for its
// time, and leaves. On an overlay page it also plays the sound and tells the
// page when it started and ended; in the studio's preview it stays silent.

import { useEffect, useRef, useState } from "preact/hooks";
import type { SceneAlert } from "../lib/scene-state";
import type { SceneTexts } from "../lib/i18n";
import { Avatar, GiftPicture } from "./common";
import { Glyph } from "./glyphs";

/** Exit animation length; the next alert waits for it. */
export const LEAVE_MS = 260;
/** A sound only plays while the alert is this fresh: an overlay opened mid-alert shows it without noise. */
const SOUND_FRESH_MS = 2500;
/** Speech is asked for when the alert starts and arrives a moment later; later than this it is left out. */
const SPEECH_FRESH_MS = 8000;

export interface AlertPlayer {
  /** This overlay plays the sound. */
  audible: boolean;
  started(alert: SceneAlert, latency: number): void;
  ended(alert: SceneAlert, totalMs: number): void;
  failed(alert: SceneAlert): void;
  /** Autoplay was refused or allowed. */
  audio(ok: boolean): void;
}

const ICON: Record<string, string> = {
  goal: "flag", battleStart: "swords", battleEnd: "swords", win: "trophy", effect: "spark", like: "heart", share: "share", chat: "chat",
};

function alive(a: SceneAlert | null, now: number): a is SceneAlert {
  return !!a && a.startedAt + a.duration > now;
}

export function AlertStage({ alert, t, player }: { alert: SceneAlert | null; t: SceneTexts; player?: AlertPlayer }) {
  const [shown, setShown] = useState<SceneAlert | null>(() => (alive(alert, Date.now()) ? alert : null));
  const [leaving, setLeaving] = useState(false);
  const wantUid = alive(alert, Date.now()) ? alert.uid : null;

  // Swap alerts with an exit in between; the same uid only updates (a gift streak that grew).
  useEffect(() => {
    if (shown && wantUid === shown.uid) {
      if (alert && alert !== shown) setShown(alert);
      return;
    }
    if (shown) {
      setLeaving(true);
      const timer = setTimeout(() => {
        setLeaving(false);
        setShown(alive(alert, Date.now()) ? alert : null);
      }, LEAVE_MS);
      return () => clearTimeout(timer);
    }
    if (wantUid) {
      setLeaving(false);
      setShown(alert);
    }
    return undefined;
  }, [wantUid, alert]);

  // Leave on time even when no new state comes (the studio may have closed mid-alert).
  useEffect(() => {
    if (!shown) return;
    const left = shown.startedAt + shown.duration - Date.now();
    const timer = setTimeout(() => setLeaving(true), Math.max(0, left));
    const gone = setTimeout(() => {
      setShown((s) => (s && s.uid === shown.uid ? null : s));
      setLeaving(false);
    }, Math.max(0, left) + LEAVE_MS);
    return () => {
      clearTimeout(timer);
      clearTimeout(gone);
    };
  }, [shown?.uid, shown?.startedAt, shown?.duration]);

  return <div class="alert-stage">{shown && <AlertCard key={shown.uid} alert={shown} t={t} leaving={leaving} player={player} />}</div>;
}

/** Stops a player and lets go of its file and decoder now, not whenever the garbage is collected. */
function release(m: HTMLMediaElement): void {
  m.pause();
  m.removeAttribute("src");
  m.load();
}

function useAlertSound(alert: SceneAlert, player: AlertPlayer | undefined) {
  useEffect(() => {
    const shownAt = Date.now();
    // Only alerts this overlay really started count; one joined half-way is just shown.
    if (!player || shownAt - alert.startedAt > SOUND_FRESH_MS) return;
    player.started(alert, Math.max(0, shownAt - alert.startedAt));
    const sounds: HTMLAudioElement[] = [];
    if (player.audible && alert.volume > 0) {
      const play = (src: string) => {
        const a = new Audio(src);
        a.volume = Math.min(1, Math.max(0, alert.volume));
        sounds.push(a);
        a.play().then(
          () => player.audio(true),
          (e: unknown) => {
            // NotAllowedError: the browser wants a click first; anything else is a broken file.
            if (e instanceof DOMException && e.name === "NotAllowedError") player.audio(false);
            else player.failed(alert);
          },
        );
      };
      if (alert.sound > 0) play(`media/sfx${String(alert.sound).padStart(3, "0")}.mp3`);
      if (alert.media?.kind === "audio") play(`media/${alert.media.id}`);
    }
    return () => {
      for (const a of sounds) release(a);
      player.ended(alert, Date.now() - shownAt);
    };
  }, [alert.uid]);
}

/** The alert's speech, played from speech/<id> while the program still receives it. */
function useAlertSpeech(alert: SceneAlert, player: AlertPlayer | undefined) {
  useEffect(() => {
    if (!alert.speech || !player?.audible || alert.volume <= 0 || Date.now() - alert.startedAt > SPEECH_FRESH_MS) return;
    const a = new Audio(`speech/${alert.speech}`);
    a.volume = Math.min(1, Math.max(0, alert.volume));
    a.play().then(
      () => player.audio(true),
      (e: unknown) => {
        if (e instanceof DOMException && e.name === "NotAllowedError") player.audio(false);
      },
    );
    return () => release(a);
  }, [alert.uid, alert.speech]);
}

function AlertCard({ alert, t, leaving, player }: { alert: SceneAlert; t: SceneTexts; leaving: boolean; player: AlertPlayer | undefined }) {
  useAlertSound(alert, player);
  useAlertSpeech(alert, player);
  const video = useRef<HTMLVideoElement>(null);
  const audible = !!player?.audible;
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    v.volume = Math.min(1, Math.max(0, alert.volume));
    // Join a clip where it would be by now, so an overlay opened late stays in step.
    const elapsed = (Date.now() - alert.startedAt) / 1000;
    if (elapsed > 0.5) v.currentTime = elapsed;
    v.play().catch(() => undefined);
    return () => release(v);
  }, [alert.uid]);

  const elapsed = Math.max(0, Date.now() - alert.startedAt);
  const media = alert.media;
  const icon = ICON[alert.kind];
  const who = alert.avatar || alert.name;
  return (
    <div class={`alert kind-${alert.kind}${leaving ? " leaving" : ""}${media && media.kind !== "audio" ? " with-media" : ""}`} data-testid="alert" data-uid={alert.uid}>
      {media?.kind === "video" && (
        <div class="alert-media">
          <video
            ref={video}
            src={`media/${media.id}`}
            muted={!audible || alert.volume === 0}
            playsInline
            preload="auto"
            onError={() => player?.failed(alert)}
          />
        </div>
      )}
      {media?.kind === "image" && (
        <div class="alert-media">
          <img src={`media/${media.id}`} alt="" onError={() => player?.failed(alert)} />
        </div>
      )}
      <div class="alert-body">
        <div class="alert-art">
          {alert.gift ? (
            <GiftPicture id={alert.gift.id} class="alert-gift" />
          ) : who ? (
            <Avatar src={alert.avatar} name={alert.name} class="alert-avatar" />
          ) : (
            <span class="alert-icon">
              <Glyph name={icon ?? "spark"} />
            </span>
          )}
          {alert.gift && who && <Avatar src={alert.avatar} name={alert.name} class="alert-who" />}
          {alert.gift && alert.gift.count > 1 && <span class="alert-count score">×{alert.gift.count}</span>}
        </div>
        <div class="alert-words">
          <span class="alert-kicker">{t.kinds[alert.kind] ?? ""}</span>
          <p class="alert-line">
            {alert.segments.map((s, i) => (s.mark ? <mark key={i}>{s.text}</mark> : <span key={i}>{s.text}</span>))}
          </p>
        </div>
      </div>
      <div class="alert-timer">
        <i style={{ animationDuration: `${alert.duration}ms`, animationDelay: `-${elapsed}ms` }} />
      </div>
    </div>
  );
}
