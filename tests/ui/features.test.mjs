// The studio's features end to end in Debian's Chromium, against the stand-in
// of the program's server: settings that survive a restart, alert rules, the
// media library with its trim tool, the audience book and the chat game.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { WAIT_MS, browser, calls, pngSize, shareBrowser, studio, waitFor } from "./browser.mjs";
import { GIFTS, STUDIO_CONFIG, liveEvents, user, wav, webmClip } from "./fixtures.mjs";

shareBrowser();

const execFileP = promisify(execFile);

describe("studio features", () => {
  it("keeps every setting across a restart", async (t) => {
    const { server, page } = await studio(t, { config: null });
    await page.getByTestId("volume").fill("40");
    await page.getByTestId("nav-alerts").click();
    await page.getByTestId("rule-gift-min").fill("25");
    await page.getByTestId("rule-gift-min").press("Enter");
    await page.getByTestId("rule-gift-template").fill("Mulțumesc, {name}, pentru {gift}!");
    await page.getByTestId("profile-add").click();
    await page.getByTestId("nav-settings").click();
    await page.getByTestId("language").getByRole("radio", { name: "Русский" }).click();
    await waitFor("the save", () => server.config?.lang === "ru" && server.config.profiles?.length === 2);
    const saved = server.config;
    assert.equal(saved.volume, 40);
    assert.equal(saved.profiles[0].rules.gift.minCoins, 25);
    assert.equal(saved.profiles[0].rules.gift.template, "Mulțumesc, {name}, pentru {gift}!");
    assert.equal(saved.activeProfile, 1);

    // A restart: the program hands back what was saved, and the page is as it was.
    const again = await browser.newPage();
    t.after(() => again.close());
    await again.goto(server.studioUrl);
    await again.getByRole("heading", { name: "Эфир TikTok" }).waitFor();
    assert.equal(await again.evaluate(() => document.documentElement.lang), "ru");
    assert.equal(await again.getByTestId("volume-value").textContent(), "40%");
    await again.getByTestId("nav-alerts").click();
    await again.getByTestId("profile-1").click();
    assert.equal(await again.getByTestId("rule-gift-min").inputValue(), "25");
    assert.equal(await again.getByTestId("rule-gift-template").inputValue(), "Mulțumesc, {name}, pentru {gift}!");
  });

  it("plays a rule's test alert to the overlays with the streamer's own words", async (t) => {
    const { server, page, problems } = await studio(t);
    await page.getByTestId("nav-alerts").click();
    await page.getByTestId("rule-gift-template").fill("{name} ne-a dat {gift}!");
    await page.getByTestId("rule-gift-test").click();
    await waitFor("the alert published", () => server.lastPublished?.alert?.kind === "gift");
    const alert = server.lastPublished.alert;
    assert.equal(alert.segments.map((s) => s.text).join(""), "Ana Test ne-a dat Trandafir!");
    assert.equal(alert.test, true);
    assert.equal(alert.volume, 0.8);
    assert.match(alert.uid, /^[0-9a-f-]{36}$/);
    await page.getByTestId("rule-follow-enabled").uncheck({ force: true });
    await waitFor("the rule saved", () => server.config?.profiles?.[0]?.rules?.follow?.enabled === false);
    assert.deepEqual(problems, []);
  });

  it("imports, trims, plays and deletes media", async (t) => {
    const { server, page, problems } = await studio(t);
    const id = "3f1c2b9e-8a4d-4c7e-9b21-5e6f7a8b9c0d.wav";
    await fs.writeFile(path.join(server.mediaDir, id), wav(3));
    server.importAnswer = [{ id, kind: "audio", name: "Aplauze.wav", size: 132344 }];
    await page.getByTestId("nav-media").click();
    await page.getByTestId("media-import").click();
    await page.getByTestId("media-list").filter({ hasText: "Aplauze.wav" }).waitFor();
    assert.equal(calls(server, "import")[0].arg, "ro");
    await waitFor("the library saved", () => server.config?.media?.[0]?.id === id);

    await page.getByTestId(`trim-${id}`).click();
    await page.getByTestId("trim-tool").locator(".trim-times").waitFor();
    await page.locator(".trim-end").fill("1.5");
    await page.getByTestId("trim-save").click();
    await page.getByTestId("trim-done").waitFor();
    const cut = calls(server, "saveCut")[0].arg;
    assert.equal(cut.type, "audio/wav");
    // Decoded sound comes out at 44.1 kHz, whatever the file had.
    const expected = 44 + Math.round(1.5 * 44100) * 2;
    assert.ok(Math.abs(cut.size - expected) <= 8, `a 1.5 s cut is ${cut.size} bytes`);
    await page.getByTestId("media-list").filter({ hasText: "Aplauze.wav (tăiat)" }).waitFor();
    await waitFor("both saved", () => server.config?.media?.length === 2);

    await page.getByTestId(`delete-${id}`).click();
    await page.getByTestId(`delete-yes-${id}`).click();
    await waitFor("the delete", () => calls(server, "deleteMedia").length === 1);
    assert.equal(calls(server, "deleteMedia")[0].arg, id);
    await waitFor("the library saved", () => server.config?.media?.length === 1);
    await assert.rejects(fs.stat(path.join(server.mediaDir, id)));
    assert.deepEqual(problems, []);
  });

  it("shows a video's still in the library, cuts a stretch of it in the page and saves it as new media", async (t) => {
    const { server, page, problems } = await studio(t);
    // A clip as a browser records it: VP8 in WebM, with no length in its header.
    const recorded = await webmClip(page, 2600, { width: 320, height: 180 });
    const clip = await page.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
      const r = await fetch("saveCut", { method: "POST", headers: { "Content-Type": "video/webm" }, body: new Blob([bytes], { type: "video/webm" }) });
      return r.json();
    }, recorded.toString("base64"));
    assert.equal(clip.kind, "video");
    server.importAnswer = [{ ...clip, name: "Dans.webm" }];
    await page.getByTestId("nav-media").click();
    await page.getByTestId("media-import").click();
    // The library shows a still of the video, drawn once, with no player left in the page.
    const thumb = page.getByTestId("media-list").getByTestId("video-thumb");
    await thumb.waitFor();
    assert.match(await thumb.getAttribute("src"), /^data:image\/jpeg;base64,/);
    assert.equal(await page.locator("video").count(), 0);
    await page.getByTestId(`trim-${clip.id}`).click();
    await page.getByTestId("trim-tool").locator(".trim-times").waitFor();
    await page.locator(".trim-start").fill("0.5");
    await page.locator(".trim-end").fill("1.5");
    await page.getByTestId("trim-save").click();
    await page.getByTestId("trim-done").waitFor({ timeout: WAIT_MS });
    const cut = calls(server, "saveCut").at(-1).arg;
    assert.equal(cut.type, "video/webm");
    assert.ok(cut.size > 1000, `${cut.size} bytes`);
    await page.getByTestId("media-list").filter({ hasText: "Dans.webm (tăiat)" }).waitFor();
    assert.deepEqual(problems, []);
  });

  it("has the program cut a video where the engine cannot record one, showing its wait and the new clip", async (t) => {
    const { server, page, problems } = await studio(t, { init: () => delete window.MediaRecorder });
    // This page has no recorder to make the clip with: GStreamer makes it.
    const made = path.join(server.mediaDir, "made.webm");
    await execFileP("gst-launch-1.0", ["-q", "videotestsrc", "num-buffers=78", "!", "video/x-raw,width=320,height=180,framerate=30/1", "!", "vp8enc", "deadline=1", "!", "webmmux", "!", "filesink", `location=${made}`]);
    const recorded = await fs.readFile(made);
    await fs.rm(made);
    const clip = { id: "6a0d2c4e-1f3b-4a5c-8d7e-9f0a1b2c3d4e.webm", kind: "video", size: recorded.length };
    await fs.writeFile(path.join(server.mediaDir, clip.id), recorded);
    server.importAnswer = [{ ...clip, name: "Dans.webm" }];
    let release;
    server.cutHold = new Promise((r) => (release = r));
    await page.getByTestId("nav-media").click();
    await page.getByTestId("media-import").click();
    await page.getByTestId(`trim-${clip.id}`).click();
    await page.getByTestId("trim-tool").locator(".trim-times").waitFor();
    await page.locator(".trim-start").fill("0.5");
    await page.locator(".trim-end").fill("1.5");
    await page.getByTestId("trim-save").click();
    await page.getByTestId("trim-save").filter({ hasText: "Se taie…" }).waitFor();
    assert.equal(await page.getByTestId("trim-save").isDisabled(), true);
    release();
    await page.getByTestId("trim-done").waitFor({ timeout: WAIT_MS });
    assert.deepEqual(calls(server, "cutMedia").map((c) => c.arg), [{ id: clip.id, start: 0.5, end: 1.5 }]);
    assert.equal(calls(server, "saveCut").length, 0);
    await page.getByTestId("media-list").filter({ hasText: "Dans.webm (tăiat)" }).waitFor();
    await waitFor("both saved", () => server.config?.media?.length === 2);
    assert.ok(server.config.media.some((m) => m.id.endsWith(".webm") && m.id !== clip.id && m.kind === "video"));
    assert.deepEqual(problems, []);
  });

  it("lists the session's audience, exports CSV with a byte-order mark and saves a PNG card", async (t) => {
    const { server, page, problems } = await studio(t);
    server.catalog = GIFTS;
    await page.getByTestId("connect").click();
    await waitFor("connect", () => server.session === 1);
    server.live({ mode: "live", name: "ana.live", roomId: "7301", owner: "1", viewers: 10, confirmedTotals: { gifts: 0, coins: 0 } });
    for (const e of liveEvents(30)) server.live(e);
    await page.getByTestId("nav-audience").click();
    await page.getByTestId("board-gifts").filter({ hasText: "Маша" }).waitFor();
    await page.getByTestId("export-csv").click();
    await page.getByTestId("audience-note").filter({ hasText: "Fișierul CSV a fost salvat." }).waitFor();
    assert.ok(server.exported.startsWith("\uFEFF#;Nume;Cont;"));
    assert.match(server.exported, /Elena Țăranu;elenaranu;tiktok;\d+/);
    assert.match(server.exported, /Дмитрий/);
    await page.getByTestId("save-png").click();
    await page.getByTestId("audience-note").filter({ hasText: "Cardul PNG a fost salvat." }).waitFor();
    const png = server.pngs[0];
    assert.deepEqual(pngSize(png.bytes), { w: 1080, h: 1350 });
    assert.match(String(png.id), /^20\d{10}$/);
    await fs.writeFile(path.join(process.env.PELDRA_TEST_OUT, "leaderboard-card.png"), png.bytes);
    server.saveAs = null;
    await page.getByTestId("export-csv").click();
    await page.getByTestId("audience-note").filter({ hasText: "Anulat." }).waitFor();
    assert.deepEqual(calls(server, "catalog")[0].arg, "7301");
    assert.deepEqual(problems, []);
  });

  it("runs an audience game from chat votes", async (t) => {
    const questions = [{ text: "Care e capitala Moldovei?", options: ["Chișinău", "Bălți", "Iași"], correct: 0 }, { text: "2 + 2?", options: ["3", "4"], correct: 1 }];
    const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, game: { mode: "quiz", questions } } });
    await page.getByTestId("nav-game").click();
    await page.getByTestId("game-start").click();
    for (const [n, vote] of [[1, "1"], [2, "1"], [3, "2"], [4, "9"], [2, "1"]]) {
      server.live({ type: "chat", msgId: `v${n}${vote}`, comment: vote, user: user(n, `P${n}`) }, 1);
    }
    server.publishStudio({ twitch: { event: { type: "chat", platform: "twitch", msgId: "t1", comment: "3", user: { userId: "77", nickname: "twitchfan" } }, epoch: 0 } });
    await waitFor("the tally published", () => server.lastPublished?.game?.votes === 3);
    assert.deepEqual(server.lastPublished.game.options.map((o) => o.votes), [2, 1, 0]);
    assert.equal((await server.deck("status")).round, true);
    assert.equal(await server.deck("finish"), true);
    await waitFor("the result published", () => server.lastPublished?.game?.correct === 0);
    assert.equal(await server.deck("next"), true);
    await waitFor("the next question", () => server.lastPublished?.game?.question === "2 + 2?");
    assert.equal(await server.deck("panic"), true);
    await waitFor("the game off screen", () => server.lastPublished?.game === null);
    assert.deepEqual(problems, []);
  });

  it("lets Twitch chat play beside TikTok viewers, marked, with a feed filter of its own", async (t) => {
    const questions = [{ text: "2 + 2?", options: ["3", "4"], correct: 1 }];
    // A saved channel is joined again when the studio opens.
    const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, game: { mode: "quiz", questions, twitch: "peldra" } } });
    await waitFor("the relay started", () => calls(server, "twitch").length === 1);
    assert.equal(calls(server, "twitch")[0].arg, "peldra");
    const epoch = server.epoch;
    const twitch = (n, comment) => server.publishStudio({
      twitch: { event: { type: "chat", platform: "twitch", msgId: `t${n}${comment}`, comment, user: { userId: String(70 + n), nickname: `twitch${n}` } }, epoch },
    });
    server.publishStudio({ twitch: { state: "chat", epoch } });
    await page.getByTestId("nav-game").click();
    await page.locator("[data-testid=twitch-state][data-state=chat]").waitFor();
    await page.getByTestId("game-start").click();
    // TikTok's first event opens its session (which starts the feed afresh).
    server.live({ type: "chat", msgId: "k1", comment: "!join", user: user(1, "Ana") }, 1);
    twitch(1, "!join");
    twitch(1, "2");
    twitch(2, "1");
    // The same user id on TikTok is another person.
    server.live({ type: "chat", msgId: "k2", comment: "2", user: user(71, "Ana") }, 1);
    await waitFor("three votes", () => server.lastPublished?.game?.votes === 3);
    assert.deepEqual(server.lastPublished.game.options.map((o) => o.votes), [1, 2]);
    await page.getByTestId("game-twitch-players").filter({ hasText: "1 de pe Twitch" }).waitFor();
    assert.equal(await server.deck("finish"), true);
    const leaders = page.locator(".leaders li");
    await waitFor("two leaders", async () => (await leaders.count()) === 2);
    const marks = await leaders.evaluateAll((rows) => rows.map((r) => [r.querySelector("span")?.textContent, r.querySelector("[data-testid=platform-mark]")?.textContent ?? ""]));
    assert.deepEqual(marks.sort(), [["Ana", ""], ["twitch1", "Twitch"]]);
    // The overlays learn it too.
    await waitFor("the leaders published", () => server.lastPublished?.game?.leaders?.length === 2);
    assert.deepEqual(server.lastPublished.game.leaders.map((p) => [p.name, p.twitch === true]).sort(), [["Ana", false], ["twitch1", true]]);

    // The feed: every Twitch line under its own filter, none of TikTok's.
    await page.getByTestId("feed-filter-twitch").click();
    const rows = page.locator("[data-testid=feed] li.feed-row");
    await waitFor("the Twitch lines", async () => (await rows.count()) === 3);
    assert.equal(await page.locator("[data-testid=feed] li.feed-row.kind-twitch").count(), 3);
    await page.getByTestId("feed-filter-all").click();
    await waitFor("every line", async () => (await rows.count()) > 3);
    assert.deepEqual(problems, []);
  });
});
