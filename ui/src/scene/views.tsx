// The overlay views. Each is one layer of the composed scene at its own place
// on a 1920×1080 canvas, so a streamer can add them one by one as separate
// sources, or the whole scene as one, and they never overlap.

import type { ComponentChildren } from "preact";
import type { SceneSide, SceneState } from "../lib/scene-state";
import { TEXTS, type Lang, type SceneTexts } from "../lib/i18n";
import type { View } from "../lib/views";
import { AlertStage, type AlertPlayer } from "./alert";
import { Avatar, CoinIcon, countdown, Num, useNow } from "./common";
import { Glyph } from "./glyphs";

interface ViewProps {
  s: SceneState;
  t: SceneTexts;
  lang: Lang;
}

function Card({ class: cls, children, testid }: { class: string; children: ComponentChildren; testid?: string }) {
  return (
    <section class={`card ${cls}`} data-testid={testid}>
      {children}
    </section>
  );
}

export function TopView({ s, t, lang }: ViewProps) {
  const items = s.top.items;
  return (
    <Card class="top" testid="view-top">
      <header class="card-title">
        <CoinIcon />
        <span>{s.top.title || t.topTitle}</span>
      </header>
      {items.length === 0 ? (
        <p class="card-empty">{t.topEmpty}</p>
      ) : (
        <ol class="top-list">
          {items.map((m, i) => (
            <li key={`${i}-${m.name}`} class={`top-row rank-${i + 1}`}>
              <span class="top-rank score">{i + 1}</span>
              <Avatar src={m.avatar} name={m.name} class="top-avatar" />
              <span class="top-name">{m.name}</span>
              <span class="top-coins">
                <Num lang={lang} value={m.coins} />
                <CoinIcon />
              </span>
            </li>
          ))}
        </ol>
      )}
    </Card>
  );
}

export function GoalView({ s, t, lang }: ViewProps) {
  const g = s.goal;
  if (!g) return null;
  const ratio = Math.min(1, g.value / g.target);
  const done = g.value >= g.target;
  return (
    <Card class={`goal${done ? " done" : ""}`} testid="view-goal">
      <div class="goal-head">
        <span class="goal-title">
          <Glyph name={g.kind === "likes" ? "heart" : "flag"} />
          {g.title}
        </span>
        <span class="goal-figures score">
          <Num lang={lang} value={Math.min(g.value, g.target)} /> / <Num lang={lang} value={g.target} />
          <span class="goal-unit">{g.kind === "likes" ? t.likesUnit : t.coinsUnit}</span>
        </span>
      </div>
      <div class="goal-bar">
        <i style={{ transform: `scaleX(${ratio})` }} />
        <b class="score">{Math.floor(ratio * 100)}%</b>
      </div>
    </Card>
  );
}

