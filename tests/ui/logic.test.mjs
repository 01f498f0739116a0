// The studio's show logic in node: settings, templates, the alert queue and spam
// control, the game, battles, CSV, the coalescing publisher, and the show as a
// whole driven by made-up frames and a made-up clock.

import { describe, it, before } from "node:test";
import assert from "node:assert/strict";
import { importSources, FakeClock } from "./bundle.mjs";

let L;

before(async () => {
  L = await importSources({
    settings: "src/lib/settings",
    templates: "src/lib/templates",
    queue: "src/lib/queue",
    alerts: "src/lib/alerts",
    game: "src/lib/game",
    battle: "src/lib/battle",
    csv: "src/lib/csv",
    publisher: "src/lib/publisher",
    scene: "src/lib/scene-state",
    events: "src/lib/events",
    deck: "src/lib/deck",
    i18n: "src/lib/i18n",
    frames: "src/lib/frames",
    show: "src/show/show",
  });
});

const user = (id, nickname = `User ${id}`) => ({ userId: String(id), nickname, uniqueId: `u${id}`, profilePictureUrl: "" });
const gift = (id, coins, count = 1, giftId = 5655) => ({ type: "gift", user: user(id), giftId, giftName: "Rose", diamondCount: coins, repeatCount: count, giftImageUrl: "" });

describe("settings", () => {
  it("gives the defaults for nothing and for garbage", () => {
    for (const raw of [null, 42, "x", [], { profiles: "no", volume: "loud", goal: 7 }]) {
      const s = L.settings.readSettings(raw);
      assert.equal(s.lang, "ro");
      assert.equal(s.volume, 80);
      assert.equal(s.profiles.length, 1);
      assert.equal(s.profiles[0].rules.gift.enabled, true);
      assert.equal(s.profiles[0].rules.chat.enabled, false);
      assert.equal(s.goal.target, 1000);
    }
  });

  it("clamps, checks and keeps what a newer studio wrote", () => {
    const s = L.settings.readSettings({
      lang: "ru",
      volume: 150,
      future: { keep: true },
      profiles: Array.from({ length: 10 }, (_, i) => ({ name: `P${i}`, spam: { maxQueue: 99 }, rules: { gift: { minCoins: -5, sound: 300, media: "../x" } } })),
      activeProfile: 42,
      media: [
        { id: "0b7c3c4e-2f4a-4f7e-9d31-1a2b3c4d5e6f.mp4", kind: "video", name: "Clip", size: 10 },
        { id: "0b7c3c4e-2f4a-4f7e-9d31-1a2b3c4d5e6f.mp4", kind: "video", name: "Twice", size: 10 },
        { id: "studio.json", kind: "video", name: "Bad", size: 1 },
      ],
      game: { questions: [{ text: "Q", options: ["a"], correct: 5 }] },
    });
    assert.equal(s.lang, "ru");
    assert.equal(s.volume, 100);
    assert.deepEqual(s.future, { keep: true });
    assert.equal(s.profiles.length, L.settings.MAX_PROFILES);
    assert.equal(s.activeProfile, L.settings.MAX_PROFILES - 1);
    assert.equal(s.profiles[0].spam.maxQueue, 24);
    assert.deepEqual([s.profiles[0].rules.gift.minCoins, s.profiles[0].rules.gift.sound, s.profiles[0].rules.gift.media], [0, 128, ""]);
    assert.deepEqual(s.media.map((m) => m.name), ["Clip"]);
    assert.deepEqual(s.game.questions[0].options, ["a", ""]);
    assert.equal(s.game.questions[0].correct, -1);
  });

  it("reads back exactly what it wrote", () => {
    const s = L.settings.readSettings({ lang: "ru", username: "ana.live", goal: { kind: "likes", target: 5000 } });
    assert.deepEqual(L.settings.readSettings(JSON.parse(JSON.stringify(s))), s);
  });
});

describe("templates", () => {
  const cases = [
    ["{name} a trimis {gift} ×{count}", { name: "Маша", gift: "Trandafir", count: "5" }, "Маша a trimis Trandafir ×5", ["Маша", "Trandafir", "5"]],
    ["{name} a trimis {gift} ×{count}", { name: "Ana", gift: "Leu", count: "1" }, "Ana a trimis Leu", ["Ana", "Leu"]],
    ["Salut {name}, {unknown}!", { name: "Ion" }, "Salut Ion, {unknown}!", ["Ion"]],
    ["{name}: {comment}", { name: "Ion" }, "Ion: {comment}", ["Ion"]],
    ["Fără nimic", {}, "Fără nimic", []],
  ];
  for (const [template, values, text, marks] of cases) {
    it(`fills "${template}"`, () => {
      const s = L.templates.renderTemplate(template, values);
      assert.equal(L.templates.segmentsText(s), text);
      assert.deepEqual(s.filter((x) => x.mark).map((x) => x.text), marks);
    });
  }

  it("bounds a long comment without losing the name", () => {
    const s = L.templates.renderTemplate("{name}: {comment}", { name: "Ana", comment: "x".repeat(1000) });
    const text = L.templates.segmentsText(s);
    assert.ok(text.startsWith("Ana: x"));
    assert.ok(Array.from(text).length <= 220);
    assert.ok(text.endsWith("…"));
  });
});

