// Updates: a signed release checked from its source or a file, its notes, download and install.

import { Panel } from "../widgets";
import type { SectionProps } from "./common";

export function UpdatesPanel(p: SectionProps) {
  return (
    <Panel title={p.t.nav.account}>
      <p class="muted">{p.t.nav.account}</p>
    </Panel>
  );
}
