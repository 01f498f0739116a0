// The media library: import, play, trim, delete. The program keeps the files;
// the list lives in the settings.

import { useEffect, useRef, useState } from "preact/hooks";
import { formatBytes } from "../../lib/i18n";
import { ALERT_KINDS, type MediaRecord } from "../../lib/settings";
import { thumbnail, thumbnailOf } from "../../media-thumbs";
import { loadTrim } from "../lazy";
import { Button, Icon, Panel } from "../widgets";
import type { SectionProps } from "./common";

/** A video's still picture, drawn once per video; the icon until then or when it has none. */
function VideoThumb({ id }: { id: string }) {
  const src = `media/${id}`;
  const [url, setUrl] = useState(() => thumbnailOf(src));
  useEffect(() => {
    let live = true;
    setUrl(thumbnailOf(src));
    void thumbnail(src).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [src]);
  return url ? <img src={url} alt="" data-testid="video-thumb" /> : <Icon name="media" size={20} />;
}

export function MediaSection(p: SectionProps) {
  const { show, t, lang } = p;
  const [playing, setPlaying] = useState<MediaRecord | null>(null);
  const [trimming, setTrimming] = useState<MediaRecord | null>(null);
  const [confirm, setConfirm] = useState("");
  const media = show.settings.media;
  const total = media.reduce((a, m) => a + m.size, 0);
  const usedBy = (id: string) => {
    const kinds = new Set<string>();
    for (const prof of show.settings.profiles) for (const k of ALERT_KINDS) if (prof.rules[k].media === id) kinds.add(t.kinds[k] ?? k);
    return [...kinds];
  };
  return (
    <div class="grid">
      <Panel
        title={t.media.title}
        hint={t.media.hint}
        class="span-2 media"
        testid="media"
        actions={
          <Button tone="accent" onClick={() => void show.importMedia()} disabled={show.busy.has("import")} testid="media-import">
            <Icon name="upload" /> {show.busy.has("import") ? t.media.importing : t.media.import}
          </Button>
        }
      >
        {media.length === 0 ? (
          <p class="muted empty">{t.media.empty}</p>
        ) : (
          <>
            <p class="muted">{t.media.count(media.length, formatBytes(lang, total))}</p>
            <ul class="media-list" data-testid="media-list">
              {media.map((m) => {
                const used = usedBy(m.id);
                return (
                  <li key={m.id} class={`media-item${playing?.id === m.id || trimming?.id === m.id ? " on" : ""}`}>
                    <span class={`media-thumb kind-${m.kind}`}>
                      {m.kind === "image" ? <img src={`media/${m.id}`} alt="" loading="lazy" /> : m.kind === "video" ? <VideoThumb id={m.id} /> : <Icon name="music" size={20} />}
                    </span>
                    <span class="media-name" title={m.name}>
                      {m.name}
                      <small>
                        {t.media.kinds[m.kind]} · {formatBytes(lang, m.size)}
                        {used.length > 0 && ` · ${t.media.usedBy}: ${used.join(", ")}`}
                      </small>
                    </span>
                    <span class="media-actions">
                      <Button small tone="ghost" onClick={() => (setTrimming(null), setPlaying(m))} title={t.media.play}>
                        <Icon name="play" /> {t.media.play}
                      </Button>
                      {m.kind !== "image" && (
                        <Button small tone="ghost" onClick={() => (setPlaying(null), setTrimming(m))} title={t.media.trim} testid={`trim-${m.id}`}>
                          <Icon name="scissors" /> {t.media.trim}
                        </Button>
                      )}
                      {confirm === m.id ? (
                        <span class="confirm">
                          {t.media.confirmDelete}
                          <Button
                            small
                            tone="danger"
                            onClick={() => {
                              setConfirm("");
                              if (playing?.id === m.id) setPlaying(null);
                              if (trimming?.id === m.id) setTrimming(null);
                              void show.deleteMedia(m.id);
                            }}
                            testid={`delete-yes-${m.id}`}
                          >
                            {t.media.yes}
                          </Button>
                          <Button small tone="ghost" onClick={() => setConfirm("")}>
                            {t.media.no}
                          </Button>
                        </span>
                      ) : (
                        <Button small tone="ghost" onClick={() => setConfirm(m.id)} title={t.media.delete} testid={`delete-${m.id}`}>
                          <Icon name="trash" />
                        </Button>
                      )}
                    </span>
                  </li>
                );
              })}
            </ul>
          </>
        )}
      </Panel>
      {playing && (
        <Panel title={playing.name} class="span-2 player" actions={<Button small tone="ghost" onClick={() => setPlaying(null)}>{t.media.close}</Button>}>
          {playing.kind === "video" && <video class="player-media" src={`media/${playing.id}`} controls autoplay />}
          {playing.kind === "audio" && <audio class="player-audio" src={`media/${playing.id}`} controls autoplay />}
          {playing.kind === "image" && <img class="player-media" src={`media/${playing.id}`} alt="" />}
        </Panel>
      )}
      {trimming && <TrimPanel {...p} media={trimming} close={() => setTrimming(null)} />}
    </div>
  );
}

function TrimPanel({ show, t, lang, media, close }: SectionProps & { media: MediaRecord; close: () => void }) {
  const host = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<"loading" | "ready" | "failed">("loading");
  useEffect(() => {
    let unmount: (() => void) | null = null;
    let gone = false;
    loadTrim().then(
      (m) => {
        if (gone || !host.current) return;
        setState("ready");
        unmount = m.mountTrim(host.current, {
          id: media.id,
          src: `media/${media.id}`,
          kind: media.kind === "audio" ? "audio" : "video",
          name: media.name,
          lang,
          texts: t.trim,
          onSaved: (record) => {
            show.addMedia(record);
            show.notify("trimSaved", record.name);
          },
        });
      },
      () => !gone && setState("failed"),
    );
    return () => {
      gone = true;
      unmount?.();
    };
  }, [media.id, lang]);
  return (
    <Panel title={`${t.media.trimTitle} · ${media.name}`} hint={t.media.trimHint} class="span-2 trim-panel" testid="trim" actions={<Button small tone="ghost" onClick={close}>{t.media.close}</Button>}>
      {state === "loading" && <p class="muted">{t.media.trimLoad}</p>}
      {state === "failed" && <p class="note note-error">{t.media.trimUnavailable}</p>}
      <div ref={host} />
    </Panel>
  );
}
