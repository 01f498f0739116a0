// Integrări: the WLED light (probe, test pulse, the alerts that pulse it),
// each alert's request to a local automation tool (target, command, test and
// last answer) and song requests from chat with a one-click Spotify search.

import { useEffect, useState } from "preact/hooks";
import { clock } from "../../lib/i18n";
import { command, NETWORK_ERROR } from "../../lib/ipc";
import { ACTION_PORTS, actionArg, lightArg, readLinks, writeLinks, type ActionPort, type LinkSettings } from "../../lib/links";
import { ALERT_KINDS, type AlertKind } from "../../lib/settings";
import { Button, Field, NumberInput, Panel, Select, TextInput } from "../widgets";
import type { SectionProps } from "./common";

type Note = { tone: "ok" | "error" | "muted"; text: string } | null;

// What the section last heard, kept while other sections are on show.
const notes: { light: Note; songs: Note } = { light: null, songs: null };
const actionNotes: Partial<Record<AlertKind, Note>> = {};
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
    <Panel title={t.title} hint={t.hint} class="span-2" testid="links-light">
      <div class="form">
        <div class="form form-row">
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

/** The target choice of one alert: a tool, or nothing for that alert. */
type PortChoice = ActionPort | "none";

function ActionPanel(p: SectionProps) {
  const redraw = useRedraw();
  const t = p.t.links.action;
  const links = readLinks(p.show.settings);
  const [busy, setBusy] = useState<AlertKind | null>(null);

  const send = async (kind: AlertKind) => {
    const now = readLinks(p.show.settings);
    const action = now.actions[kind];
    if (!action) return;
    setBusy(kind);
    const r = await command<unknown>("actionOutput", actionArg(now, action));
    setBusy(null);
    const at = clock(new Date());
    if (r.ok) actionNotes[kind] = { tone: "ok", text: t.last(at, t.ok) };
    else actionNotes[kind] = { tone: "error", text: t.last(at, r.error === NETWORK_ERROR ? p.t.networkError : (t.errors[r.error] ?? r.error)) };
    redraw();
  };

  const setPort = (kind: AlertKind, port: PortChoice) =>
    edit(p, (l) => {
      if (port === "none") delete l.actions[kind];
      else l.actions[kind] = { port, command: l.actions[kind]?.command ?? "" };
    });
  const portOptions: { value: PortChoice; label: string }[] = [
    { value: "none", label: t.none },
    ...ACTION_PORTS.map((v) => ({ value: v as PortChoice, label: t.targets[v] })),
  ];

  return (
    <Panel title={t.title} hint={t.hint} class="span-2" testid="links-action">
      <div class="form">
        <Field label={t.token}>
          <TextInput value={links.lumiaToken} maxLength={1023} testid="action-token" onChange={(v) => edit(p, (l) => (l.lumiaToken = v))} />
        </Field>
        <ul class="action-list">
          {ALERT_KINDS.map((kind) => {
            const a = links.actions[kind];
            return (
              <li key={kind} class="action-item" data-testid={`action-${kind}`}>
                <span class="action-kind">{p.t.kinds[kind] ?? kind}</span>
                <Select value={a?.port ?? "none"} testid={`action-${kind}-port`} options={portOptions} onChange={(v) => setPort(kind, v)} />
                {a ? (
                  <TextInput
                    value={a.command}
                    maxLength={400}
                    testid={`action-${kind}-command`}
                    placeholder={a.port === "webhook" ? t.webhookUrl : t.command}
                    onChange={(v) => edit(p, (l) => l.actions[kind] && (l.actions[kind]!.command = v))}
                  />
                ) : (
                  <span />
                )}
                <Button small tone="accent" disabled={!a || busy !== null} testid={`action-${kind}-test`} onClick={() => void send(kind)}>
                  {t.test}
                </Button>
                {actionNotes[kind] && (
                  <small class={`action-note${actionNotes[kind]!.tone === "error" ? " action-note-error" : ""}`} data-testid={`action-${kind}-note`}>
                    {actionNotes[kind]!.text}
                  </small>
                )}
              </li>
            );
          })}
        </ul>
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
        <div class="form form-row">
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
