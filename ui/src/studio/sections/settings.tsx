// Language, saving, the local event bridge and the remote controls.

import { useEffect, useState } from "preact/hooks";
import { countdown } from "../../scene/common";
import { Button, Field, Panel, Segmented, Toggle } from "../widgets";
import type { SectionProps } from "./common";

export function SettingsSection(p: SectionProps) {
  const { show, t } = p;
  const s = show.settings;
  return (
    <div class="grid">
      <Panel title={t.settings.title} class="span-2" testid="settings">
        <div class="form">
          <Field label={t.settings.language} group>
            <Segmented
              value={s.lang}
              onChange={(v) => show.update((x) => (x.lang = v))}
              options={[
                { value: "ro", label: "Română" },
                { value: "ru", label: "Русский" },
              ]}
              testid="language"
            />
          </Field>
          <Toggle checked={s.autoConnect} onChange={(v) => show.update((x) => (x.autoConnect = v))} label={t.room.autoConnect} />
          <p class={`save-state save-${show.saving}`} data-testid="save-state">
            {show.saving === "error" ? (
              <>
                {t.settings.saveFailed} <Button small onClick={() => void show.saveNow()}>{t.settings.saveAgain}</Button>
              </>
            ) : show.savePending ? (
              t.settings.saving
            ) : (
              t.settings.saved
            )}
          </p>
        </div>
      </Panel>
      <BridgePanel {...p} />
      <Panel title={t.settings.remote} hint={t.settings.remoteHint} class="remote">
        <p class="muted">
          {t.profiles.title} {s.activeProfile + 1} / {s.profiles.length} · {show.profileName(s.activeProfile)}
        </p>
        <div class="row">
          <Button small onClick={() => p.go("remote")} testid="open-remote">
            {t.settings.remoteOpen}
          </Button>
        </div>
      </Panel>
      <Panel title={t.settings.about} class="about">
        <p class="about-line">
          <img src="logo.svg" alt="" width={28} height={28} />
          {t.settings.version}
        </p>
      </Panel>
    </div>
  );
}

function BridgePanel({ show, t }: SectionProps) {
  const [, tick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, []);
  const b = show.bridge;
  const left = b.until - show.now;
  return (
    <Panel title={t.settings.bridge} hint={t.settings.bridgeHint} class="span-2 bridge" testid="bridge">
      {b.url ? (
        <>
          <code class="address" data-testid="bridge-url">
            {b.url}
          </code>
          <p class="muted">{left > 0 ? t.settings.bridgeLeft(countdown(left)) : t.settings.bridgeExpired}</p>
          <div class="row">
            <Button small onClick={() => void show.setBridge(true, true)}>{t.settings.bridgeRenew}</Button>
            <Button small tone="ghost" onClick={() => void show.setBridge(false)}>{t.settings.bridgeOff}</Button>
          </div>
        </>
      ) : (
        <Button small onClick={() => void show.setBridge(true)} testid="bridge-on">
          {t.settings.bridgeOn}
        </Button>
      )}
    </Panel>
  );
}