describe("alert queue", () => {
  const item = (uid, at, over = {}) => ({ uid, duration: 1000, weight: 10, urgent: false, test: false, createdAt: at, lastAt: at, expiresAt: at + 60000, ...over });
  const uids = (q) => q.waiting.map((w) => w.uid);

  it("plays one at a time, best first, with a gap between", () => {
    const q = new L.queue.AlertQueue(10);
    q.push(item("a", 0), 0);
    q.push(item("b", 0), 0);
    assert.equal(q.tick(0), true);
    assert.equal(q.current.alert.uid, "a");
    // While b waits, a steps aside after the busy time, not its own.
    q.current.endsAt = 10000;
    q.current.alert.duration = 10000;
    assert.equal(q.nextDeadline(), 5000);
    q.tick(5000);
    assert.equal(q.current, null);
    assert.equal(q.nextDeadline(), 5000 + L.queue.GAP_MS);
    q.tick(5000 + L.queue.GAP_MS);
    assert.equal(q.current.alert.uid, "b");
    assert.equal(q.left(5200 + L.queue.GAP_MS), 800, "nothing waits: its full time");
    assert.equal(q.stats.lastLag, 5000 + L.queue.GAP_MS);
  });

  it("orders by value and, when full, drops the cheapest and of equals the oldest", () => {
    const q = new L.queue.AlertQueue(3);
    q.push(item("cheap", 0, { weight: 1 }), 0);
    q.push(item("mid", 1, { weight: 50 }), 1);
    q.push(item("big", 2, { weight: 500, urgent: true }), 2);
    assert.deepEqual(uids(q), ["big", "mid", "cheap"]);
    assert.equal(q.push(item("rich", 3, { weight: 100 }), 3).uid, "cheap");
    const refused = item("poor", 4, { weight: 0 });
    assert.equal(q.push(refused, 4), refused);
    assert.equal(q.push(item("mid2", 5, { weight: 50 }), 5).uid, "mid", "the older of two equals goes, not the newest");
    assert.deepEqual(uids(q), ["big", "rich", "mid2"]);
    assert.equal(q.stats.full, 3);
  });

  it("drops what waited past its age and never starts it", () => {
    const q = new L.queue.AlertQueue(10);
    q.push(item("long", 0, { duration: 20000, test: false, expiresAt: Infinity }), 0);
    q.tick(0);
    q.push(item("stale", 100, { expiresAt: 2000 }), 100);
    q.push(item("fresh", 100, { weight: 1, expiresAt: 20000 }), 100);
    assert.equal(q.nextDeadline(), 2000);
    q.tick(2000);
    assert.deepEqual(uids(q), ["fresh"]);
    assert.equal(q.stats.expired, 1);
    q.tick(10000);
    q.tick(10000 + L.queue.GAP_MS);
    assert.equal(q.current.alert.uid, "fresh");
    assert.equal(q.dropped, 1);
  });

  it("plays a test at once, ahead of everything, even paused, and never drops it", () => {
    const q = new L.queue.AlertQueue(1);
    q.paused = true;
    q.push(item("waits", 0), 0);
    q.push(item("test", 10, { test: true, expiresAt: Infinity }), 10);
    assert.deepEqual(uids(q), ["test"], "a full queue drops the plain one, not the test");
    q.tick(10);
    assert.equal(q.current.alert.uid, "test");
    q.paused = false;
    q.push(item("plain", 20), 20);
    q.tick(1010);
    q.tick(1010 + L.queue.GAP_MS);
    assert.equal(q.current.alert.uid, "plain");
    q.push(item("test2", 1500, { test: true, expiresAt: Infinity }), 1500);
    q.tick(1500);
    assert.equal(q.current, null, "what was on screen made way");
    q.tick(1500 + L.queue.GAP_MS);
    assert.equal(q.current.alert.uid, "test2");
  });

  it("folds into the alert on screen or waiting and keeps the count in view", () => {
    const q = new L.queue.AlertQueue(10);
    q.push(item("a", 0, { mergeKey: "k", duration: 4000 }), 0);
    q.tick(0);
    let folds = 0;
    assert.equal(q.merge("k", 0, 3900, () => folds++).uid, "a");
    assert.equal(q.current.endsAt, 3900 + L.queue.FOLD_HOLD_MS);
    q.push(item("b", 3950), 3950);
    assert.equal(q.endOf(q.current), 4000, "held until the count was seen, within its own time");
    assert.equal(q.merge("k", 0, 9000, () => folds++), null, "over: a new alert");
    assert.equal(q.merge("other", 0, 3960, () => folds++), null);
    q.push(item("c", 3960, { mergeKey: "c" }), 3960);
    assert.equal(q.merge("c", 3000, 3970, () => folds++).uid, "c");
    assert.equal(q.merge("c", 3980, 3990, () => folds++), null, "its last event is older than the window");
    assert.deepEqual([folds, q.stats.folded], [2, 2]);
  });

  it("pauses, skips, stops and calls off", () => {
    const q = new L.queue.AlertQueue(10);
    q.paused = true;
    q.push(item("a", 0), 0);
    assert.equal(q.tick(0), false);
    assert.equal(q.nextDeadline(), 60000, "only the age limit");
    q.paused = false;
    q.tick(0);
    q.push(item("b", 0, { kind: "x" }), 0);
    assert.equal(q.skip(100), true);
    assert.equal(q.current, null);
    q.tick(100 + L.queue.GAP_MS);
    assert.equal(q.current.alert.uid, "b");
    assert.equal(q.cancel((a) => a.kind === "x", 200), 1);
    assert.equal(q.current, null);
    q.push(item("c", 0), 0);
    q.push(item("d", 0), 0);
    q.stop(300);
    assert.equal(q.current, null);
    assert.equal(q.waiting.length, 0);
    assert.deepEqual([q.stats.cancelled, q.stats.stopped], [1, 2]);
  });

  it("keeps a busy room within its promise", () => {
    // Two minutes of a room far busier than alerts can show: every start is fresh, the queue stays bounded.
    const d = new L.alerts.AlertDesk({ uid: (() => { let n = 0; return () => `u${++n}`; })(), defaultTemplate: () => "", media: () => null, format: String }, 12);
    const p = L.settings.defaultProfile();
    for (const k of ["join", "chat"]) p.rules[k].enabled = true;
    p.spam.userCooldown = 0;
    const lags = [];
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let now = 0; now < 120000; now += 100) {
      const who = Math.floor(rand() * 40);
      const kinds = ["gift", "gift", "follow", "share", "like", "join", "chat", "subscribe"];
      const type = kinds[Math.floor(rand() * kinds.length)];
      d.offer({ type, user: user(who), giftId: 5655 + (who % 3), giftName: "Rose", diamondCount: 1 + (who % 5) * 50, repeatCount: 3, likeCount: 200, comment: "hi", subMonth: 1 }, p, now);
      const before = d.queue.current;
      d.queue.tick(now);
      if (d.queue.current && d.queue.current !== before) lags.push(now - d.queue.current.alert.createdAt);
      assert.ok(d.queue.waiting.length <= 12);
    }
    assert.ok(lags.length > 20, `${lags.length} shown`);
    assert.ok(Math.max(...lags) <= L.alerts.HARD_AGE, `max ${Math.max(...lags)} ms`);
    assert.ok(d.queue.stats.folded > 0 && d.queue.dropped > 0);
  });
});

