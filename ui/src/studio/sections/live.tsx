// The control room: the TikTok room, the session's figures, the alert on
// screen with its queue, and the rehearsal buttons.

import { useState } from "preact/hooks";
import { duration, formatNumber, programText } from "../../lib/i18n";
import { ALERT_KINDS } from "../../lib/settings";
import { battleOnScreen, bonusOnScreen } from "../../lib/battle";
import { countdown } from "../../scene/common";
import { errorText } from "../shell";
import { QueueFigures } from "../queue";
import { Button, Icon, Panel, Slider, TextInput, Toggle } from "../widgets";
import type { SectionProps } from "./common";

export function LiveSection(p: SectionProps) {
  return (
    <div class="grid grid-live">
      <RoomPanel {...p} />
      <StatsPanel {...p} />
      <NowPanel {...p} />
      <TestPanel {...p} />
      <PkPanel {...p} />
    </div>
  );
}

function RoomPanel({ show, t }: SectionProps) {
  const [name, setName] = useState(show.settings.username);
  const live = show.live;
  const busy = show.busy.has("connect");
  const on = live.mode === "live" || live.mode === "connecting";
  let state: string;
  switch (live.mode) {
    case "live":
      state = [t.room.liveAs(live.name), live.roomId && t.room.roomId(live.roomId), live.since && t.room.since(duration(show.now - live.since))]
        .filter(Boolean)
        .join(" · ");
      break;
    case "connecting":
      state = live.info ? programText(t, live.info) : t.room.connectingTo(live.name);
      break;
    case "demo":
      state = [live.name && `@${live.name}`, programText(t, live.info)].filter(Boolean).join(" · ");
      break;
    default:
      state = t.room.idle;
  }
  return (
    <Panel title={t.room.title} class="span-2 room" testid="room">
      <div class="room-row">
        <TextInput value={name} onChange={setName} placeholder={t.room.placeholder} prefix="@" maxLength={40} testid="username" onEnter={(v) => void show.connect(v)} />
        {on ? (
          <>
            <Button onClick={() => void show.reconnect()} testid="reconnect">
              {t.room.reconnect}
            </Button>
            <Button tone="danger" onClick={() => void show.disconnect()} testid="disconnect">
              {t.room.disconnect}
            </Button>
          </>
        ) : (
          <Button tone="accent" disabled={busy || !name.trim()} onClick={() => void show.connect(name)} testid="connect">
            {t.room.connect}
          </Button>
        )}
      </div>
      <p class={`room-state mode-${live.mode}`} data-testid="room-state">
        <span class="dot" />
        {state}
      </p>
      {live.mode === "demo" && (
        <div class="not-live" data-testid="not-live">
          <p class="hint">{t.room.notLive[live.info] ?? t.room.notLiveOther}</p>
          <div class="row">
            <Button small tone="accent" disabled={busy} onClick={() => void show.connect(live.name || name)} testid="not-live-retry">
              {t.retry}
            </Button>
            <span class="muted">{t.room.demoHint}</span>
          </div>
        </div>
      )}
      {show.connectError && (
        <p class="note note-error" role="alert" data-testid="connect-error">
          {errorText(t, show.connectError)}
        </p>
      )}
      <Toggle checked={show.settings.autoConnect} onChange={(v) => show.update((s) => (s.autoConnect = v))} label={t.room.autoConnect} />
    </Panel>
  );
}

function Stat({ label, value, sub, testid, accent = false }: { label: string; value: string; sub?: string; testid?: string; accent?: boolean }) {
  return (
    <div class={`stat${accent ? " stat-accent" : ""}`} data-testid={testid}>
      <span class="stat-label">{label}</span>
      <span class="stat-value score">{value}</span>
      {sub && <span class="stat-sub">{sub}</span>}
    </div>
  );
}

function StatsPanel({ show, t, lang }: SectionProps) {
  const f = (n: number) => formatNumber(lang, n);
  const s = show.stats;
  return (
    <div class="span-2 stats" data-testid="stats">
      <Stat label={t.stats.viewers} value={show.live.viewers === null ? "—" : f(show.live.viewers)} testid="stat-viewers" accent />
      <Stat label={t.stats.coins} value={f(show.totals.coins)} sub={show.totals.confirmed ? t.stats.coinsConfirmed : t.stats.coinsCounted} testid="stat-coins" />
      <Stat label={t.stats.gifts} value={f(show.totals.gifts)} testid="stat-gifts" />
      <Stat label={t.stats.likes} value={f(s.likes)} testid="stat-likes" />
      <Stat label={t.stats.follows} value={f(s.follows)} testid="stat-follows" />
      <Stat label={t.stats.shares} value={f(s.shares)} testid="stat-shares" />
    </div>
  );
}

/** The alert's time bar moves in quarter-second steps: a smooth bar would repaint the window at the screen's rate for as long as alerts play. */
function barSteps(ms: number): string {
  return `steps(${Math.max(1, Math.round(ms / 250))}, end)`;
}

