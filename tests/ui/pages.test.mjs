// The studio page in Debian's Chromium, served by a stand-in of the program's
// local server (tests/ui/standin.mjs), and the built ui/ folder itself.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { StandIn, SHARED_FILES, STUDIO_FILES, SOUND_FILES, CONNECT_ERROR } from "./standin.mjs";
import { browser, calls, pngSize, settled, shareBrowser, shot, studio, uiDir, waitFor, watch } from "./browser.mjs";
import { STUDIO_CONFIG, user } from "./fixtures.mjs";

shareBrowser();

describe("ui folder", () => {
  it("holds every file the program serves, and nothing is empty", async () => {
    for (const name of [...SHARED_FILES, ...STUDIO_FILES, ...SOUND_FILES]) {
      const stat = await fs.stat(path.join(uiDir, name)).catch(() => null);
      assert.ok(stat && stat.size > 0, `${name} is missing or empty`);
    }
  });

  it("has pages without inline scripts, as the Content-Security-Policy demands", async () => {
    for (const name of ["index.html", "overlay.html"]) {
      const html = await fs.readFile(path.join(uiDir, name), "utf8");
      const inline = [...html.matchAll(/<script\b([^>]*)>/g)].filter((m) => !/\bsrc=/.test(m[1]));
      assert.equal(inline.length, 0, `${name} has an inline script`);
      assert.doesNotMatch(html, /\son[a-z]+=/i, `${name} has an inline event handler`);
    }
  });

  it("has sound effects that are MP3 files and all different", async () => {
    const seen = new Set();
    for (const name of SOUND_FILES) {
      const bytes = await fs.readFile(path.join(uiDir, name));
      const id3 = bytes.subarray(0, 3).toString("latin1") === "ID3";
      assert.ok(id3 || (bytes[0] === 0xff && bytes[1] >= 0xe0), `${name} does not start like an MP3`);
      assert.ok(bytes.length < 64 * 1024, `${name} is ${bytes.length} bytes`);
      seen.add(bytes.toString("base64"));
    }
    assert.equal(seen.size, SOUND_FILES.length);
  });

  it("has pictures rendered at 512 px from our own drawings", async () => {
    for (const name of SHARED_FILES.filter((n) => n.startsWith("av-"))) {
      assert.deepEqual(pngSize(await fs.readFile(path.join(uiDir, name))), { w: 512, h: 512 }, name);
    }
  });
});

