// Voce: the ElevenLabs account or the Codex app, voices, budget and per-alert speech.

import { Panel } from "../widgets";
import type { SectionProps } from "./common";

export function VoiceSection(p: SectionProps) {
  return (
    <Panel title={p.t.nav.voice}>
      <p class="muted">{p.t.nav.voice}</p>
    </Panel>
  );
}
