// The TikTok account: sign in through the browser, the account's name and picture, sign out.

import { useEffect, useState } from "preact/hooks";
import { command, NETWORK_ERROR } from "../../lib/ipc";
import { TikTokLogin } from "../../lib/login";
import { Button, Panel } from "../widgets";
import type { SectionProps } from "./common";

/** One account for the whole studio; the section only shows it. */
export const login = new TikTokLogin(
  (name, arg) => command(name, arg),
  (fn, ms) => {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  () => Date.now(),
);

function useLogin(): void {
  const [, tick] = useState(0);
  useEffect(() => {
    const off = login.subscribe(() => tick((n) => n + 1));
    // The session's time left moves every second.
    const timer = setInterval(() => tick((n) => n + 1), 1000);
    void login.refresh();
    return () => {
      off();
      clearInterval(timer);
    };
  }, []);
}

/** HH:MM:SS for a countdown. */
function hms(seconds: number): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
}

export function LoginPanel({ t, lang }: SectionProps) {
  useLogin();
  const a = t.account;
  const s = login.status;
  const problem = login.failure
    ? login.failure === NETWORK_ERROR
      ? t.networkError
      : login.failure
    : s?.error
      ? (a.errors[s.error] ?? a.failed(s.error))
      : "";

  let body;
  if (!s) {
    body = <p class="muted">{t.loading}</p>;
  } else if (s.connected) {
    body = (
      <div class="login-account" data-testid="login-account">
        {s.avatarUrl ? (
          <img class="login-avatar" src={s.avatarUrl} alt="" referrerpolicy="no-referrer" data-testid="login-avatar" />
        ) : (
          <span class="login-avatar login-initial" aria-hidden="true">
            {[...s.displayName][0]?.toUpperCase() ?? "?"}
          </span>
        )}
        <div class="login-who">
          <p class="muted">{a.signedInAs}</p>
          <p class="login-name" data-testid="login-name">{s.displayName}</p>
          <p class="hint score" data-testid="login-left">{a.left(hms(login.left()))}</p>
        </div>
        <Button tone="danger" small disabled={s.revoking} onClick={() => void login.disconnect()} testid="login-disconnect">
          {s.revoking ? a.signingOut : a.signOut}
        </Button>
      </div>
    );
  } else if (s.pending) {
    body = (
      <div class="row">
        <p class="note" role="status" data-testid="login-waiting">{s.revoking ? a.signingOut : a.waiting}</p>
        <Button small onClick={() => void login.cancel()} testid="login-cancel">
          {a.cancel}
        </Button>
      </div>
    );
  } else {
    body = (
      <div class="row">
        <Button tone="accent" disabled={!s.configured} onClick={() => void login.start(lang)} testid="login-start">
          {a.signIn}
        </Button>
        {!s.configured && <p class="hint" data-testid="login-off">{a.notConfigured}</p>}
      </div>
    );
  }

  return (
    <Panel title={a.title} hint={a.hint} testid="login">
      {body}
      {problem && (
        <p class="note note-error" role="alert" data-testid="login-error">
          {problem}
        </p>
      )}
    </Panel>
  );
}