describe("alert rules and spam control", () => {
  const desk = () =>
    new L.alerts.AlertDesk(
      { uid: (() => { let n = 0; return () => `uid-${++n}`; })(), defaultTemplate: (k) => L.i18n.TEXTS.ro.templates[k], media: () => null, format: (n) => String(n) },
      12,
    );
  const profile = (change = () => {}) => {
    const p = L.settings.defaultProfile();
    change(p);
    return p;
  };

  it("follows each rule: on or off, and the least coins for a gift", () => {
    const d = desk();
    const p = profile((x) => {
      x.rules.gift.minCoins = 10;
      x.rules.share.enabled = false;
    });
    assert.equal(d.offer(gift(1, 1, 5), p, 0), "below");
    assert.equal(d.offer(gift(1, 2, 5), p, 0), "queued");
    assert.equal(d.offer({ type: "share", user: user(2) }, p, 0), "off");
    assert.equal(d.offer({ type: "viewers", viewerCount: 3 }, p, 0), "none");
    assert.equal(d.queue.waiting.length, 1);
    assert.equal(d.queue.waiting[0].gift.coins, 10);
  });

  it("joins a gift streak into the alert already waiting or playing", () => {
    const d = desk();
    const p = profile();
    assert.equal(d.offer(gift(1, 1, 3), p, 0), "queued");
    assert.equal(d.offer(gift(1, 1, 2), p, 1000), "merged");
    d.queue.tick(1000);
    assert.equal(d.offer(gift(1, 1, 4), p, 2000), "merged");
    assert.equal(d.queue.current.alert.gift.count, 9);
    assert.equal(d.words(d.queue.current.alert).values.count, "9");
    assert.equal(d.offer(gift(2, 1, 1), p, 2000), "queued", "another viewer is another alert");
    assert.equal(d.offer(gift(1, 1, 1), p, 9000), "queued", "outside the window it is a new alert");
  });

  it("turns a like flood into one alert per pile, with a pause between", () => {
    const d = desk();
    const p = profile((x) => {
      x.spam.likeEvery = 100;
      x.spam.likeCooldown = 20;
    });
    const like = (id, n) => ({ type: "like", user: user(id), likeCount: n });
    assert.equal(d.offer(like(1, 60), p, 0), "spam");
    assert.equal(d.offer(like(1, 50), p, 1000), "queued");
    assert.equal(d.words(d.queue.waiting[0]).values.likes, "110");
    assert.equal(d.offer(like(1, 40), p, 2000), "merged", "the same viewer's likes count up in the waiting alert");
    assert.equal(d.words(d.queue.waiting[0]).values.likes, "150");
    assert.equal(d.offer(like(2, 500), p, 5000), "spam", "within the pause");
    assert.equal(d.offer(like(2, 1), p, 22000), "queued", "the pile was kept");
  });

  it("lets one viewer raise the same alert once per cooldown", () => {
    const d = desk();
    const p = profile((x) => (x.spam.userCooldown = 60));
    const follow = (id) => ({ type: "follow", user: user(id) });
    assert.equal(d.offer(follow(1), p, 0), "queued");
    assert.equal(d.offer(follow(1), p, 30000), "spam");
    assert.equal(d.offer(follow(2), p, 30000), "queued");
    assert.equal(d.offer(follow(1), p, 61000), "queued");
  });

  it("sends big gifts to the front", () => {
    const d = desk();
    const p = profile((x) => (x.spam.bigCoins = 500));
    d.offer({ type: "follow", user: user(1) }, p, 0);
    d.offer(gift(2, 1000), p, 0);
    assert.deepEqual(d.queue.waiting.map((a) => a.kind), ["gift", "follow"]);
  });
});

