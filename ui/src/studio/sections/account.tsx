// Cont: the TikTok account (sign in and out) and the program's updates.

import type { SectionProps } from "./common";
import { LoginPanel } from "./login";
import { UpdatesPanel } from "./updates";

export function AccountSection(p: SectionProps) {
  return (
    <div class="grid">
      <div class="span-2">
        <LoginPanel {...p} />
      </div>
      <div class="span-2">
        <UpdatesPanel {...p} />
      </div>
    </div>
  );
}