describe("studio page", () => {
  it("reads its settings, shows the room live, and moves the window", async (t) => {
    const { server, page, problems } = await studio(t);
    assert.deepEqual(calls(server, "init")[0]?.arg, {});
    assert.equal(await page.getByTestId("username").inputValue(), "ana.live");
    assert.equal(await page.getByTestId("volume-value").textContent(), "80%");

    await page.getByTestId("connect").click();
    await waitFor("connect", () => calls(server, "connect").length === 1);
    assert.equal(calls(server, "connect")[0].arg, "ana.live");
    server.live({ mode: "live", name: "ana.live", roomId: "7301", owner: "1", viewers: 980, confirmedTotals: { gifts: 0, coins: 0 } });
    server.live({ type: "chat", msgId: "11", comment: "Salut! Ce faceți? Привет!", user: user(5, "Ștefan") });
    server.live({ type: "gift", msgId: "12", giftId: 5655, giftName: "Trandafir", diamondCount: 1, repeatCount: 5, giftImageUrl: "", user: user(6, "Маша") });
    server.live({ type: "viewers", viewerCount: 1204 });
    await page.getByTestId("feed-count").filter({ hasText: "4" }).waitFor();
    const rows = await page.locator("[data-testid=feed] li").allTextContents();
    assert.match(rows[0], /1\.204 spectatori acum/);
    assert.match(rows[1], /Маша.*a trimis Trandafir ×5/);
    assert.match(rows[2], /Ștefan.*Salut! Ce faceți\? Привет!/);
    assert.match(rows[3], /Conectat la @ana\.live/);
    await page.getByTestId("status").filter({ hasText: /LIVE · @ana\.live · 1\.204 spectatori · 5 monede/ }).waitFor();
    assert.equal(await page.getByTestId("stat-viewers").locator(".stat-value").textContent(), "1.204");
    await page.locator("[data-testid=feed] img[src='gifts/5655.webp']").waitFor();
    await settled(page);
    await shot(page, "studio-1370x890.png");

    await page.getByTestId("drag-area").dispatchEvent("mousedown", { button: 0 });
    await page.getByTestId("minimize").click();
    await page.getByTestId("close").click();
    assert.deepEqual(await page.evaluate(() => window.__sent), ["window:move", "window:minimize", "window:close"]);
    assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), [], "only the catalogue's refusal may show");
  });

  it("connects, refuses a pasted link with the program's sentence, reconnects and disconnects", async (t) => {
    const { server, page, problems } = await studio(t, { config: null });
    await page.getByTestId("username").fill("https://www.tiktok.com/@ana");
    await page.getByTestId("connect").click();
    await page.getByTestId("connect-error").filter({ hasText: CONNECT_ERROR }).waitFor();
    await page.getByTestId("username").fill("  @@ana.live ");
    await page.getByTestId("connect").click();
    await page.getByTestId("room-state").filter({ hasText: "Se conectează la @ana.live…" }).waitFor();
    server.live({ mode: "connecting", name: "ana.live", info: "Se reface conexiunea…" });
    await page.getByTestId("status").filter({ hasText: "Se reface conexiunea…" }).waitFor();
    await page.getByTestId("reconnect").click();
    await waitFor("reconnect", () => calls(server, "reconnect").length === 1);
    assert.equal(calls(server, "reconnect")[0].arg, server.session);
    server.live({ mode: "demo", info: "Contul nu este în LIVE." });
    await page.getByTestId("status").filter({ hasText: "Demo · Contul nu este în LIVE." }).waitFor();
    await page.getByTestId("connect").click();
    await waitFor("second connect", () => calls(server, "connect").length === 3);
    server.live({ mode: "live", name: "ana.live", roomId: "1", viewers: 3, confirmedTotals: { gifts: 1, coins: 7 } });
    await page.getByTestId("disconnect").click();
    await waitFor("disconnect", () => calls(server, "disconnect").length === 1);
    await page.getByTestId("status").filter({ hasText: "Neconectat la TikTok" }).waitFor();
    assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
  });

  it("answers remote-control commands at once, with its real show state", async (t) => {
    const { server, page, problems } = await studio(t);
    const started = Date.now();
    const status = await server.deck("status", { keys: 8, devices: 1 });
    assert.ok(Date.now() - started < 1400);
    for (const key of ["volume", "queue", "alert", "paused", "profiles", "activeProfile", "duration", "left"]) assert.ok(key in status, `status lacks ${key}`);
    assert.deepEqual([status.volume, status.queue, status.alert, status.paused], [80, 0, "idle", false]);

    assert.equal(await server.deck("next", { phone: true }), false, "no game is running");
    assert.equal(await server.deck("pause", { phone: true }), true);
    assert.equal(await server.deck("test"), true);
    assert.equal(await server.deck("volume", { phone: true, level: 35 }), true);
    assert.equal(await server.deck("profile", { phone: true, level: 2 }), false, "there is one profile");
    const after = await server.deck("status");
    assert.deepEqual([after.volume, after.paused, after.queue, after.alert], [35, true, 0, "gift"], "a test plays at once, paused or not");
    await page.getByTestId("volume-value").filter({ hasText: "35%" }).waitFor();
    await page.locator(".banner-paused").waitFor();
    assert.equal(await server.deck("resume"), true);
    await waitFor("the test alert on screen", async () => (await server.deck("status")).alert === "gift");
    const playing = await server.deck("status");
    assert.ok(playing.duration > 0 && playing.left > 0 && playing.left <= playing.duration);

    server.publishStudio({ acceptedInput: { route: "lan", action: "paired" } });
    await page.getByTestId("toast").filter({ hasText: "Telecomanda s-a conectat din rețeaua locală." }).waitFor();
    await waitFor("the settings saved", () => server.config?.volume === 35);
    assert.deepEqual(problems, []);
  });

  it("speaks Russian when the settings say so", async (t) => {
    const { server, page, problems } = await studio(t, { config: { lang: "ru" } });
    await page.getByRole("heading", { name: "Эфир TikTok" }).waitFor();
    server.live({ mode: "live", name: "ana.live", viewers: 1204, confirmedTotals: { gifts: 2, coins: 21 } }, 1);
    await page.getByTestId("status").filter({ hasText: /LIVE · @ana\.live · 1\s204 зрителя · 21 монета/ }).waitFor();
    server.live({ mode: "demo", info: "Transmisia s-a încheiat." }, 1);
    await page.getByTestId("status").filter({ hasText: "Трансляция завершилась." }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ru");
    assert.deepEqual(problems, []);
  });

  it("keeps at most 200 rows, the newest 60 of them in the page", async (t) => {
    const { server, page, problems } = await studio(t, { viewport: { width: 920, height: 580 } });
    for (let i = 1; i <= 205; i++) server.live({ type: "like", likeCount: i, user: user(9, "Ion") }, 1);
    await page.getByTestId("feed-count").filter({ hasText: "200" }).waitFor();
    assert.match(await page.locator("[data-testid=feed] li").first().textContent(), /a dat 205 like-uri/);
    assert.equal(await page.locator("[data-testid=feed] li").count(), 60);
    assert.match(await page.locator("[data-testid=feed] li").last().textContent(), /a dat 146 like-uri/);
    await shot(page, "studio-920x580.png");
    assert.deepEqual(problems, []);
  });

  it("works in a plain browser tab and offers a retry when init fails", async (t) => {
    const server = await new StandIn(uiDir, { config: STUDIO_CONFIG }).start();
    t.after(() => server.stop());
    server.initError = "Disc plin";
    const page = await browser.newPage({ viewport: { width: 1370, height: 890 } });
    t.after(() => page.close());
    const problems = watch(page);
    await page.goto(server.studioUrl);
    await page.getByTestId("init-error").filter({ hasText: "Nu am putut citi setările (Disc plin)." }).waitFor();
    // No window channel outside the program: the buttons must simply do nothing.
    await page.getByTestId("minimize").click();
    await page.getByTestId("close").click();
    server.initError = null;
    await page.getByRole("button", { name: "Încearcă din nou" }).click();
    await page.getByTestId("room").waitFor();
    // The failed init shows up as the browser's own console line for the 400; nothing else may.
    assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
  });

  it("loads every face and subset, with tabular digits in the score face", async (t) => {
    const { server, page, problems } = await studio(t);
    await page.getByTestId("nav-overlays").click();
    await page.getByTestId("preview").waitFor();
    const faces = await page.evaluate(async () => {
      const all = [...document.fonts];
      await Promise.all(all.map((f) => f.load()));
      return all.map((f) => `${f.family.replace(/"/g, "")} ${f.status}`);
    });
    assert.equal(faces.length, 9);
    for (const f of faces) assert.match(f, /^Peldra (Body|Score|Display) loaded$/);
    const woff2 = server.files.filter((f) => f.name.endsWith(".woff2"));
    assert.deepEqual(new Set(woff2.map((f) => f.name)), new Set(SHARED_FILES.filter((n) => n.endsWith(".woff2"))));
    assert.ok(woff2.every((f) => f.status === 200));

    const widths = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.cssText = "font: 40px 'Peldra Score'; position: absolute; white-space: pre";
      document.body.append(probe);
      return [..."0123456789"].map((d) => {
        probe.textContent = d.repeat(8);
        return probe.getBoundingClientRect().width;
      });
    });
    assert.ok(widths.every((w) => Math.abs(w - widths[0]) < 0.01), `digit widths differ: ${widths}`);
    assert.deepEqual(problems, []);
  });

  it("can load the trim and audience modules", async (t) => {
    const { page, problems } = await studio(t);
    const result = await page.evaluate(async () => {
      const trim = await import(new URL("trim.bundle.js", location.href).href);
      const audience = await import(new URL("audience.bundle.js", location.href).href);
      const book = new audience.AudienceBook();
      book.add({ type: "gift", diamondCount: 10, repeatCount: 3, user: { userId: "1", nickname: "Ana" } });
      book.add({ type: "gift", diamondCount: 99, repeatCount: 1, user: { userId: "2", nickname: "Ion" } });
      book.add({ type: "like", likeCount: 50, user: { userId: "1", nickname: "Ana" } });
      book.add({ type: "viewers", viewerCount: 9 });
      const host = document.createElement("div");
      document.body.append(host);
      const unmount = trim.mountTrim(host, { duration: 30, initial: { start: 4, end: 2 } });
      const times = host.querySelector(".trim-times").textContent;
      unmount();
      return {
        cut: trim.clampCut({ start: 9, end: 9.1 }, 9.2),
        time: trim.formatCutTime(75.24),
        times,
        emptied: host.childElementCount,
        top: book.top(5).map((m) => `${m.nickname}:${m.coins}:${m.likes}`),
      };
    });
    assert.deepEqual(result.cut, { start: 8.7, end: 9.2 });
    assert.equal(result.time, "01:15.2");
    assert.equal(result.times, "00:02.0 – 00:04.0");
    assert.equal(result.emptied, 0);
    assert.deepEqual(result.top, ["Ion:99:0", "Ana:30:50"]);
    assert.deepEqual(problems, []);
  });

  it("copies each view's address and previews it in the page", async (t) => {
    const { server, page, problems } = await studio(t);
    await page.getByTestId("nav-overlays").click();
    await page.getByTestId("overlay-base").filter({ hasText: `${server.baseUrl}/${server.overlayToken}/` }).waitFor();
    for (const view of ["pk", "audience"]) {
      await page.getByTestId(`copy-${view}`).click();
      await waitFor(`the ${view} address`, () => server.clipboard === server.overlayUrl(view));
    }
    await page.getByTestId("overlay-note").filter({ hasText: "„Public”" }).waitFor();
    await page.getByTestId("view-card-top").locator(".view-pick").click();
    await page.getByTestId("test-overlay").click();
    await page.getByTestId("preview").locator(".scene[data-view=top] [data-testid=view-top]").waitFor();
    await page.getByTestId("view-card-alerts").locator(".view-pick").click();
    await page.getByTestId("preview").locator("[data-testid=alert]").waitFor();
    // The preview is redrawn a few times a second, not animated at the screen's rate.
    const running = await page.evaluate(() => document.querySelector(".stage").getAnimations({ subtree: true }).filter((a) => a.playState === "running").length);
    assert.equal(running, 0);
    assert.deepEqual(problems, []);
  });

});
