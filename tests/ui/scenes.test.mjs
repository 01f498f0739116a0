// Screenshots of a show in full swing, for people to look at: the studio's
// sections and every overlay view at 1920×1080, in Romanian and in Russian.
// The assertions check that each picture shows what it should.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { StandIn, VIEWS } from "./standin.mjs";
import { ACTION_MS, browser, gifts, newStream, settled, shareBrowser, shot, uiDir, waitFor, watch } from "./browser.mjs";
import { GIFTS, liveEvents, richScene, wav } from "./fixtures.mjs";

shareBrowser();

// A camera picture stand-in: bright sky, a warm wall, a dark corner.
const VIDEO = "radial-gradient(ellipse at 28% 38%, rgba(255,236,200,.9), rgba(255,236,200,0) 42%), radial-gradient(ellipse at 78% 78%, rgba(12,18,40,.95), rgba(12,18,40,0) 55%), linear-gradient(120deg, #8fb8e8 0%, #e8c39e 45%, #c26a4a 70%, #2a2440 100%)";

const SECTIONS = ["live", "alerts", "overlays", "game", "media", "audience", "remote", "links", "settings"];

const QUESTIONS = [
  { text: "Care e capitala Moldovei?", options: ["Chișinău", "Bălți", "Тирасполь", "Iași"], correct: 0 },
  { text: "Ce cântăm diseară?", options: ["Manele", "Rock", "Pop"], correct: -1 },
];

const battleEvent = (now, scores) => ({
  type: "battle", battleId: "901", status: "started", action: "open", startedAt: Math.floor(now / 1000), durationSeconds: 300, endAt: 0,
  hosts: [
    { user: { userId: "1", uniqueId: "ana.live", nickname: "ana.live", profilePictureUrl: "" }, score: scores[0] },
    { user: { userId: "2", uniqueId: "rival.star", nickname: "rival.star", profilePictureUrl: "" }, score: scores[1] },
  ],
  teams: [
    { hostUserId: "1", score: scores[0], topGifters: [{ user: { userId: "12", nickname: "Маша", profilePictureUrl: "" }, score: 900 }, { user: { userId: "11", nickname: "Ștefan", profilePictureUrl: "" }, score: 400 }] },
    { hostUserId: "2", score: scores[1], topGifters: [{ user: { userId: "31", nickname: "Ivan", profilePictureUrl: "" }, score: 700 }] },
  ],
  groups: [],
});

async function fullShow(t, lang) {
  const s = await new StandIn(uiDir, {
    giftsDir: gifts,
    config: { lang, username: "ana.live", volume: 75, goal: { kind: "coins", target: 5000, title: lang === "ro" ? "Microfon nou" : "Новый микрофон" }, game: { mode: "quiz", questions: QUESTIONS } },
  }).start();
  t.after(() => s.stop());
  s.catalog = [...GIFTS, ...Array.from({ length: 21 }, (_, i) => ({ giftId: 6000 + i, name: `${lang === "ro" ? "Cadou" : "Подарок"} ${i + 1}`, diamondCount: 5 * (i + 1) }))];
  const id = "3f1c2b9e-8a4d-4c7e-9b21-5e6f7a8b9c0d.wav";
  await fs.writeFile(path.join(s.mediaDir, id), wav(2));
  s.importAnswer = [{ id, kind: "audio", name: lang === "ro" ? "Aplauze.wav" : "Аплодисменты.wav", size: 88244 }, { id: "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d.png", kind: "image", name: "logo-stream.png", size: 48211 }];
  await fs.copyFile(path.join(uiDir, "av-cat.png"), path.join(s.mediaDir, "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d.png"));

  const overlays = [];
  for (const v of ["alerts", "all"]) {
    const o = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    t.after(() => o.close());
    await newStream(s, "overlay", () => o.goto(s.overlayUrl(v)));
    overlays.push(o);
  }

  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  page.setDefaultTimeout(ACTION_MS);
  t.after(() => page.close());
  const problems = watch(page);
  await newStream(s, "studio", () => page.goto(s.studioUrl));
  await page.getByTestId("room").waitFor();
  await page.getByTestId("nav-media").click();
  await page.getByTestId("media-import").click();
  await page.getByTestId("media-list").waitFor();
  await page.getByTestId("nav-live").click();
  await page.getByTestId("connect").click();
  await waitFor("connect", () => s.session === 1);
  const now = Date.now();
  s.live({ mode: "live", name: "ana.live", roomId: "7301", owner: "1", viewers: 1204, confirmedTotals: { gifts: 12, coins: 340 } });
  for (const e of liveEvents(40)) s.live(e);
  s.live(battleEvent(now, [1200, 800]));
  s.live({ type: "battleScore", battleId: "901", reason: "bonus", pkTask: { phase: "offer", factor: 2, duration: 45, at: Math.floor(now / 1000) } });
  s.live({ type: "viewers", viewerCount: 1350 });
  await page.getByTestId("nav-game").click();
  await page.getByTestId("game-start").click();
  for (let i = 0; i < 30; i++) s.live({ type: "chat", msgId: `q${i}`, comment: String(1 + (i % 7 === 0 ? 3 : i % 3)), user: { userId: String(500 + i), nickname: `Fan ${i}` } });
  s.deck("pause").catch(() => {});
  await waitFor("the game tally", () => s.lastPublished?.game?.votes === 30);
  await waitFor("overlay reports", () => s.reports.filter((r) => r.kind === "source").length >= 2);
  return { s, page, problems };
}

for (const lang of ["ro", "ru"]) {
  const language = lang === "ro" ? "Romanian" : "Russian";
  describe(`a full show in ${language}`, () => {
    it(`pictures every studio section at 1920×1080 in ${language}`, async (t) => {
      const { page, problems } = await fullShow(t, lang);
      for (const section of SECTIONS) {
        await page.getByTestId(`nav-${section}`).click();
        await page.locator(`[data-section=${section}]`).waitFor();
        if (section === "alerts") await page.getByTestId("catalog").locator(".gift-tile").first().waitFor();
        if (section === "audience") await page.getByTestId("board-gifts").waitFor();
        if (section === "overlays") await page.getByTestId("sources").locator(".source-list").waitFor();
        if (section === "remote") await page.getByTestId("deck-app").waitFor();
        await settled(page);
        await shot(page, `studio-${section}-${lang}-1920x1080.png`);
      }
      assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
      assert.deepEqual(problems, []);
    });

    it(`pictures every overlay view at 1920×1080 in ${language}`, async (t) => {
      const s = await new StandIn(uiDir, { giftsDir: gifts }).start();
      t.after(() => s.stop());
      s.publishOverlay(richScene(Date.now(), lang));
      const p = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
      p.setDefaultTimeout(ACTION_MS);
      t.after(() => p.close());
      const problems = watch(p);
      for (const view of VIEWS) {
        await p.goto(s.overlayUrl(view));
        await p.evaluate((bg) => (document.documentElement.style.background = bg), VIDEO);
        const part = view === "alerts" ? "alert" : view === "all" ? "view-goal" : `view-${view}`;
        await p.getByTestId(part).first().waitFor();
        await settled(p);
        await shot(p, `overlay-${view}-${lang}-1920x1080.png`);
      }
      assert.deepEqual(problems, []);
    });
  });
}
