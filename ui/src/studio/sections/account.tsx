// Cont: the TikTok account (sign in and out) and the program's updates.

import type { SectionProps } from "./common";
import { LoginPanel } from "./login";
import { UpdatesPanel } from "./updates";

export function AccountSection(p: SectionProps) {
  return (
    <>
      <LoginPanel {...p} />
      <UpdatesPanel {...p} />
    </>
  );
}
