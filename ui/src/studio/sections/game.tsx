// The audience game: its questions, the round controls and the live tally.

import { formatNumber } from "../../lib/i18n";
import { optionLabel, platformOf, type Player } from "../../lib/game";
import { MAX_OPTIONS, MAX_QUESTIONS, MIN_OPTIONS, type Question } from "../../lib/settings";
import { Avatar } from "../../scene/common";
import { Button, Field, Icon, NumberInput, Panel, Segmented, TextInput, Toggle } from "../widgets";
import type { SectionProps } from "./common";
import { useState } from "preact/hooks";

export function GameSection(p: SectionProps) {
  return (
    <div class="grid">
      <ControlPanel {...p} />
      <SetupPanel {...p} />
      {p.show.settings.game.mode !== "raffle" && <QuestionsPanel {...p} />}
      <TwitchPanel {...p} />
    </div>
  );
}

function ControlPanel({ show, t, lang }: SectionProps) {
  const g = show.game;
  const s = show.settings.game;
  const n = s.questions.length;
  const tally = g.tally();
  const max = Math.max(1, ...tally);
  const q = g.current;
  const canStart = s.mode === "raffle" || n > 0;
  return (
    <Panel title={t.game.title} hint={t.game.commands} class="span-2 game-control" testid="game">
      <p class={`game-phase phase-${g.phase}`} data-testid="game-phase">
        <span class="dot" />
        {t.game.phase[g.phase]}
        {g.active && s.mode !== "raffle" && n > 0 && <span class="muted"> · {t.game.position(g.index + 1, n)}</span>}
        {g.active && <span class="muted"> · {t.game.players(g.joinedCount())}</span>}
        {g.active && g.joinedCount("twitch") > 0 && <span class="muted" data-testid="game-twitch-players"> ({t.game.twitchPlayers(g.joinedCount("twitch"))})</span>}
      </p>
      <div class="row">
        {!g.active ? (
          <Button tone="accent" disabled={!canStart} onClick={() => show.gameStart(0)} testid="game-start">
            <Icon name="play" /> {t.game.start}
          </Button>
        ) : (
          <>
            <Button onClick={() => show.gameNext()} disabled={!g.hasNext()} testid="game-next">
              <Icon name="skip" /> {t.game.next}
            </Button>
            <Button tone="accent" onClick={() => show.gameFinish()} disabled={g.phase !== "open"} testid="game-finish">
              {t.game.finish}
            </Button>
            {s.mode !== "raffle" &&
              (g.hidden ? (
                <Button onClick={() => show.gameShowQuestion()}>{t.game.show}</Button>
              ) : (
                <Button onClick={() => show.gameHide()} testid="game-hide">
                  {t.game.hide}
                </Button>
              ))}
            <Button tone="danger" onClick={() => show.gameStop()} testid="game-stop">
              <Icon name="stop" /> {t.game.stop}
            </Button>
          </>
        )}
      </div>
      {g.active && s.mode !== "raffle" && q && (
        <div class="tally" data-testid="tally">
          <p class="tally-question">{q.text}</p>
          {q.options.map((o, i) => (
            <div key={i} class={`tally-row${g.phase === "closed" && s.mode === "quiz" && q.correct === i ? " correct" : ""}`}>
              <span class="tally-label score">{optionLabel(s.style, i)}</span>
              <span class="tally-text">{o}</span>
              <span class="tally-bar">
                <i style={{ transform: `scaleX(${(tally[i] ?? 0) / max})` }} />
              </span>
              <span class="tally-votes score">{formatNumber(lang, tally[i] ?? 0)}</span>
            </div>
          ))}
          <p class="muted">{t.game.votes(tally.reduce((a, b) => a + b, 0))}</p>
        </div>
      )}
      {s.mode === "raffle" && g.phase === "closed" && (
        <p class="winner" data-testid="winner">
          {g.winner ? (
            <>
              <Avatar src={g.winner.avatar} name={g.winner.name} class="mini-avatar" /> {t.game.winner(g.winner.name)} <PlatformMark player={g.winner} t={t} />
            </>
          ) : (
            t.game.noWinner
          )}
        </p>
      )}
      {s.mode === "quiz" && g.leaders(5).length > 0 && (
        <div class="leaders">
          <span class="label">{t.game.leaders}</span>
          <ol>
            {g.leaders(5).map((p) => (
              <li key={p.key}>
                <Avatar src={p.avatar} name={p.name} class="mini-avatar" />
                <span>{p.name}</span>
                <PlatformMark player={p} t={t} />
                <b class="score">{formatNumber(lang, p.points)}</b>
              </li>
            ))}
          </ol>
        </div>
      )}
    </Panel>
  );
}

