// Clipuri: ComfyUI workflows checked, paid for with consent, and their clips fetched.

import { Panel } from "../widgets";
import type { SectionProps } from "./common";

export function ClipsSection(p: SectionProps) {
  return (
    <Panel title={p.t.nav.clips}>
      <p class="muted">{p.t.nav.clips}</p>
    </Panel>
  );
}
