// An overlay page, loaded by the broadcasting program at overlay.html?view=<view>.
// It shows what the studio last published; the stream replays that value on
// every (re)connect, so an overlay added mid-show is up to date at once.

import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { openStream, type StreamState } from "./lib/stream";
import { pickLang, TEXTS } from "./lib/i18n";
import { isView } from "./lib/views";

const MAX_TEXT = 280;

/** The words of a published value: a string as is, an object by its text-like field. */
export function valueText(value: unknown): string {
  let text: string;
  if (typeof value === "string") text = value;
  else if (typeof value === "number" || typeof value === "boolean") text = String(value);
  else if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    const v = value as Record<string, unknown>;
    const field = ["text", "title", "message", "name"].find((k) => typeof v[k] === "string" && v[k] !== "");
    text = field ? (v[field] as string) : JSON.stringify(value);
  } else text = JSON.stringify(value);
  return text.length > MAX_TEXT ? `${text.slice(0, MAX_TEXT - 1)}…` : text;
}

function Overlay() {
  const params = new URLSearchParams(location.search);
  const requested = params.get("view");
  const view = isView(requested) ? requested : "all";
  const t = TEXTS[pickLang(params.get("lang"))];

  const [value, setValue] = useState<{ seq: number; value: unknown } | null>(null);
  const [stream, setStream] = useState<StreamState>("connecting");

  useEffect(() => {
    let seq = 0;
    return openStream("events", {
      onState: setStream,
      onMessage: (v) => setValue({ seq: ++seq, value: v }),
    });
  }, []);

  return (
    <div class="scene" data-view={view} data-stream={stream}>
      <div class="lower-third">
        <span class="view-tag" data-testid="view">
          {t.views[view] ?? view}
        </span>
        {value && (
          <p class="value" key={value.seq} data-testid="value">
            {valueText(value.value)}
          </p>
        )}
      </div>
    </div>
  );
}

const root = document.getElementById("scene");
if (root) render(<Overlay />, root);