describe("game", () => {
  const commands = [
    ["1", "digits", { kind: "vote", option: 0 }],
    [" 6 ", "digits", { kind: "vote", option: 5 }],
    ["7", "digits", null],
    ["a", "digits", null],
    ["A", "letters", { kind: "vote", option: 0 }],
    ["f", "letters", { kind: "vote", option: 5 }],
    ["1", "letters", null],
    ["!JOIN", "digits", { kind: "join" }],
    ["!joc", "letters", { kind: "join" }],
    ["!игра", "digits", { kind: "join" }],
    ["!ies", "digits", { kind: "leave" }],
    ["!выйти", "digits", { kind: "leave" }],
    ["12", "digits", null],
    ["salut", "digits", null],
  ];
  for (const [text, style, expected] of commands) {
    it(`reads "${text}" with ${style}`, () => assert.deepEqual(L.game.parseCommand(text, style), expected));
  }

  const settings = (over = {}) => ({ mode: "poll", style: "digits", joinRequired: false, points: 10, twitch: "", questions: [
    { text: "Q1", options: ["a", "b", "c"], correct: 1 },
    { text: "Q2", options: ["x", "y"], correct: 0 },
  ], ...over });
  const v = (n) => ({ key: `tiktok:${n}`, name: `P${n}`, avatar: "" });

  it("counts one vote per viewer, the last one, for options that exist", () => {
    const g = new L.game.Game(settings());
    assert.equal(g.chat(v(1), "1"), false, "no round open yet");
    g.start(0);
    assert.equal(g.chat(v(1), "1"), true);
    assert.equal(g.chat(v(1), "2"), true);
    assert.equal(g.chat(v(2), "2"), true);
    assert.equal(g.chat(v(3), "4"), false);
    assert.deepEqual(g.tally(), [0, 2, 0]);
    g.finish();
    assert.equal(g.chat(v(4), "1"), false, "closed");
  });

  it("lets only joined players vote when asked to", () => {
    const g = new L.game.Game(settings({ joinRequired: true }));
    g.start(0);
    assert.equal(g.chat(v(1), "1"), false);
    assert.equal(g.chat(v(1), "!join"), true);
    assert.equal(g.chat(v(1), "!join"), false);
    assert.equal(g.chat(v(1), "1"), true);
    assert.equal(g.chat(v(1), "!leave"), true);
    assert.deepEqual(g.tally(), [0, 0, 0]);
  });

  it("scores a quiz over its rounds and knows when it is over", () => {
    const g = new L.game.Game(settings({ mode: "quiz" }));
    assert.equal(g.hasNext(), true);
    g.start(0);
    g.chat(v(1), "2");
    g.chat(v(2), "1");
    assert.equal(g.next(), true, "next closes the round and opens the next");
    assert.equal(g.index, 1);
    g.chat(v(1), "1");
    g.chat(v(2), "1");
    assert.equal(g.hasNext(), false);
    assert.equal(g.finish(), true);
    assert.equal(g.finish(), false);
    assert.deepEqual(g.leaders(5).map((p) => [p.name, p.points]), [["P1", 20], ["P2", 10]]);
    g.stop();
    assert.equal(g.panic, true);
    assert.equal(g.active, false);
    g.start(0);
    assert.equal(g.panic, false);
  });

  it("draws a raffle winner among those who joined", () => {
    const g = new L.game.Game(settings({ mode: "raffle" }), () => 0.99);
    g.start();
    for (const n of [1, 2, 3]) g.chat(v(n), "!join");
    g.chat(v(2), "!leave");
    g.chat(v(4), "1");
    g.finish();
    assert.equal(g.winner.name, "P3");
    assert.equal(g.next(), true, "a new draw");
    assert.equal(g.joinedCount(), 0);
  });
});