function SetupPanel({ show, t }: SectionProps) {
  const s = show.settings.game;
  return (
    <Panel title={t.game.modes[s.mode]} hint={t.game.modeHint[s.mode]} class="span-2 game-setup">
      <div class="form form-row">
        <Segmented
          value={s.mode}
          onChange={(v) => show.update((x) => (x.game.mode = v))}
          options={(["poll", "quiz", "raffle"] as const).map((m) => ({ value: m, label: t.game.modes[m] }))}
          testid="game-mode"
        />
        {s.mode !== "raffle" && (
          <Field label={t.game.style} group>
            <Segmented value={s.style} onChange={(v) => show.update((x) => (x.game.style = v))} options={(["digits", "letters"] as const).map((m) => ({ value: m, label: t.game.styles[m] }))} />
          </Field>
        )}
        {s.mode !== "raffle" && <Toggle checked={s.joinRequired} onChange={(v) => show.update((x) => (x.game.joinRequired = v))} label={t.game.joinRequired} />}
        {s.mode === "quiz" && (
          <Field label={t.game.points}>
            <NumberInput value={s.points} min={1} max={1000} onChange={(v) => show.update((x) => (x.game.points = v))} />
          </Field>
        )}
      </div>
    </Panel>
  );
}

function QuestionsPanel({ show, t }: SectionProps) {
  const s = show.settings.game;
  const edit = (i: number, change: (q: Question) => void) => show.update((x) => change(x.game.questions[i]!));
  return (
    <Panel
      title={t.game.questions}
      class="span-2 questions"
      testid="questions"
      actions={
        s.questions.length < MAX_QUESTIONS && (
          <Button small onClick={() => show.update((x) => x.game.questions.push({ text: "", options: ["", ""], correct: -1 }))} testid="question-add">
            <Icon name="plus" /> {t.game.addQuestion}
          </Button>
        )
      }
    >
      {s.questions.length === 0 && <p class="muted">{t.game.noQuestions}</p>}
      <ol class="question-list">
        {s.questions.map((q, i) => (
          <li key={i} class={`question${show.game.active && show.game.index === i ? " current" : ""}`} data-testid={`question-${i + 1}`}>
            <div class="row">
              <span class="question-number score">{i + 1}</span>
              <TextInput value={q.text} placeholder={t.game.question} maxLength={200} onChange={(v) => edit(i, (x) => (x.text = v))} />
              <Button small tone="ghost" onClick={() => show.gameStart(i)} title={t.game.startAt}>
                <Icon name="play" />
              </Button>
              <Button small tone="ghost" onClick={() => show.update((x) => x.game.questions.splice(i, 1))} title={t.game.remove}>
                <Icon name="trash" />
              </Button>
            </div>
            <div class="options">
              {q.options.map((o, j) => (
                <span key={j} class={`option${q.correct === j ? " correct" : ""}`}>
                  <span class="option-label score">{optionLabel(s.style, j)}</span>
                  <TextInput value={o} placeholder={t.game.option(optionLabel(s.style, j))} maxLength={60} onChange={(v) => edit(i, (x) => (x.options[j] = v))} />
                  {s.mode === "quiz" && (
                    <button type="button" class={`chip${q.correct === j ? " on" : ""}`} onClick={() => edit(i, (x) => (x.correct = x.correct === j ? -1 : j))}>
                      {t.game.correct}
                    </button>
                  )}
                  {q.options.length > MIN_OPTIONS && (
                    <button
                      type="button"
                      class="icon-button"
                      title={t.game.remove}
                      onClick={() =>
                        edit(i, (x) => {
                          x.options.splice(j, 1);
                          if (x.correct === j) x.correct = -1;
                          else if (x.correct > j) x.correct -= 1;
                        })
                      }
                    >
                      <Icon name="trash" size={14} />
                    </button>
                  )}
                </span>
              ))}
              {q.options.length < MAX_OPTIONS && (
                <button type="button" class="chip" onClick={() => edit(i, (x) => x.options.push(""))}>
                  <Icon name="plus" size={12} /> {t.game.addOption}
                </button>
              )}
            </div>
          </li>
        ))}
      </ol>
    </Panel>
  );
}

/** A small mark of where a player joined from; TikTok, the room itself, needs none. */
function PlatformMark({ player, t }: { player: Pick<Player, "key">; t: SectionProps["t"] }) {
  const platform = platformOf(player);
  if (platform === "tiktok") return null;
  return (
    <span class={`platform-mark platform-${platform}`} data-testid="platform-mark">
      {t.game.platformMark[platform] ?? platform}
    </span>
  );
}

function TwitchPanel({ show, t }: SectionProps) {
  const [channel, setChannel] = useState(show.settings.game.twitch);
  const on = show.twitch.state === "joining" || show.twitch.state === "chat" || show.twitch.state === "retry";
  return (
    <Panel title={t.game.twitch} hint={t.game.twitchHint} class="span-2 twitch" testid="twitch">
      <div class="row">
        <TextInput value={channel} onChange={setChannel} prefix="twitch.tv/" placeholder={t.game.twitchChannel} maxLength={25} />
        {on ? (
          <Button onClick={() => void show.twitchJoin("")}>{t.game.twitchLeave}</Button>
        ) : (
          <Button disabled={!channel.trim()} onClick={() => void show.twitchJoin(channel.trim())} testid="twitch-join">
            {t.game.twitchJoin}
          </Button>
        )}
        <span class={`muted twitch-${show.twitch.state}`} data-testid="twitch-state" data-state={show.twitch.state}>
          {t.game.twitchState[show.twitch.state]}
        </span>
      </div>
      {show.twitch.state === "stopped" && (
        <p class="note" data-testid="twitch-stopped">
          {t.game.twitchStoppedNote}
        </p>
      )}
    </Panel>
  );
}
