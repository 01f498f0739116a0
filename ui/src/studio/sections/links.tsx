// Integrări: the WLED light (probe, test pulse, the alerts that pulse it), a
// local automation tool (target, command, test, the alerts that send it) and
// song requests from chat with a one-click Spotify search.

import { useEffect, useState } from "preact/hooks";
import { clock } from "../../lib/i18n";
import { command, NETWORK_ERROR } from "../../lib/ipc";
import { ACTION_PORTS, actionArg, lightArg, readLinks, writeLinks, type LinkSettings } from "../../lib/links";
import { ALERT_KINDS, type AlertKind } from "../../lib/settings";
import { Button, Field, NumberInput, Panel, Select, TextInput } from "../widgets";
import type { SectionProps } from "./common";

type Note = { tone: "ok" | "error" | "muted"; text: string } | null;

// What the section last heard, kept while other sections are on show.
const notes: { light: Note; action: Note; songs: Note } = { light: null, action: null, songs: null };
let desktop: boolean | null = null;

function useRedraw(): () => void {
  const [, tick] = useState(0);
  return () => tick((n) => n + 1);
}

function edit(p: SectionProps, change: (l: LinkSettings) => void): void {
  p.show.update((s) => {
    const links = readLinks(s);
    change(links);
    writeLinks(s, links);
  });
}

function NoteLine({ note, testid }: { note: Note; testid: string }) {
  if (!note) return null;
  return (
    <p class={note.tone === "error" ? "notice notice-error" : "muted"} role={note.tone === "error" ? "alert" : "status"} data-testid={testid}>
      {note.text}
    </p>
  );
}

function AlertPicks({ p, chosen, onToggle, testid }: { p: SectionProps; chosen: AlertKind[]; onToggle: (k: AlertKind) => void; testid: string }) {
  return (
    <div class="row" role="group" aria-label={p.t.links.alertsFor} data-testid={testid}>
      {ALERT_KINDS.map((k) => (
        <button key={k} type="button" class={`chip${chosen.includes(k) ? " on" : ""}`} aria-pressed={chosen.includes(k)} data-testid={`${testid}-${k}`} onClick={() => onToggle(k)}>
          {p.t.kinds[k] ?? k}
        </button>
      ))}
    </div>
  );
}

function toggled(list: AlertKind[], k: AlertKind): AlertKind[] {
  return list.includes(k) ? list.filter((x) => x !== k) : [...list, k];
}

function LightPanel(p: SectionProps) {
  const redraw = useRedraw();
  const t = p.t.links.light;
  const links = readLinks(p.show.settings);
  const [busy, setBusy] = useState(false);
  const [bpm, setBpm] = useState(p.show.settings.mascot.bpm);

  const lightError = (e: string) =>
    e === "BUSY" ? t.busy : e === "LAN" ? t.lan : e === "WLED" ? t.wled : t.failed(e === NETWORK_ERROR ? p.t.networkError : e);

  const run = async (probe: boolean) => {
    setBusy(true);
    const r = await command<unknown>("light", lightArg(readLinks(p.show.settings), probe ? { probe: true } : { bpm }));
    setBusy(false);
    if (!r.ok) notes.light = { tone: r.error === "BUSY" ? "muted" : "error", text: lightError(r.error) };
    else if (r.value === "manual") notes.light = { tone: "muted", text: t.manual };
    else if (r.value === true) notes.light = { tone: "ok", text: t.done };
    else if (r.value && typeof r.value === "object") {
      const v = r.value as { ready?: boolean; on?: boolean; segment?: number; start?: number; stop?: number };
      notes.light = v.ready ? { tone: "ok", text: t.ready(v.segment ?? 0, v.start ?? 0, v.stop ?? 0) } : { tone: "error", text: t.notReady(v.on === true) };
    } else notes.light = null;
    redraw();
  };

  return (
    <Panel title={t.title} hint={t.hint} testid="links-light">
      <div class="form">
        <div class="form-row">
          <Field label={t.ip}>
            <TextInput value={links.light.ip} placeholder="192.168.1.50" maxLength={15} testid="light-ip" onChange={(v) => edit(p, (l) => (l.light.ip = v.trim()))} />
          </Field>
          <Field label={t.segment}>
            <NumberInput value={links.light.segment} min={0} max={255} testid="light-segment" onChange={(v) => edit(p, (l) => (l.light.segment = v))} />
          </Field>
          <Field label={t.bpm}>
            <NumberInput value={bpm} min={0} max={200} testid="light-bpm" onChange={setBpm} />
          </Field>
        </div>
        <div class="row">
          <Button small disabled={busy || !links.light.ip} testid="light-probe" onClick={() => void run(true)}>
            {t.probe}
          </Button>
          <Button small tone="accent" disabled={busy || !links.light.ip} testid="light-pulse" onClick={() => void run(false)}>
            {t.pulse}
          </Button>
        </div>
        <NoteLine note={notes.light} testid="light-note" />
        <Field label={p.t.links.pulseOn} wide group>
          <AlertPicks p={p} chosen={links.light.alerts} testid="light-alerts" onToggle={(k) => edit(p, (l) => (l.light.alerts = toggled(l.light.alerts, k)))} />
        </Field>
      </div>
    </Panel>
  );
}