describe("battles", () => {
  const battle = {
    type: "battle", battleId: "77", status: "started", action: "open", startedAt: 1_700_000_000, durationSeconds: 300, endAt: 0,
    hosts: [
      { user: { userId: "9", uniqueId: "rival", nickname: "Rival", profilePictureUrl: "" }, score: 10 },
      { user: { userId: "1", uniqueId: "me", nickname: "Me", profilePictureUrl: "" }, score: 5 },
    ],
    teams: [], groups: [],
  };

  it("puts our side first and follows the scores to the end", () => {
    let b = L.battle.nextBattle(null, battle, "1", 0);
    assert.deepEqual(b.sides.map((s) => [s.name, s.score, s.ours]), [["Me", 5, true], ["Rival", 10, false]]);
    assert.equal(b.endsAt, (1_700_000_000 + 300) * 1000);
    b = L.battle.nextBattle(b, { type: "battleScore", battleId: "77", reason: "scoreUpdate", teams: [
      { hostUserId: "1", score: 40, topGifters: [{ user: { userId: "3", nickname: "Fan", profilePictureUrl: "" }, score: 30 }] },
      { hostUserId: "9", score: 20, topGifters: [] },
    ] }, "1", 10);
    assert.deepEqual(b.sides.map((s) => s.score), [40, 20]);
    assert.equal(b.sides[0].top[0].name, "Fan");
    assert.equal(L.battle.lead(b), 20);
    b = L.battle.nextBattle(b, { type: "battleScore", battleId: "77", reason: "battleEnd", teams: [] }, "1", 20);
    assert.equal(b.status, "finished");
    assert.ok(L.battle.battleOnScreen(b, 20 + L.battle.AFTERGLOW_MS - 1));
    assert.equal(L.battle.battleOnScreen(b, 21 + L.battle.AFTERGLOW_MS), null);
  });

  it("reads the PK bonus, unless the streamer runs it by hand", () => {
    const now = 1_700_000_100_000;
    const offer = { type: "battleScore", battleId: "77", reason: "bonus", pkTask: { phase: "offer", factor: 3, duration: 30, at: now / 1000 } };
    const b = L.battle.nextBonus(null, offer, false, now);
    assert.deepEqual([b.factor, b.phase, b.endsAt], [3, "offer", now + 30000]);
    assert.equal(L.battle.nextBonus(null, offer, true, now), null);
    const won = L.battle.nextBonus(b, { ...offer, pkTask: { phase: "won", at: null } }, false, now);
    assert.equal(won.phase, "won");
    assert.equal(L.battle.nextBonus(won, { ...offer, pkTask: { phase: "clear" } }, false, now), null);
    const late = L.battle.nextBonus(null, { ...offer, pkTask: { phase: "offer", factor: 2, duration: 20, at: 1 } }, false, now);
    assert.equal(late.endsAt, now + 20000, "a timestamp from long ago counts from now");
  });

  it("tells seconds from milliseconds", () => {
    assert.equal(L.battle.toMs(1_700_000_000), 1_700_000_000_000);
    assert.equal(L.battle.toMs(1_700_000_000_123), 1_700_000_000_123);
    assert.equal(L.battle.toMs(0), null);
  });
});

describe("CSV", () => {
  it("opens right in spreadsheet programs", () => {
    const csv = L.csv.toCsv([["Nume", "Monede"], ["Ștefan Țăranu", 12], ["Маша; \"ёж\"", 3], ["=HYPERLINK(\"x\")", 0], ["-Ana-", 1]]);
    assert.ok(csv.startsWith("\uFEFF"));
    const lines = csv.slice(1).split("\r\n");
    assert.deepEqual(lines, ["Nume;Monede", "Ștefan Țăranu;12", "\"Маша; \"\"ёж\"\"\";3", "\"'=HYPERLINK(\"\"x\"\")\";0", "'-Ana-;1", ""]);
    assert.equal(new TextDecoder("utf-8", { ignoreBOM: true }).decode(new TextEncoder().encode(csv)), csv);
  });
});

describe("coalescing publisher", () => {
  it("sends a flood of changes at a bounded rate, never two at once, ending with the last state", async () => {
    const clock = new FakeClock(0);
    let state = 0;
    let inFlight = 0;
    let maxInFlight = 0;
    const sent = [];
    const p = new L.publisher.CoalescingPublisher(
      () => ({ state }),
      async (value) => {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        sent.push({ at: clock.now(), value });
        await new Promise((r) => setImmediate(r));
        inFlight--;
      },
      clock,
    );
    // Five thousand events a minute, for a minute.
    for (let i = 0; i < 5000; i++) {
      state = i;
      p.changed();
      await clock.advance(12);
    }
    await clock.advance(1000);
    assert.equal(maxInFlight, 1);
    assert.ok(sent.length <= 60000 / L.publisher.PUBLISH_INTERVAL_MS + 2, `${sent.length} sends`);
    for (let i = 0; i + 15 < sent.length; i++) {
      assert.ok(sent[i + 15].at - sent[i].at >= 2800, "at most 15 frames in any 3 s, well inside a 20-frame queue");
    }
    assert.deepEqual(sent.at(-1).value, { state: 4999 });
    const before = sent.length;
    p.changed();
    await clock.advance(1000);
    assert.equal(sent.length, before, "an unchanged state is not sent again");
  });

  it("tries again after a failed send", async () => {
    const clock = new FakeClock(0);
    let fail = true;
    const sent = [];
    const p = new L.publisher.CoalescingPublisher(() => ({ x: 1 }), async (v) => {
      sent.push(v);
      if (fail) throw new Error("away");
    }, clock);
    p.changed();
    await clock.advance(10);
    fail = false;
    await clock.advance(3000);
    assert.equal(sent.length, 2);
  });
});

