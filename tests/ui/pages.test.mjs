// Page tests: the built ui/ folder in Debian's Chromium, served by a stand-in of
// the program's local server (tests/ui/standin.mjs).
//
// Environment: PELDRA_UI_DIR (the built ui/ folder), PELDRA_UI_MODULES (ui/node_modules,
// for playwright-core), PELDRA_TEST_OUT (where screenshots go), and optionally
// PELDRA_CHROMIUM (the browser; /usr/bin/chromium by default).

import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { createRequire } from "node:module";
import { StandIn, SHARED_FILES, STUDIO_FILES, SOUND_FILES } from "./standin.mjs";

const uiDir = process.env.PELDRA_UI_DIR;
const modules = process.env.PELDRA_UI_MODULES;
const outDir = process.env.PELDRA_TEST_OUT;
assert.ok(uiDir && modules && outDir, "PELDRA_UI_DIR, PELDRA_UI_MODULES and PELDRA_TEST_OUT must be set");
const { chromium } = createRequire(path.join(modules, "..", "package.json"))("playwright-core");

const WAIT_MS = 5000;

/** Waits until `role` has one more stream than before `action` ran. */
async function newStream(role, action) {
  const before = server.opened[role];
  await action();
  await waitFor(`a new ${role} stream`, () => server.opened[role] > before);
}

