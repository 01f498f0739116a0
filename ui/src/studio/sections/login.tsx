// The TikTok account: sign in through the browser, the account's name and picture, sign out.

import { Panel } from "../widgets";
import type { SectionProps } from "./common";

export function LoginPanel(p: SectionProps) {
  return (
    <Panel title={p.t.nav.account}>
      <p class="muted">{p.t.nav.account}</p>
    </Panel>
  );
}
