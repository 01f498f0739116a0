// The overlay pages in Debian's Chromium: what they show, how they come back
// after a dropped stream, what they report, and how they hold up in a flood.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { StandIn } from "./standin.mjs";
import { browser, gifts, newStream, openStudio, settled, shareBrowser, shot, standIn as server, tab as page, uiDir, waitFor, watch } from "./browser.mjs";
import { richScene, user, webmClip } from "./fixtures.mjs";

shareBrowser();

const rect = (p, selector) => p.locator(selector).first().evaluate((e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height };
});

describe("overlay page", () => {
  it("shows the studio's alert over any background and comes back after a dropped stream", async (t) => {
    const s = await server(t);
    s.refuseOverlayStreams = 1; // a full hub answers the first attempt with 503
    const overlay = await page(t);
    const problems = watch(overlay);
    await newStream(s, "overlay", () => overlay.goto(s.overlayUrl("alerts")));
    assert.equal(s.refuseOverlayStreams, 0);
    assert.equal(await overlay.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");
    assert.equal(await overlay.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), "rgba(0, 0, 0, 0)");

    const studio = await openStudio(t, s);
    await studio.getByTestId("test-gift").click();
    await overlay.getByTestId("alert").filter({ hasText: "Ana Test a trimis Trandafir ×5" }).waitFor();

    await newStream(s, "overlay", () => s.dropOverlayStreams());
    await studio.getByTestId("test-follow").click();
    await studio.getByTestId("skip").click();
    await overlay.getByTestId("alert").filter({ hasText: "Ana Test te urmărește acum!" }).waitFor();

    // A late overlay starts from the state the program kept.
    const late = await page(t);
    await late.goto(s.overlayUrl("nonsense"));
    await late.locator(".scene[data-view=all] [data-testid=alert]").filter({ hasText: "Ana Test te urmărește acum!" }).waitFor();

    // Something that is not a scene changes nothing and breaks nothing.
    // The next real scene shows that the page read past the stray value.
    const kept = s.lastPublished;
    s.publishOverlay({ text: "Salut!" });
    s.publishOverlay({ ...kept, audience: { ...kept.audience, likes: 4321 } });
    await late.locator(".scene .audience").filter({ hasText: "4.321" }).waitFor();
    assert.equal(await late.getByTestId("alert").count(), 1);
    assert.deepEqual(problems.filter((p) => !/status of 503|EventSource/.test(p)), []);
  });

  it("plays an alert's video, with its sound only on the overlay that plays the sound", async (t) => {
    const s = await server(t);
    const maker = await page(t, { width: 320, height: 200 });
    await maker.goto(s.overlayUrl("mascot"));
    const id = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a.webm";
    await fs.writeFile(path.join(s.mediaDir, id), await webmClip(maker));
    const scene = richScene(Date.now());
    Object.assign(scene, { battle: null, pk: null, game: null, goal: null, audioView: "alerts" });
    scene.alert = { ...scene.alert, kind: "follow", gift: null, media: { id, kind: "video" }, volume: 0.6, duration: 8000,
      segments: [{ text: "Radu", mark: true }, { text: " te urmărește acum!" }], name: "Radu", avatar: "av-face5.png" };
    s.publishOverlay(scene);
    const alerts = await page(t);
    const all = await page(t);
    const problems = [...watch(alerts), ...watch(all)];
    await alerts.goto(s.overlayUrl("alerts"));
    await all.goto(s.overlayUrl("all"));
    for (const p of [alerts, all]) await p.waitForFunction(() => (document.querySelector(".alert-media video")?.currentTime ?? 0) > 0.3);
    const sound = (p) => p.locator(".alert-media video").evaluate((v) => ({ muted: v.muted, volume: Math.round(v.volume * 10) / 10 }));
    assert.deepEqual(await sound(alerts), { muted: false, volume: 0.6 });
    assert.equal((await sound(all)).muted, true);
    await alerts.evaluate(() => (document.documentElement.style.background = "#2a2440"));
    await shot(alerts, "overlay-alerts-video-1920x1080.png");
    assert.deepEqual(problems, []);
  });

  it("speaks an alert's speech while it still arrives, only on the overlay that plays the sound", async (t) => {
    const s = await server(t);
    const id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.mp3";
    s.speech.set(id, await fs.readFile(path.join(uiDir, "sfx001.mp3")));
    const scene = richScene(Date.now());
    Object.assign(scene, { battle: null, pk: null, game: null, goal: null, audioView: "alerts" });
    scene.alert = { ...scene.alert, kind: "follow", gift: null, media: null, sound: 0, speech: id, volume: 0.6, duration: 8000,
      segments: [{ text: "Radu", mark: true }, { text: " te urmărește acum!" }], name: "Radu", avatar: "av-face5.png" };
    s.publishOverlay(scene);
    const alerts = await page(t);
    const all = await page(t);
    const problems = [...watch(alerts), ...watch(all)];
    // Every Audio the page starts, with what it was asked to play and whether it did.
    for (const p of [alerts, all]) {
      await p.addInitScript(() => {
        window.__played = [];
        const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function () {
          const entry = { src: this.src, volume: this.volume, playing: false };
          window.__played.push(entry);
          this.addEventListener("timeupdate", () => (entry.playing = entry.playing || this.currentTime > 0));
          return play.call(this);
        };
      });
    }
    await alerts.goto(s.overlayUrl("alerts"));
    await all.goto(s.overlayUrl("all"));
    for (const p of [alerts, all]) await p.locator(".alert").first().waitFor();
    await alerts.waitForFunction((id) => window.__played.some((e) => e.src.endsWith(`/speech/${id}`) && e.playing), id);
    const speechOf = (p) => p.evaluate(() => window.__played.filter((e) => /\/speech\//.test(e.src)).map((e) => e.volume));
    assert.deepEqual(await speechOf(alerts), [0.6]);
    assert.deepEqual(await speechOf(all), [], "a muted overlay never fetches the speech");
    assert.equal(s.files.filter((f) => f.name === `speech/${id}`).length, 1);
    assert.deepEqual(problems, []);
  });

  it("stays connected and in step while the room floods", async (t) => {
    const s = await server(t);
    const overlay = await page(t, { width: 960, height: 540 });
    const problems = watch(overlay);
    await newStream(s, "overlay", () => overlay.goto(s.overlayUrl("all")));
    await openStudio(t, s);
    const streams = s.opened.overlay;
    const first = s.published.length;
    const started = Date.now();
    // Six thousand events in a few seconds: far more than a busy room sends in a minute.
    for (let i = 0; i < 6000; i++) {
      const u = user(100 + (i % 400), `Fan ${i % 400}`);
      const e = i % 3 === 0
        ? { type: "gift", msgId: `g${i}`, giftId: 5655, giftName: "Trandafir", diamondCount: 1 + (i % 5), repeatCount: 1, giftImageUrl: "", user: u }
        : i % 3 === 1 ? { type: "like", msgId: `l${i}`, likeCount: 3, user: u } : { type: "join", msgId: `j${i}`, user: u };
      s.live(e, 1);
      if (i % 200 === 199) await new Promise((r) => setTimeout(r, 15));
    }
    await waitFor("the likes published", () => s.lastPublished?.audience?.likes === 2000 * 3);
    const elapsed = Date.now() - started;
    const sends = s.published.length - first;
    assert.ok(sends <= elapsed / 200 + 3, `${sends} publishes in ${elapsed} ms`);
    assert.ok(Math.max(...s.published.map((p) => p.bytes)) < 12000, "each frame stays small");
    assert.equal(s.opened.overlay, streams, "the overlay never had to reconnect");
    await overlay.locator(".figure").nth(1).filter({ hasText: "6.000" }).waitFor();
    const top = await overlay.locator(".top-name").first().textContent();
    assert.equal(top, s.lastPublished.top.items[0].name);
    assert.deepEqual(problems, []);
  });

  it("is laid out for 1080p and scales exactly to 4K, without jumps", async (t) => {
    const s = await server(t);
    s.publishOverlay(richScene(Date.now()));
    const hd = await page(t, { width: 1920, height: 1080 });
    const uhd = await page(t, { width: 3840, height: 2160 });
    await hd.goto(s.overlayUrl("all"));
    await uhd.goto(s.overlayUrl("all"));
    for (const p of [hd, uhd]) await p.getByTestId("view-goal").waitFor();
    await settled(hd);
    await settled(uhd);
    for (const sel of [".scene .goal", ".scene .top", ".scene .battle", ".scene .game", ".scene .audience", ".scene .mascot"]) {
      const a = await rect(hd, sel);
      const b = await rect(uhd, sel);
      for (const k of ["x", "y", "w", "h"]) assert.ok(Math.abs(b[k] - 2 * a[k]) < 1.5, `${sel} ${k}: ${a[k]} at 1080p, ${b[k]} at 4K`);
    }
    const goal = await rect(hd, ".scene .goal");
    const rows = await hd.locator(".top-row").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
    const next = richScene(Date.now());
    next.goal.value = 24999;
    next.top.items[0].coins = 1_234_567;
    next.top.items[1].name = "Un nume foarte, foarte lung de spectator";
    s.publishOverlay(next);
    await hd.locator(".goal-figures").filter({ hasText: "24.999" }).waitFor();
    assert.deepEqual(await rect(hd, ".scene .goal"), goal, "the goal bar does not move when its figures change");
    assert.deepEqual(await hd.locator(".top-row").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height)), rows);
    await shot(uhd, "overlay-all-3840x2160.png");
  });

  it("draws nothing but its parts: the background stays see-through", async (t) => {
    const s = await new StandIn(uiDir, { giftsDir: gifts }).start();
    t.after(() => s.stop());
    s.publishOverlay(richScene(Date.now()));
    const p = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    t.after(() => p.close());
    await p.goto(s.overlayUrl("all"));
    await p.getByTestId("view-goal").waitFor();
    await settled(p);
    const png = await shot(p, "overlay-all-transparent-1920x1080.png", { omitBackground: true });
    // Pixels between the parts (below the top list, beside the mascot) must be fully clear.
    const clear = await p.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      return [g.getImageData(200, 600, 1, 1).data[3], g.getImageData(1100, 900, 1, 1).data[3]];
    }, png.toString("base64"));
    assert.deepEqual(clear, [0, 0]);
  });
});