describe("scene state", () => {
  it("reads back what the studio publishes, and refuses what is not a scene", () => {
    const s = L.scene.emptyScene("ru");
    s.alert = { uid: "0b7c3c4e-2f4a-4f7e-9d31-1a2b3c4d5e6f", kind: "gift", segments: [{ text: "Ana", mark: true }], name: "Ana", avatar: "av-face1.png",
      gift: { id: 5655, name: "Rose", count: 2 }, media: null, sound: 3, speech: "", startedAt: 5, duration: 6000, eventAt: 4, volume: 0.5, test: false };
    assert.deepEqual(L.scene.readScene(JSON.parse(JSON.stringify(s))), s);
    for (const bad of [null, "text", { v: 2 }, { text: "hello" }]) assert.equal(L.scene.readScene(bad), null);
    const hostile = L.scene.readScene({ v: 1, alert: { uid: "x", avatar: "javascript:alert(1)", media: { id: "../../studio.json" }, speech: "../x" } });
    assert.deepEqual([hostile.alert.avatar, hostile.alert.media, hostile.alert.speech], ["", null, ""]);
  });
});

// ---- the show as a whole ----------------------------------------------------------

function makeShow(config = null, answers = {}) {
  const clock = new FakeClock();
  const calls = [];
  const command = async (name, arg) => {
    calls.push({ name, arg });
    if (name in answers) {
      const a = answers[name];
      return typeof a === "function" ? a(arg) : a;
    }
    switch (name) {
      case "init":
        return { ok: true, value: { base: "http://127.0.0.1:1/t/", config } };
      case "connect":
        return { ok: true, value: (answers.session = (answers.session ?? 0) + 1) };
      case "publish":
        return { ok: true, value: 1 };
      default:
        return { ok: true, value: null };
    }
  };
  let n = 0;
  const show = new L.show.Show({ command, timers: clock, uid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`, random: () => 0 });
  return { show, clock, calls };
}

describe("show", () => {
  it("answers every remote action at once with the real show state", async () => {
    const { show, calls } = makeShow({ profiles: [{}, {}, {}], volume: 50 });
    await show.start();
    const ack = (deck, extra = {}) => show.handleFrame({ deck, id: `id-${deck}`, ...extra }).result;
    const acks = () => calls.filter((c) => c.name === "deckAck").map((c) => c.arg);

    const status = ack("status");
    assert.deepEqual(
      Object.keys(status).sort(),
      ["activeProfile", "alert", "battle", "bonus", "duration", "left", "manual", "muted", "next", "panic", "paused", "profiles", "question", "queue", "round", "test", "volume"],
    );
    assert.deepEqual([status.volume, status.queue, status.alert, status.profiles, status.activeProfile], [50, 0, "idle", 3, 1]);
    assert.deepEqual(acks()[0], { id: "id-status", result: status }, "deckAck went out before anything else happened");

    const table = [
      ["up", {}, true, (s) => s.volume === 60],
      ["down", {}, true, (s) => s.volume === 50],
      ["volume", { level: 100 }, true, (s) => s.volume === 100],
      ["up", {}, true, (s) => s.volume === 100],
      ["mute", {}, true, (s) => s.volume === 0 && s.muted],
      ["mute", {}, true, (s) => s.volume === 100 && !s.muted],
      ["pause", {}, true, (s) => s.paused && s.test],
      ["resume", {}, true, (s) => !s.paused],
      ["profile", { level: 3 }, true, (s) => s.activeProfile === 3],
      ["profile", { level: 4 }, false, (s) => s.activeProfile === 3],
      ["nextProfile", {}, true, (s) => s.activeProfile === 1],
      ["bonus3", {}, true, (s) => s.bonus],
      ["endBonus", {}, true, (s) => !s.bonus],
      ["next", {}, false, (s) => !s.round],
      ["finish", {}, false, () => true],
      ["hideQuestion", {}, false, () => true],
      ["panic", {}, true, (s) => s.panic],
      ["dance", {}, false, () => true],
    ];
    for (const [action, extra, result, check] of table) {
      assert.equal(ack(action, extra), result, action);
      assert.ok(check(ack("status")), `status after ${action}`);
    }
    assert.equal(acks().length, 1 + table.length * 2);

    assert.equal(ack("test"), true);
    const playing = ack("status");
    assert.equal(playing.alert, "gift");
    assert.ok(playing.duration > 0 && playing.left === playing.duration);
  });

  it("counts only the current session's events", async () => {
    const { show } = makeShow();
    await show.start();
    await show.connect("  @ana.live ");
    assert.equal(show.live.session, 1);
    assert.equal(show.settings.username, "ana.live");
    show.handleFrame({ event: { mode: "live", name: "ana.live", roomId: "7", owner: "1", viewers: 10, confirmedTotals: { gifts: 2, coins: 20 } }, session: 1 });
    show.handleFrame({ event: gift(5, 10, 2), session: 1 });
    show.handleFrame({ event: gift(6, 99), session: 0 });
    assert.deepEqual([show.totals.gifts, show.totals.coins, show.stats.coins], [4, 40, 20]);
    assert.equal(show.live.mode, "live");
    assert.equal(show.book.topGifters(5)[0].coins, 20);

    show.handleFrame({ event: { mode: "connecting", info: "Se reface conexiunea…" }, session: 2 });
    assert.equal(show.live.session, 2);
    assert.deepEqual([show.stats.coins, show.book.size, show.feed.length], [0, 0, 1], "a newer session starts from zero");

    await show.disconnect();
    show.handleFrame({ event: gift(7, 5), session: 2 });
    assert.equal(show.stats.coins, 0, "after disconnect its late events are dropped");
  });

  it("reaches the goal once, or moves it on", async () => {
    const { show } = makeShow({ goal: { kind: "coins", target: 100, step: 0 } });
    await show.start();
    show.handleFrame({ event: gift(1, 60), session: 0 });
    show.handleFrame({ event: gift(1, 60, 1, 7), session: 0 });
    show.handleFrame({ event: gift(2, 60, 1, 8), session: 0 });
    const goals = () => [show.desk.queue.current?.alert, ...show.desk.queue.waiting].filter((a) => a?.kind === "goal").length;
    assert.equal(goals(), 1);
    show.update((s) => (s.goal.step = 100));
    show.resetGoal();
    show.handleFrame({ event: gift(3, 150, 1, 9), session: 0 });
    assert.equal(show.settings.goal.target, 200);
    assert.equal(goals(), 1, "the next goal, reached while the last one's alert shows, is folded into it");
    assert.equal(show.desk.queue.stats.folded, 1);
  });

  it("keeps the published state small and the overlays' sound in one place", async () => {
    const { show } = makeShow();
    await show.start();
    for (let i = 0; i < 3000; i++) {
      show.handleFrame({ event: { ...gift(i, 1 + (i % 7)), msgId: String(i) }, session: 0 });
      show.handleFrame({ event: { type: "join", user: user(10000 + i, `Viewer with a long name ${i}`) }, session: 0 });
    }
    const scene = show.scene();
    assert.ok(JSON.stringify(scene).length < 8000, `${JSON.stringify(scene).length} bytes`);
    assert.equal(scene.top.items.length, 5);
    assert.equal(scene.audience.joins.length, 6);
    assert.equal(scene.audioView, "all");
    show.handleFrame({ source: { id: "0b7c3c4e-2f4a-4f7e-9d31-1a2b3c4d5e6f", view: "alerts", fps: 60, w: 1920, h: 1080, drops: 0, playing: false, audio: false, bpm: 0 } });
    assert.equal(show.scene().audioView, "alerts");
  });

  it("saves once after a burst of changes", async () => {
    const { show, clock, calls } = makeShow();
    await show.start();
    for (let v = 0; v <= 100; v += 10) show.setVolume(v);
    await clock.advance(100);
    assert.equal(calls.filter((c) => c.name === "save").length, 0);
    await clock.advance(1000);
    const saves = calls.filter((c) => c.name === "save");
    assert.equal(saves.length, 1);
    assert.equal(saves[0].arg.volume, 100);
  });

  it("runs the queue on its own clock", async () => {
    const { show, clock } = makeShow();
    await show.start();
    show.test("follow");
    show.test("share");
    assert.equal(show.desk.queue.current.alert.kind, "follow");
    await clock.advance(4000 + L.queue.GAP_MS + 10);
    assert.equal(show.desk.queue.current.alert.kind, "share");
    await clock.advance(5000);
    assert.equal(show.desk.queue.current, null);
  });
});

describe("the show's promises", () => {
  const battle = (status, action = 0) => ({ type: "battle", battleId: "77", status, action, startedAt: 0, durationSeconds: 300, endAt: 0,
    hosts: [{ user: { userId: "1", uniqueId: "me", nickname: "Me", profilePictureUrl: "" }, score: 20 }, { user: { userId: "9", uniqueId: "r", nickname: "Rival", profilePictureUrl: "" }, score: 5 }],
    teams: [], groups: [] });
  const kinds = (show) => [show.desk.queue.current?.alert, ...show.desk.queue.waiting].filter(Boolean).map((a) => a.kind);

  it("never plays a battle's start after it ended, and ends its bonus with it", async () => {
    const { show, clock } = makeShow();
    await show.start();
    show.handleFrame({ event: { mode: "live", name: "me", roomId: "7", owner: "1", viewers: 1 }, session: 0 });
    show.handleFrame({ event: gift(3, 200), session: 0 });
    show.handleFrame({ event: battle("started"), session: 0 });
    show.handleFrame({ event: { type: "battleScore", battleId: "77", reason: "bonus", pkTask: { phase: "offer", factor: 2, duration: 30, at: null } }, session: 0 });
    assert.deepEqual(kinds(show), ["gift", "battleStart"]);
    assert.equal(show.status().bonus, true);
    await clock.advance(1000);
    show.handleFrame({ event: battle("finished"), session: 0 });
    assert.deepEqual(kinds(show), ["gift", "win"], "the start that had not played is gone; the win says it ended");
    assert.equal(show.status().bonus, false);
    assert.equal(show.scene().pk, null);
    show.handleFrame({ event: { type: "battleScore", battleId: "77", reason: "bonus", pkTask: { phase: "offer", factor: 3, duration: 30, at: null } }, session: 0 });
    assert.equal(show.status().bonus, false, "a late offer of a finished battle starts nothing");
    show.handleFrame({ event: { type: "battleScore", battleId: "77", reason: "bonus", pkTask: { phase: "won", at: null } }, session: 0 });
    assert.equal(show.scene().pk.phase, "won", "a won bonus shows its moment");
    // The next battle's start calls off the last one's result if it has not played yet.
    show.handleFrame({ event: { ...battle("started"), battleId: "78" }, session: 0 });
    assert.deepEqual(kinds(show), ["gift", "battleStart"]);
  });

  it("clears the previous room's alerts on a session switch", async () => {
    const { show, clock } = makeShow();
    await show.start();
    await show.connect("ana.live");
    for (let i = 0; i < 5; i++) show.handleFrame({ event: gift(i, 10 + i), session: 1 });
    show.handleFrame({ event: battle("started"), session: 1 });
    assert.ok(kinds(show).length > 3);
    await show.connect("bogdan.live");
    assert.deepEqual(kinds(show), [], "nothing of the old room waits or plays");
    assert.equal(show.battle, null);
    show.handleFrame({ event: gift(9, 50), session: 1 });
    assert.deepEqual(kinds(show), [], "a late event of the old session is ignored");
    show.handleFrame({ event: gift(9, 50), session: 2 });
    assert.deepEqual(kinds(show), ["gift"]);
    await show.disconnect();
    assert.deepEqual(kinds(show), []);
    await clock.advance(20000);
    assert.equal(show.scene().alert, null);
  });

  it("words waiting alerts in the language of the moment", async () => {
    const { show } = makeShow();
    await show.start();
    show.handleFrame({ event: gift(1, 5), session: 0 });
    show.handleFrame({ event: { type: "follow", user: user(2, "Елена") }, session: 0 });
    show.update((s) => (s.lang = "ru"));
    assert.equal(show.alertText(show.desk.queue.waiting[0]), "Елена теперь с нами!");
    const scene = show.scene();
    assert.equal(scene.lang, "ru");
    assert.equal(scene.alert.segments.map((x) => x.text).join(""), "User 1 дарит Rose");
    show.test("share");
    assert.equal(show.alertText(show.desk.queue.waiting[0]), "Аня Тест поделился(лась) эфиром");
    show.update((s) => (s.lang = "ro"));
    assert.equal(show.alertText(show.desk.queue.waiting[0]), "Ana Test a distribuit live-ul");
  });

  it("moves the goal on with the default step, past what the room already gave", async () => {
    const { show } = makeShow();
    await show.start();
    assert.equal(show.settings.goal.step, 1000);
    show.handleFrame({ event: gift(1, 1200), session: 0 });
    assert.equal(show.settings.goal.target, 2000);
    show.handleFrame({ event: gift(2, 3500, 1, 7), session: 0 });
    assert.equal(show.settings.goal.target, 5000, "4.700 coins: the next target is ahead of them");
    assert.deepEqual(kinds(show).filter((k) => k === "goal"), ["goal"], "one goal alert, moved on");
    const goalAlert = [show.desk.queue.current.alert, ...show.desk.queue.waiting].find((a) => a.kind === "goal");
    assert.equal(show.alertText(goalAlert), `Obiectiv atins: ${show.goalTitle()}!`);
    assert.ok(show.scene().goal.value < show.scene().goal.target);
  });

  it("stops everything at once and tests at once", async () => {
    const { show, clock } = makeShow();
    await show.start();
    for (let i = 0; i < 8; i++) show.handleFrame({ event: gift(i, 10 + i, 1, 100 + i), session: 0 });
    assert.ok(show.desk.queue.waiting.length > 0);
    show.stopAlerts();
    assert.deepEqual(kinds(show), []);
    assert.equal(show.desk.queue.dropped, 7);
    show.handleFrame({ event: gift(20, 30), session: 0 });
    show.pause();
    show.test("follow");
    await clock.advance(L.queue.GAP_MS);
    assert.equal(show.desk.queue.current.alert.test, true, "a test goes ahead of the room's alert, paused or not");
    assert.equal(show.status().test, true);
  });
});

describe("show and the program racing", () => {
  it("keeps a session's first frames when they come in before the reply to connect", async () => {
    let reply;
    const { show } = makeShow(null, { connect: () => new Promise((r) => (reply = r)) });
    await show.start();
    const connecting = show.connect("ana.live");
    await new Promise((r) => setImmediate(r));
    show.handleFrame({ event: { mode: "live", name: "ana.live", roomId: "1", viewers: 5, confirmedTotals: { gifts: 0, coins: 0 } }, session: 7 });
    show.handleFrame({ event: gift(1, 10), session: 7 });
    reply({ ok: true, value: 7 });
    await connecting;
    assert.equal(show.live.session, 7);
    assert.equal(show.live.mode, "live");
    assert.equal(show.stats.coins, 10);
    assert.equal(show.book.size, 1);
  });
});