async function waitFor(what, predicate, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Console errors, page errors and failed requests; a clean page has none. */
function watch(page) {
  const problems = [];
  page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
  page.on("pageerror", (e) => problems.push(`page: ${e.message}`));
  page.on("requestfailed", (r) => {
    // Streams the test cuts on purpose end as failed requests.
    if (!r.url().endsWith("/events")) problems.push(`request: ${r.url()} ${r.failure()?.errorText}`);
  });
  return problems;
}

const CONFIG = { lang: "ro", greeting: "Bună, ștrengarilor!", volume: 0.8 };

const liveFrames = [
  { event: { mode: "live", name: "ana.live", roomId: "7301", owner: "1", viewers: 980, confirmedTotals: { gifts: 0, coins: 0 } }, session: 3 },
  { event: { type: "chat", msgId: "11", comment: "Salut! Ce faceți? Привет!", user: { userId: "5", nickname: "Ștefan" } }, session: 3 },
  { event: { type: "gift", msgId: "12", giftId: 5655, giftName: "Trandafir", diamondCount: 1, repeatCount: 5, giftImageUrl: "", user: { userId: "6", nickname: "Маша" } }, session: 3 },
  { event: { type: "viewers", viewerCount: 1204 }, session: 3 },
];

let server;
let browser;

before(async () => {
  await fs.mkdir(outDir, { recursive: true });
  server = await new StandIn(uiDir, { config: CONFIG }).start();
  browser = await chromium.launch({
    executablePath: process.env.PELDRA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions"],
  });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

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
});

describe("studio page", () => {
  it("shows the init answer, streams frames newest first, and sends window messages", async () => {
    const context = await browser.newContext({ viewport: { width: 1370, height: 890 } });
    await context.addInitScript(() => {
      window.__sent = [];
      window.ipc = { postMessage: (m) => window.__sent.push(m) };
    });
    const page = await context.newPage();
    const problems = watch(page);
    await newStream("studio", () => page.goto(server.studioUrl));

    await page.getByTestId("overlay-base").filter({ hasText: `${server.baseUrl}/${server.overlayToken}/` }).waitFor();
    assert.deepEqual(JSON.parse(await page.getByTestId("config").textContent()), CONFIG);
    assert.deepEqual(server.calls.find((c) => c.name === "init")?.arg, {});

    for (const frame of liveFrames) server.publishStudio(frame);
    await page.getByTestId("feed-count").filter({ hasText: String(liveFrames.length) }).waitFor();
    const rows = await page.locator("[data-testid=feed] li").allTextContents();
    assert.match(rows[0], /1\.204 spectatori acum/);
    assert.match(rows[1], /Маша.*a trimis Trandafir ×5/);
    assert.match(rows[2], /Ștefan.*Salut! Ce faceți\? Привет!/);
    assert.match(rows[3], /Conectat la @ana\.live/);
    assert.match(await page.getByTestId("status").textContent(), /LIVE · @ana\.live · 1\.204 spectatori · 5 monede/);

    await page.screenshot({ path: path.join(outDir, "studio-1370x890.png") });

    await page.getByTestId("drag-area").dispatchEvent("mousedown", { button: 0 });
    await page.getByTestId("minimize").click();
    await page.getByTestId("close").click();
    assert.deepEqual(await page.evaluate(() => window.__sent), ["window:move", "window:minimize", "window:close"]);

    await page.getByRole("button", { name: "PK" }).click();
    await page.getByTestId("overlay-note").filter({ hasText: "„PK”" }).waitFor();
    assert.equal(server.clipboard, server.overlayUrl("pk"));

    assert.deepEqual(problems, []);
    await context.close();
  });

  it("answers remote-control commands at once", async () => {
    const page = await browser.newPage();
    const problems = watch(page);
    await newStream("studio", () => page.goto(server.studioUrl));
    server.publishStudio({ deck: "next", id: "8d0e7f1c-6a55-4c1e-9b53-0f2a4f1d2c11", phone: true });
    server.publishStudio({ deck: "status", id: "1b9f5a86-2d3e-4e0b-8f4c-7d6e5a4b3c2d", keys: 8, devices: 1 });
    await waitFor("two deckAck calls", () => server.calls.filter((c) => c.name === "deckAck").length === 2);
    const acks = server.calls.filter((c) => c.name === "deckAck").map((c) => c.arg);
    assert.deepEqual(acks[0], { id: "8d0e7f1c-6a55-4c1e-9b53-0f2a4f1d2c11", result: false });
    assert.equal(acks[1].id, "1b9f5a86-2d3e-4e0b-8f4c-7d6e5a4b3c2d");
    for (const key of ["volume", "queue", "alert"]) assert.ok(key in acks[1].result, `status answer lacks ${key}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("speaks Russian when the settings say so", async () => {
    const ru = await new StandIn(uiDir, { config: { lang: "ru" } }).start();
    try {
      const page = await browser.newPage();
      const problems = watch(page);
      const before = ru.opened.studio;
      await page.goto(ru.studioUrl);
      await page.getByRole("heading", { name: "Сохранённые настройки" }).waitFor();
      await waitFor("the studio stream", () => ru.opened.studio > before);
      ru.publishStudio({ event: { mode: "live", name: "ana.live", viewers: 1204, confirmedTotals: { gifts: 2, coins: 21 } }, session: 1 });
      await page.getByTestId("status").filter({ hasText: /LIVE · @ana\.live · 1\s204 зрителя · 21 монета/ }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "ru");
      assert.deepEqual(problems, []);
      await page.close();
    } finally {
      await ru.stop();
    }
  });

  it("keeps at most 200 rows", async () => {
    const page = await browser.newPage({ viewport: { width: 920, height: 580 } });
    const problems = watch(page);
    await newStream("studio", () => page.goto(server.studioUrl));
    for (let i = 1; i <= 205; i++) {
      server.publishStudio({ event: { type: "like", likeCount: i, user: { userId: "9", nickname: "Ion" } }, session: 1 });
    }
    await page.getByTestId("feed-count").filter({ hasText: "200" }).waitFor();
    assert.match(await page.locator("[data-testid=feed] li").first().textContent(), /a dat 205 like-uri/);
    await page.screenshot({ path: path.join(outDir, "studio-920x580.png") });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("works in a plain browser tab and offers a retry when init fails", async () => {
    server.initError = "Disc plin";
    const page = await browser.newPage({ viewport: { width: 1370, height: 890 } });
    const problems = watch(page);
    await page.goto(server.studioUrl);
    await page.getByTestId("init-error").filter({ hasText: "Nu am putut citi setările (Disc plin)." }).waitFor();
    // No window channel outside the program: the buttons must simply do nothing.
    await page.getByTestId("minimize").click();
    await page.getByTestId("close").click();
    server.initError = null;
    await page.getByRole("button", { name: "Încearcă din nou" }).click();
    await page.getByTestId("overlay-base").waitFor();
    // The failed init shows up as the browser's own console line for the 400; nothing else may.
    assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
    await page.close();
  });

  it("loads every face and subset, with tabular digits in the score face", async () => {
    const page = await browser.newPage();
    const problems = watch(page);
    await page.goto(server.studioUrl);
    await page.getByTestId("overlay-base").waitFor();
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
    await page.close();
  });

  it("can load the trim and audience modules", async () => {
    const page = await browser.newPage();
    const problems = watch(page);
    await page.goto(server.studioUrl);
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
      const times = host.textContent;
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
    await page.close();
  });
});

describe("overlay page", () => {
  it("shows the published value over any background and comes back after a dropped stream", async () => {
    server.refuseOverlayStreams = 1; // a full hub answers the first attempt with 503
    const studio = await browser.newPage();
    const overlay = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    const problems = watch(overlay);
    await newStream("overlay", () => overlay.goto(server.overlayUrl("alerts")));
    assert.equal(server.refuseOverlayStreams, 0);
    assert.equal(await overlay.getByTestId("view").textContent(), "Alerte");
    assert.equal(await overlay.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");

    await studio.goto(server.studioUrl);
    await studio.getByTestId("test-overlay").click();
    await overlay.getByTestId("value").filter({ hasText: "Salut din PELDRA Studio!" }).waitFor();
    await studio.getByTestId("overlay-note").filter({ hasText: "Trimis la 1 overlay deschis." }).waitFor();

    await newStream("overlay", () => server.dropOverlayStreams());
    server.publishOverlay({ text: "Mulțumim, Маша, pentru trandafiri! Încă 1.204 inimi" });
    await overlay.getByTestId("value").filter({ hasText: "Mulțumim, Маша, pentru trandafiri! Încă 1.204 inimi" }).waitFor();
    await overlay.waitForTimeout(400); // let the entrance finish before the picture
    // Stand-in for video behind the overlay: bright on the left, dark on the right.
    await overlay.evaluate(() => {
      document.documentElement.style.background = "linear-gradient(90deg, #fff 0 35%, #f5d90a 35% 55%, #3a6ea5 55% 75%, #111 75%)";
    });
    await overlay.screenshot({ path: path.join(outDir, "overlay-alerts.png") });

    // A late overlay gets the last value straight away.
    const late = await browser.newPage();
    await late.goto(server.overlayUrl("nonsense"));
    await late.getByTestId("value").filter({ hasText: "Mulțumim, Маша, pentru trandafiri! Încă 1.204 inimi" }).waitFor();
    assert.equal(await late.getByTestId("view").textContent(), "Toate");

    // The refused attempt logs the browser's own line for the 503; nothing else may.
    assert.deepEqual(problems.filter((p) => !/status of 503|EventSource/.test(p)), []);
    await Promise.all([studio.close(), overlay.close(), late.close()]);
  });
});