export function GameView({ s, t, lang }: ViewProps) {
  const g = s.game;
  if (!g) return null;
  const max = Math.max(1, ...g.options.map((o) => o.votes));
  const first = g.options[0]?.label ?? "1";
  const last = g.options[g.options.length - 1]?.label ?? "";
  const open = g.phase === "open";
  return (
    <Card class={`game mode-${g.mode} phase-${g.phase}`} testid="view-game">
      <header class="card-title">
        <Glyph name={g.mode === "raffle" ? "star" : g.mode === "quiz" ? "bolt" : "chat"} />
        <span>{t.gameTitle[g.mode]}</span>
        <span class={`game-state${open ? " live" : ""}`}>{open ? t.gameOpen : t.gameClosed}</span>
      </header>
      {g.mode === "raffle" ? (
        <div class="raffle">
          {g.winner && !open ? (
            <div class="raffle-winner">
              <Avatar src={g.winner.avatar} name={g.winner.name} class="raffle-avatar" />
              <span class="raffle-label">{t.winner}</span>
              <span class="raffle-name">
                {g.winner.name}
                {g.winner.twitch && <i class="scene-twitch">Twitch</i>}
              </span>
            </div>
          ) : (
            <div class="raffle-pool">
              <Num lang={lang} value={g.players} class="raffle-count" />
              <span>{t.playersJoined}</span>
            </div>
          )}
        </div>
      ) : (
        <>
          {g.question && <p class="game-question">{g.question}</p>}
          <ul class="game-options">
            {g.options.map((o, i) => (
              <li key={i} class={`game-option${g.correct === i ? " correct" : ""}${g.correct >= 0 && g.correct !== i ? " wrong" : ""}`}>
                <i class="game-fill" style={{ transform: `scaleX(${o.votes / max})` }} />
                <span class="game-label score">{o.label}</span>
                <span class="game-text">{o.text}</span>
                <span class="game-votes score">{o.votes}</span>
              </li>
            ))}
          </ul>
          {g.leaders.length > 0 && !open && (
            <ol class="game-leaders">
              {g.leaders.slice(0, 3).map((p, i) => (
                <li key={i}>
                  <Avatar src={p.avatar} name={p.name} class="mini-avatar" />
                  <span>
                    {p.name}
                    {p.twitch && <i class="scene-twitch">Twitch</i>}
                  </span>
                  <Num lang={lang} value={p.points} />
                </li>
              ))}
            </ol>
          )}
        </>
      )}
      <footer class="game-hint">
        {open
          ? g.mode === "raffle" || g.joinRequired
            ? g.mode === "raffle"
              ? t.hintJoin
              : `${t.hintJoin} · ${t.hintVote(first, last)}`
            : t.hintVote(first, last)
          : g.mode === "raffle"
            ? ""
            : t.votes(g.votes)}
      </footer>
    </Card>
  );
}

export function BattleView({ s, t, lang }: ViewProps) {
  const now = useNow(250);
  const b = s.battle;
  if (!b || b.sides.length === 0) return null;
  const [a, c] = [b.sides[0]!, b.sides[1]];
  const total = a.score + (c?.score ?? 0);
  const share = total > 0 ? a.score / total : 0.5;
  const left = b.endsAt ? b.endsAt - now : 0;
  const result = b.status === "finished" && c ? (a.score > c.score ? t.victory : a.score < c.score ? t.defeat : t.draw) : "";
  return (
    <Card class={`battle status-${b.status}`} testid="view-battle">
      <div class="battle-row">
        <Side side={a} lang={lang} />
        <div class="battle-mid">
          {result ? <span class="battle-result">{result}</span> : <span class="battle-clock score">{b.endsAt ? countdown(left) : "VS"}</span>}
        </div>
        {c ? <Side side={c} lang={lang} right /> : <div class="battle-side right" />}
      </div>
      <div class="battle-bar">
        <i style={{ transform: `scaleX(${share})` }} />
      </div>
      <div class="battle-gifters">
        <Gifters list={a.top} />
        <Gifters list={c?.top ?? []} right />
      </div>
    </Card>
  );
}

function Side({ side, lang, right = false }: { side: SceneSide; lang: Lang; right?: boolean }) {
  return (
    <div class={`battle-side${right ? " right" : ""}${side.ours ? " ours" : ""}`}>
      <Avatar src={side.avatar} name={side.name} class="battle-avatar" />
      <div class="battle-who">
        <span class="battle-name">{side.name}</span>
        <Num lang={lang} value={side.score} class="battle-score" />
      </div>
    </div>
  );
}

function Gifters({ list, right = false }: { list: { name: string; avatar: string; score: number }[]; right?: boolean }) {
  return (
    <div class={`gifters${right ? " right" : ""}`}>
      {list.slice(0, 3).map((g, i) => (
        <Avatar key={i} src={g.avatar} name={g.name} class={`gifter rank-${i + 1}`} />
      ))}
    </div>
  );
}

