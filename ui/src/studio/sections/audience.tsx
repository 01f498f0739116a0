// The session's audience, drawn by the audience module when it has loaded.

import { useEffect, useRef, useState } from "preact/hooks";
import { loadAudience } from "../lazy";
import { errorText } from "../shell";
import { Panel } from "../widgets";
import type { Member } from "../../lib/audience-book";
import type { SectionProps } from "./common";

export function AudienceSection({ show, t, lang }: SectionProps) {
  const host = useRef<HTMLDivElement>(null);
  const [mod, setMod] = useState<Awaited<ReturnType<typeof loadAudience>> | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let gone = false;
    loadAudience().then(
      (m) => !gone && setMod(m),
      () => !gone && setFailed(true),
    );
    return () => {
      gone = true;
    };
  }, []);

  const unmount = useRef<(() => void) | null>(null);
  const lists = useRef({ at: 0, gifters: [] as Member[], active: [] as Member[] });
  // Drawn again with the studio, so the lists follow the room; ranking everyone
  // is the costly part, so it is redone at most once a second.
  useEffect(() => {
    if (!mod || !host.current) return;
    const l = lists.current;
    const now = Date.now();
    if (now - l.at > 1000) {
      lists.current = { at: now, gifters: show.book.topGifters(10), active: show.book.mostActive(10) };
    }
    unmount.current = mod.mountAudience(host.current, {
      lang,
      texts: t.audience,
      errors: (e) => errorText(t, e),
      gifters: lists.current.gifters,
      active: lists.current.active,
      everyone: () => show.book.all(),
      streamer: show.live.name || show.settings.username,
    });
  });
  useEffect(() => () => unmount.current?.(), []);

  return (
    <div class="grid">
      <Panel title={t.audience.title} hint={`${t.audience.hint} ${t.audience.members(show.book.size)}`} class="span-2" testid="audience">
        {!mod && !failed && <p class="muted">{t.audience.loading}</p>}
        {failed && <p class="note note-error">{t.audience.unavailable}</p>}
        <div ref={host} />
      </Panel>
    </div>
  );
}
