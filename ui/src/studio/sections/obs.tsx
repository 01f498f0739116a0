// OBS: the obs-websocket connection, its scenes, and overlays added as browser sources.

import { Panel } from "../widgets";
import type { SectionProps } from "./common";

export function ObsSection(p: SectionProps) {
  return (
    <Panel title={p.t.nav.obs}>
      <p class="muted">{p.t.nav.obs}</p>
    </Panel>
  );
}