export function PkView({ s, t, lang }: ViewProps) {
  const now = useNow(250);
  const pk = s.pk;
  if (!pk) return null;
  const left = pk.endsAt - now;
  if (left <= 0) return null;
  const b = s.battle;
  return (
    <Card class={`pk phase-${pk.phase}`} testid="view-pk">
      <span class="pk-badge">
        <Glyph name="bolt" />
        <b class="score">×{pk.factor}</b>
      </span>
      <span class="pk-text">{pk.phase === "won" ? t.bonusWon : t.bonus(pk.factor)}</span>
      {pk.phase === "offer" && <span class="pk-clock score">{countdown(left)}</span>}
      {b && b.sides.length >= 2 && (
        <span class="pk-score score">
          <Num lang={lang} value={b.sides[0]!.score} /> – <Num lang={lang} value={b.sides[1]!.score} />
        </span>
      )}
    </Card>
  );
}

const MASCOT_PICTURE: Record<string, string> = { cat: "av-cat.png", duck: "av-duck.png", hatch: "av-hatch.png" };

export function MascotView({ s }: ViewProps) {
  const now = useNow(250);
  const m = s.mascot;
  const reacting = m.mood !== "idle" && m.until > now;
  const mood = reacting ? m.mood : "idle";
  const picture = m.character === "cat" && mood === "love" ? "av-cat-love.png" : (MASCOT_PICTURE[m.character] ?? "av-cat.png");
  const beat = 60 / Math.max(40, Math.min(200, m.bpm));
  return (
    <div class={`mascot mood-${mood}`} data-testid="view-mascot" style={{ "--beat": `${beat * 2}s` }}>
      {reacting && m.text && (
        <p class="mascot-bubble" key={`b${m.seq}`}>
          {m.text}
        </p>
      )}
      <div class="mascot-body" key={`m${reacting ? m.seq : 0}`}>
        <img src={picture} alt="" draggable={false} />
      </div>
      {reacting && (mood === "love" || mood === "party") && (
        <div class="mascot-hearts" key={`h${m.seq}`}>
          {[0, 1, 2, 3, 4].map((i) => (
            <i key={i} class={`h${i}`}>
              <Glyph name={mood === "love" ? "heart" : "star"} filled />
            </i>
          ))}
        </div>
      )}
      <div class="mascot-shadow" />
    </div>
  );
}

export function AudienceView({ s, t, lang }: ViewProps) {
  const a = s.audience;
  return (
    <Card class="audience" testid="view-audience">
      <div class="audience-figures">
        <span class="figure">
          <Glyph name="eye" />
          {a.viewers === null ? <span class="score">—</span> : <Num lang={lang} value={a.viewers} />}
          <small>{t.viewers}</small>
        </span>
        <span class="figure">
          <Glyph name="heart" />
          <Num lang={lang} value={a.likes} />
          <small>{t.likesUnit}</small>
        </span>
      </div>
      <People title={t.welcome} list={a.joins} />
      <People title={t.newFollowers} list={a.follows} />
    </Card>
  );
}

function People({ title, list }: { title: string; list: { name: string; avatar: string }[] }) {
  return (
    <div class="people">
      <span class="people-title">{title}</span>
      <ul class="people-list">
        {list.slice(0, 4).map((p) => (
          <li key={p.name} class="person">
            <Avatar src={p.avatar} name={p.name} class="mini-avatar" />
            <span>{p.name}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** One view, or the composed scene. */
export function Scene({ view, state, player }: { view: View; state: SceneState; player?: AlertPlayer }) {
  const lang = state.lang;
  const t = TEXTS[lang].scene;
  const p = { s: state, t, lang };
  const layer = (v: View) => view === v || view === "all";
  return (
    <div class="scene" data-view={view} lang={lang}>
      {layer("top") && <TopView {...p} />}
      {layer("goal") && <GoalView {...p} />}
      {layer("battle") && <BattleView {...p} />}
      {layer("pk") && <PkView {...p} />}
      {layer("game") && <GameView {...p} />}
      {layer("audience") && <AudienceView {...p} />}
      {layer("mascot") && <MascotView {...p} />}
      {layer("alerts") && <AlertStage alert={state.alert} t={t} {...(player ? { player } : {})} />}
    </div>
  );
}
