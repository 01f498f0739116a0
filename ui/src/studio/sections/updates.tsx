// Updates: a signed release checked from its source or a file, its notes, download and install.

import { useState } from "preact/hooks";
import { formatBytes } from "../../lib/i18n";
import { command } from "../../lib/ipc";
import { errorText } from "../shell";
import { Button, Field, Panel, TextInput } from "../widgets";
import type { SectionProps } from "./common";

/** Where the studio looks for releases unless the streamer names another latest.json. */
export const DEFAULT_UPDATE_SOURCE = "https://updates.peldra.com/stable/latest.json";

/** checkUpdate's answer: the verified manifest against the running version. */
interface Found {
  available: boolean;
  current: string;
  version: string;
  notes: { ro: string[]; ru: string[] };
  size: number;
  id: string;
}

type Phase =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "found"; found: Found }
  | { kind: "installing"; found: Found }
  | { kind: "started"; found: Found }
  | { kind: "failed"; error: string; found?: Found };

// The source and the last answer outlive a visit to another section.
let source = DEFAULT_UPDATE_SOURCE;
let last: Phase = { kind: "idle" };

export function UpdatesPanel({ t, lang }: SectionProps) {
  const u = t.updates;
  const [phase, setPhaseState] = useState<Phase>(last);
  const [src, setSrc] = useState(source);
  const setPhase = (p: Phase) => {
    last = p;
    setPhaseState(p);
  };
  const busy = phase.kind === "checking" || phase.kind === "installing" || phase.kind === "started";

  const check = async (from: string) => {
    setPhase({ kind: "checking" });
    const r = await command<Found | null>("checkUpdate", from);
    if (!r.ok) return setPhase({ kind: "failed", error: r.error });
    // A file dialog closed without a choice changes nothing.
    if (r.value === null) return setPhase({ kind: "idle" });
    setPhase({ kind: "found", found: r.value });
  };
  const install = async (found: Found) => {
    setPhase({ kind: "installing", found });
    const r = await command<boolean>("installUpdate", found.id);
    if (!r.ok) return setPhase({ kind: "failed", error: r.error, found });
    setPhase({ kind: "started", found });
  };

  const found = "found" in phase ? phase.found : undefined;
  return (
    <Panel title={u.title} hint={u.hint} testid="updates">
      <div class="form">
        <Field label={u.source} wide>
          <TextInput
            value={src}
            maxLength={2048}
            placeholder={DEFAULT_UPDATE_SOURCE}
            testid="updates-source"
            onChange={(v) => {
              source = v;
              setSrc(v);
            }}
            onEnter={(v) => !busy && void check(v)}
          />
        </Field>
        <div class="row">
          <Button tone="accent" testid="updates-check" disabled={busy} onClick={() => void check(src.trim() === "" ? DEFAULT_UPDATE_SOURCE : src)}>
            {phase.kind === "checking" ? u.checking : u.check}
          </Button>
          <Button testid="updates-file" disabled={busy} onClick={() => void check("")}>
            {u.fromFile}
          </Button>
        </div>

        {found && !found.available && phase.kind === "found" && (
          <p class="muted" data-testid="updates-state">{u.upToDate(found.current)}</p>
        )}
        {found && found.available && (
          <div data-testid="updates-release">
            <p data-testid="updates-state">{u.available(found.version, found.current, formatBytes(lang, found.size))}</p>
            <h3>{u.notesTitle}</h3>
            <ul data-testid="updates-notes">
              {(lang === "ru" ? found.notes.ru : found.notes.ro).map((line) => (
                <li>{line}</li>
              ))}
            </ul>
            {phase.kind === "installing" && (
              <div data-testid="updates-progress">
                <progress aria-label={u.downloading(formatBytes(lang, found.size))} />
                <p class="muted">{u.downloading(formatBytes(lang, found.size))}</p>
              </div>
            )}
            {phase.kind === "started" && <p data-testid="updates-started">{u.started}</p>}
            {(phase.kind === "found" || phase.kind === "installing") && (
              <Button tone="accent" testid="updates-install" disabled={busy} onClick={() => void install(found)}>
                {u.install(found.version)}
              </Button>
            )}
          </div>
        )}
        {phase.kind === "failed" && (
          <p class="note note-error" role="alert" data-testid="updates-error">
            {u.failed(errorText(t, phase.error))}
          </p>
        )}
      </div>
    </Panel>
  );
}