export function NowPanel({ show, t, lang }: SectionProps) {
  const q = show.desk.queue;
  const cur = q.current;
  const now = show.now;
  const s = show.settings;
  const receipt = cur ? show.receipts.get(cur.alert.uid) : undefined;
  return (
    <Panel title={t.now.title} class="span-2 now" testid="now">
      {show.paused && <p class="banner banner-paused">{t.now.paused}</p>}
      {cur ? (
        <div class="now-alert" data-testid="now-alert">
          <span class={`now-kind kind-${cur.alert.kind}`}>{t.kinds[cur.alert.kind]}</span>
          <p class="now-text">
            {show.alertText(cur.alert)}
            {cur.alert.test && <span class="badge">{t.now.test}</span>}
          </p>
          <div class="now-bar">
            <i key={cur.alert.uid} style={{ animationDuration: `${q.endOf(cur) - cur.startedAt}ms`, animationDelay: `-${now - cur.startedAt}ms`, animationTimingFunction: barSteps(q.endOf(cur) - cur.startedAt) }} />
          </div>
          <p class="now-meta">
            <span class="score">{t.now.left(countdown(q.left(now)))}</span>
            <span>{t.now.receipts(receipt?.started ?? 0, receipt?.latency ?? null)}</span>
          </p>
        </div>
      ) : (
        <p class="muted now-idle">{t.now.idle}</p>
      )}
      <div class="now-controls">
        {show.paused ? (
          <Button tone="accent" onClick={() => show.resume()} testid="resume">
            <Icon name="play" /> {t.now.resume}
          </Button>
        ) : (
          <Button onClick={() => show.pause()} testid="pause">
            <Icon name="pause" /> {t.now.pause}
          </Button>
        )}
        <Button onClick={() => show.skip()} disabled={!cur} testid="skip">
          <Icon name="skip" /> {t.now.skip}
        </Button>
        <Button tone="danger" onClick={() => show.stopAlerts()} disabled={!cur && q.waiting.length === 0} testid="stop">
          <Icon name="stop" /> {t.now.stop}
        </Button>
        <div class="volume">
          <button type="button" class="icon-button" title={s.muted ? t.now.unmute : t.now.mute} aria-pressed={s.muted} data-testid="mute" onClick={() => show.toggleMute()}>
            <Icon name={s.muted ? "mute" : "volume"} size={18} />
          </button>
          <Slider value={s.muted ? 0 : s.volume} onChange={(v) => show.setVolume(v)} label={t.now.volume} testid="volume" />
          <span class="volume-value score" data-testid="volume-value">
            {s.muted ? 0 : s.volume}%
          </span>
        </div>
      </div>
      <div class="queue">
        <QueueFigures show={show} />
        {q.waiting.length === 0 ? (
          <p class="muted">{t.now.queueEmpty}</p>
        ) : (
          <ol class="queue-list" data-testid="queue">
            {q.waiting.slice(0, 5).map((a) => (
              <li key={a.uid}>
                <span class={`now-kind kind-${a.kind}`}>{t.kinds[a.kind]}</span>
                <span class="queue-text">{show.alertText(a)}</span>
              </li>
            ))}
            {q.waiting.length > 5 && <li class="muted">+{formatNumber(lang, q.waiting.length - 5)}</li>}
          </ol>
        )}
      </div>
    </Panel>
  );
}

function TestPanel({ show, t }: SectionProps) {
  return (
    <Panel title={t.tests.title} hint={t.tests.hint} class="tests" testid="tests">
      <div class="test-grid">
        {ALERT_KINDS.map((k) => (
          <Button key={k} small onClick={() => show.test(k)} testid={`test-${k}`}>
            {t.kinds[k]}
          </Button>
        ))}
      </div>
      <div class="row">
        <Button small onClick={() => show.mark()} testid="mark">
          <Icon name="flag" /> {t.tests.mark}
        </Button>
        <span class="muted">{t.tests.markers(show.markers.length)}</span>
      </div>
    </Panel>
  );
}

function PkPanel({ show, t, lang }: SectionProps) {
  const now = show.now;
  const bonus = bonusOnScreen(show.bonus, now);
  const battle = battleOnScreen(show.battle, now);
  const f = (n: number) => formatNumber(lang, n);
  return (
    <Panel title={t.pk.title} class="pk-panel" testid="pk">
      <p class={`pk-state${bonus ? " on" : ""}`} data-testid="pk-state">
        {bonus ? (bonus.phase === "won" ? t.pk.won : t.pk.running(bonus.factor, countdown(bonus.endsAt - now))) : t.pk.none}
      </p>
      <p class="muted">
        {battle && battle.sides.length >= 2 ? t.pk.battle(f(battle.sides[0]!.score), f(battle.sides[1]!.score)) : t.pk.noBattle}
      </p>
      <div class="row">
        <Button small tone="accent" onClick={() => show.startBonus(2)} testid="bonus2">
          <Icon name="bolt" /> {t.pk.x2}
        </Button>
        <Button small tone="accent" onClick={() => show.startBonus(3)} testid="bonus3">
          <Icon name="bolt" /> {t.pk.x3}
        </Button>
        <Button small onClick={() => show.endBonus()} disabled={!bonus} testid="end-bonus">
          {t.pk.end}
        </Button>
      </div>
    </Panel>
  );
}