function ActionPanel(p: SectionProps) {
  const redraw = useRedraw();
  const t = p.t.links.action;
  const links = readLinks(p.show.settings);
  const a = links.action;
  const [busy, setBusy] = useState(false);

  const send = async () => {
    setBusy(true);
    const r = await command<unknown>("actionOutput", actionArg(readLinks(p.show.settings)));
    setBusy(false);
    const at = clock(new Date());
    if (r.ok) notes.action = { tone: "ok", text: t.last(at, t.ok) };
    else notes.action = { tone: "error", text: t.last(at, r.error === NETWORK_ERROR ? p.t.networkError : (t.errors[r.error] ?? r.error)) };
    redraw();
  };

  return (
    <Panel title={t.title} hint={t.hint} testid="links-action">
      <div class="form">
        <div class="form-row">
          <Field label={t.target}>
            <Select value={a.port} testid="action-port" options={ACTION_PORTS.map((v) => ({ value: v, label: t.targets[v] }))} onChange={(v) => edit(p, (l) => (l.action.port = v))} />
          </Field>
          <Field label={a.port === "webhook" ? t.webhookUrl : t.command} wide>
            <TextInput value={a.command} maxLength={400} testid="action-command" placeholder={a.port === "webhook" ? "http://127.0.0.1:8080/peldra" : ""} onChange={(v) => edit(p, (l) => (l.action.command = v))} />
          </Field>
        </div>
        {a.port === "lumia" && (
          <Field label={t.token}>
            <TextInput value={a.token} maxLength={1023} testid="action-token" onChange={(v) => edit(p, (l) => (l.action.token = v))} />
          </Field>
        )}
        <div class="row">
          <Button small tone="accent" disabled={busy || !a.command.trim()} testid="action-test" onClick={() => void send()}>
            {t.test}
          </Button>
        </div>
        <NoteLine note={notes.action} testid="action-note" />
        <Field label={p.t.links.sendOn} wide group>
          <AlertPicks p={p} chosen={a.alerts} testid="action-alerts" onToggle={(k) => edit(p, (l) => (l.action.alerts = toggled(l.action.alerts, k)))} />
        </Field>
      </div>
    </Panel>
  );
}

function SongsPanel(p: SectionProps) {
  const redraw = useRedraw();
  const t = p.t.links.songs;
  const links = readLinks(p.show.settings);
  const songs = p.show.songs;

  useEffect(() => {
    if (desktop !== null) return;
    void command<{ desktop?: boolean }>("spotifyStatus").then((r) => {
      desktop = r.ok && r.value?.desktop === true;
      redraw();
    });
  }, []);

  const open = async (query: string) => {
    const r = await command<{ via?: string }>("spotifyOpen", { query });
    if (r.ok) notes.songs = { tone: "ok", text: t.via(r.value?.via === "desktop") };
    else notes.songs = { tone: "error", text: r.error === "SPOTIFY_QUERY" ? t.queryBad : r.error === NETWORK_ERROR ? p.t.networkError : t.openFailed };
    redraw();
  };

  const banned = [...songs.banned];
  return (
    <Panel
      title={t.title}
      hint={t.hint}
      class="span-2"
      testid="links-songs"
      actions={
        <Button small disabled={!songs.items.length} testid="songs-clear" onClick={() => (songs.clear(), redraw())}>
          {t.clear}
        </Button>
      }
    >
      <div class="form">
        <div class="form-row">
          <Field label={t.command}>
            <TextInput value={links.songCommand} maxLength={24} testid="songs-command" onChange={(v) => edit(p, (l) => (l.songCommand = v.trim()))} />
          </Field>
          {desktop !== null && <p class="muted" data-testid="songs-desktop">{t.via(desktop)}</p>}
        </div>
        {songs.items.length === 0 ? (
          <p class="muted" data-testid="songs-empty">{t.empty}</p>
        ) : (
          <ul class="song-list" data-testid="songs-list">
            {songs.items.map((r) => (
              <li key={r.id} class="song-item" data-testid="song">
                <span class="song-query">{r.query}</span>
                <small class="muted">
                  {r.name} · {clock(new Date(r.at))}
                </small>
                <span class="row-tight">
                  <Button small tone="accent" testid={`song-open-${r.id}`} onClick={() => void open(r.query)}>
                    {t.search}
                  </Button>
                  <Button small tone="ghost" testid={`song-ban-${r.id}`} onClick={() => (songs.ban(r.key), redraw())}>
                    {t.ban}
                  </Button>
                </span>
              </li>
            ))}
          </ul>
        )}
        <NoteLine note={notes.songs} testid="songs-note" />
        {banned.length > 0 && (
          <Field label={t.banned} wide group>
            <div class="row" data-testid="songs-banned">
              {banned.map(([k, name]) => (
                <button key={k} type="button" class="chip" title={t.unban} data-testid="song-unban" onClick={() => (songs.unban(k), redraw())}>
                  {name} ×
                </button>
              ))}
            </div>
          </Field>
        )}
      </div>
    </Panel>
  );
}

export function LinksSection(p: SectionProps) {
  return (
    <div class="grid">
      <header class="section-head span-2">
        <h1>{p.t.links.title}</h1>
        <p class="muted">{p.t.links.hint}</p>
      </header>
      <LightPanel {...p} />
      <ActionPanel {...p} />
      <SongsPanel {...p} />
    </div>
  );
}
