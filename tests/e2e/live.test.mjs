// The whole show, end to end: the LIVE simulator stands in for TikTok, the real
// program runs in its test profile with the scripted desktop, and Debian's
// Chromium loads the studio page from the program's own address and one overlay
// page per view. The studio is driven the way a streamer drives it (type the
// name, press Connect) and every view is checked for the live data it should
// show. The overlays get viewers' pictures from the simulator's CDN; the studio
// runs in a browser that cannot reach it, so its own faces must stand in.
// Screenshots of the studio (at its window size and at 1920×1080) and of each
// view at 1920×1080 land in PELDRA_TEST_OUT for people to look at.

import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { launch as launchChromium, pngSize, shot, waitFor, watch } from "../ui/browser.mjs";

const binary = process.env.PELDRA_STUDIO_BIN;
const python = process.env.PELDRA_PYTHON || "/usr/bin/python3";
const simScript = process.env.PELDRA_LIVE_SIM;

const VIEWS = ["all", "top", "pk", "goal", "game", "alerts", "battle", "mascot", "audience"];
const FULL_HD = { width: 1920, height: 1080 };
// The studio window on a 1920×1080 desktop (the program's own window rule).
const WINDOW = { width: 1370, height: 890 };
// Slow enough that the feed visibly fills, quick enough to stay well inside the time budget.
const PACE_S = 0.3;

/** Reads newline-separated JSON objects from a stream, handing each to `onLine`. */
function jsonLines(stream, onLine) {
  let rest = "";
  stream.setEncoding("utf8");
  stream.on("data", (chunk) => {
    rest += chunk;
    let nl;
    while ((nl = rest.indexOf("\n")) >= 0) {
      const line = rest.slice(0, nl).trim();
      rest = rest.slice(nl + 1);
      if (!line.startsWith("{")) continue;
      try {
        onLine(JSON.parse(line));
      } catch {
        // Not ours to judge here; the waits below say what went missing.
      }
    }
  });
}

/** A child's first JSON line, or an error with what it said on standard error. */
function firstLine(child, what, seen) {
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} printed no start line; stderr: ${stderr}`)), 15000);
    let first = true;
    jsonLines(child.stdout, (v) => {
      if (first) {
        first = false;
        clearTimeout(timer);
        resolve(v);
      } else seen?.push(v);
    });
    child.on("exit", (code) => reject(new Error(`${what} ended with ${code}: ${stderr}`)));
  });
}

function ended(child, ms) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(true);
    const timer = setTimeout(() => resolve(false), ms);
    child.on("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

/**
 * Debian's Chromium, where no name but 127.0.0.1 resolves, so that nothing
 * leaves this machine. With `cdnPort`, TikTok's picture host goes to the
 * simulator's CDN (the pages load viewers' pictures straight from there);
 * without it, every TikTok picture fails at once, as on a machine offline.
 */
function launch(cdnPort) {
  const cdn = cdnPort ? `MAP p16-webcast.tiktokcdn.com:443 127.0.0.1:${cdnPort},` : "";
  return launchChromium([`--host-resolver-rules=${cdn}MAP * ~NOTFOUND,EXCLUDE 127.0.0.1`]);
}

/** Pictures that failed and show the browser's broken-image sign instead. */
function brokenPictures(page) {
  return page.evaluate(() => [...document.images].filter((i) => i.complete && i.naturalWidth === 0).map((i) => i.getAttribute("src")));
}

/** Every alert an overlay page put on screen, in order, kept in the page itself. */
function recordAlerts(page) {
  return page.addInitScript(() => {
    const seen = [];
    Object.defineProperty(window, "seenAlerts", { value: seen });
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-testid="alert"]')) {
        const uid = el.getAttribute("data-uid");
        if (!seen.some((a) => a.uid === uid)) seen.push({ uid, text: el.textContent });
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

/** Waits until the page's pictures and fonts have loaded, so a screenshot shows what a viewer sees. */
async function settled(page) {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  // Entrances and other short moves end first; timer bars and endless loops run on.
  await page.evaluate(() =>
    Promise.all(
      document.getAnimations()
        .filter((a) => {
          const end = a.effect?.getComputedTiming().endTime;
          return Number.isFinite(end) && end - (Number(a.currentTime) || 0) < 1500;
        })
        .map((a) => a.finished.catch(() => undefined)),
    ).then(() => undefined),
  );
  await waitFor("the pictures to load", () => page.evaluate(() => [...document.images].every((i) => i.complete)), 30000);
}

async function settledShot(page, name) {
  await settled(page);
  await shot(page, name);
  assert.deepEqual(await brokenPictures(page), [], `broken pictures in ${name}`);
}

describe("the show end to end", { skip: (!binary || !simScript) && "PELDRA_STUDIO_BIN or PELDRA_LIVE_SIM is not set" }, () => {
  let work;
  let browser;
  let offline;
  let sim;
  let simInfo;
  const simSeen = [];
  let program;
  let urls;
  let shellDir;

  before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), "peldra-e2e-"));
    shellDir = path.join(work, "shell");
    for (const d of ["shell", "home", "run", "tmp"]) await fs.mkdir(path.join(work, d), { recursive: true });
    // The simulator ends when its standard input closes, so it never outlives this test.
    sim = spawn(python, [simScript, "--scenario", "lively", "--pace", String(PACE_S), "--exit-on-stdin-eof"], {
      stdio: ["pipe", "pipe", "pipe"],
    });
    simInfo = await firstLine(sim, "the simulator", simSeen);
    browser = await launch(simInfo.ports["p16-webcast.tiktokcdn.com"]);
    offline = await launch(0);
    // Only what a test gives it: no proxy or desktop settings of the machine leak in.
    program = spawn(binary, ["--test-profile"], {
      env: {
        PATH: "/usr/bin:/bin",
        HOME: path.join(work, "home"),
        XDG_CONFIG_HOME: path.join(work, "config"),
        XDG_DATA_HOME: path.join(work, "data"),
        XDG_RUNTIME_DIR: path.join(work, "run"),
        TMPDIR: path.join(work, "tmp"),
        PELDRA_TEST_SHELL: shellDir,
        PELDRA_TEST_RESOLVE: simInfo.resolve,
        SSL_CERT_FILE: simInfo.ca,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    urls = await firstLine(program, "the program");
  });

  after(async () => {
    await browser?.close();
    await offline?.close();
    if (program && program.exitCode === null) {
      await fs.writeFile(path.join(shellDir, "close"), "");
      if (!(await ended(program, 5000))) program.kill("SIGKILL");
    }
    if (sim && sim.exitCode === null) {
      sim.stdin.end();
      if (!(await ended(sim, 3000))) sim.kill("SIGKILL");
    }
    if (work) await fs.rm(work, { recursive: true, force: true });
  });

  it("connects through the studio page, and every overlay view shows the room", async () => {
    const pages = {};
    try {
      await theShow(pages);
    } catch (e) {
      // What each page showed when it went wrong, for whoever reads the failure.
      for (const [name, page] of Object.entries(pages)) await shot(page, `failed-${name}.png`).catch(() => {});
      throw e;
    }
  });

  async function theShow(pages) {
    assert.equal(simInfo.user, "peldra_demo");
    // The studio page where TikTok's pictures cannot be had: its own faces stand in for them.
    const studio = await offline.newPage({ viewport: WINDOW });
    pages.studio = studio;
    studio.setDefaultTimeout(30000);
    const studioProblems = watch(studio);
    await studio.goto(urls.studio);
    await studio.getByTestId("room").waitFor();
    await assert.doesNotReject(studio.getByTestId("status").filter({ hasText: "Neconectat la TikTok" }).waitFor());

    // A poll round runs through the connect, so the game view has something to draw.
    await studio.getByTestId("nav-game").click();
    await studio.getByTestId("question-add").click();
    const question = studio.getByTestId("question-1");
    const inputs = question.locator("input");
    await inputs.nth(0).fill("Ce jucăm diseară?");
    await inputs.nth(1).fill("Minecraft");
    await inputs.nth(2).fill("Fortnite");
    await studio.getByTestId("game-start").click();
    await studio.getByTestId("game-phase").filter({ hasText: "Votarea e deschisă." }).waitFor();
    await studio.getByTestId("nav-live").click();

    // One overlay page per view, as a broadcasting program would load them, before the room starts.
    const overlays = {};
    const overlayProblems = {};
    await Promise.all(
      VIEWS.map(async (v) => {
        // Only the program is given the simulator's throwaway CA; the browser takes its certificate as it is.
        const page = await browser.newPage({ viewport: FULL_HD, ignoreHTTPSErrors: true });
        if (v === "alerts" || v === "all") await recordAlerts(page);
        page.setDefaultTimeout(30000);
        overlayProblems[v] = watch(page);
        await page.goto(`${urls.overlay}overlay.html?view=${v}`);
        overlays[v] = page;
        pages[`view-${v}`] = page;
      }),
    );
    await overlays.game.getByTestId("view-game").filter({ hasText: "Ce jucăm diseară?" }).waitFor();

    // Connect the way a streamer does: the name in the field, then the button.
    await studio.getByTestId("username").fill(simInfo.user);
    await studio.getByTestId("connect").click();
    await studio.getByTestId("status").filter({ hasText: `LIVE · @${simInfo.user}` }).waitFor();
    await studio.getByTestId("room-state").filter({ hasText: `Conectat la @${simInfo.user} · camera ${simInfo.roomId}` }).waitFor();
    // Alerts: one plays while the others wait their turn (for a few seconds at most).
    await studio.getByTestId("now-alert").waitFor();
    await studio.getByTestId("queue").waitFor();

    // The big gift's alert is on screen for its six seconds a little after the start: watch for it from now on.
    const giftAlert = "Bogdan a trimis Galaxy";
    // Its picture is checked while it shows: a busy queue shortens what is on screen.
    const giftShot = (async () => {
      await overlays.alerts.locator('[data-testid="alert"]:not(.leaving)').filter({ hasText: giftAlert }).waitFor({ timeout: 30000 });
      await overlays.alerts.waitForFunction(() => {
        const img = document.querySelector('[data-testid="alert"] .alert-gift');
        return img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0 && img.src.endsWith("/gifts/11046.webp");
      }).catch(() => assert.fail("the gift alert shows the gift's picture"));
      await settledShot(overlays.alerts, "view-alerts.png");
    })();
    giftShot.catch(() => undefined);  // awaited below; a failure before then is not unhandled

    // The battle and the PK bonus stay on screen only a while after they end: catch them first.
    const battle = overlays.battle.getByTestId("view-battle");
    await battle.filter({ hasText: "Rival Live" }).filter({ hasText: "1.003" }).filter({ hasText: "250" }).waitFor();
    const pk = overlays.pk.getByTestId("view-pk");
    await pk.filter({ hasText: "×2" }).filter({ hasText: "1.003 – 250" }).waitFor();
    await settledShot(overlays.pk, "view-pk.png");
    await settledShot(overlays.battle, "view-battle.png");
    await overlays.all.getByTestId("view-battle").filter({ hasText: "1.003" }).waitFor();
    await settledShot(overlays.all, "view-all.png");
    // Our side (listed first) won 1.003 to 250.
    await battle.filter({ hasText: "Victorie!" }).waitFor();

    // The big gift goes before the fans' alerts that wait; both views that play alerts show it,
    // and the overlays confirm what they play.
    await giftShot;
    await studio.getByTestId("now").filter({ hasText: /Pornită pe 2 overlay-uri/ }).waitFor();
    const seen = () => overlays.all.evaluate(() => window.seenAlerts.map((a) => a.text));
    await waitFor("the gift alert on the whole scene", async () => (await seen()).some((a) => a.includes(giftAlert))).catch(async (e) => {
      throw new Error(`${e.message}; it showed: ${JSON.stringify(await seen())}`);
    });

    // The status pill and the figures add up the scripted room.
    await studio.getByTestId("status").filter({ hasText: "1.250 spectatori" }).filter({ hasText: "1.003 monede" }).waitFor();
    const stat = (id) => studio.getByTestId(id).locator(".stat-value");
    const expected = { "stat-viewers": "1.250", "stat-coins": "1.003", "stat-likes": "15", "stat-follows": "1", "stat-shares": "1" };
    for (const [id, value] of Object.entries(expected)) {
      await waitFor(`${id} to read ${value}`, async () => (await stat(id).textContent()) === value, 30000);
    }
    // Three roses in one streak (its end came twice) and one Galaxy.
    assert.equal(await stat("stat-gifts").textContent(), "4");

    // The feed has the room's events, newest first.
    const feed = studio.getByTestId("feed");
    for (const text of ["salut 👋", "Galaxy", "Rose", "Елена", "Cristi 🎮", "Dana"]) await feed.filter({ hasText: text }).waitFor();
    assert.ok(Number(await studio.getByTestId("feed-count").textContent()) >= 10);

    // The calmer views.
    const top = overlays.top.getByTestId("view-top");
    await top.locator(".top-row.rank-1").filter({ hasText: "Bogdan" }).filter({ hasText: "1.000" }).waitFor();
    await top.locator(".top-row.rank-2").filter({ hasText: "Ana 🌸" }).filter({ hasText: "3" }).waitFor();
    await settledShot(overlays.top, "view-top.png");

    // 1.003 coins passed the 1.000 goal: the bar moved on by the default step.
    await overlays.goal.locator('[data-testid="view-goal"]:not(.done)').filter({ hasText: "1.003 / 2.000" }).waitFor();
    await settledShot(overlays.goal, "view-goal.png");

    await overlays.game.getByTestId("view-game").filter({ hasText: "Minecraft" }).filter({ hasText: "Fortnite" }).waitFor();
    await settledShot(overlays.game, "view-game.png");

    const audience = overlays.audience.getByTestId("view-audience");
    await audience.filter({ hasText: "1.250" }).filter({ hasText: "15" }).filter({ hasText: "Ana 🌸" }).filter({ hasText: "Cristi 🎮" }).waitFor();
    await settledShot(overlays.audience, "view-audience.png");

    await overlays.mascot.getByTestId("view-mascot").locator("img").waitFor();
    await settledShot(overlays.mascot, "view-mascot.png");

    // Every overlay page reported itself to the studio through the program.
    await studio.getByTestId("nav-overlays").click();
    const sources = studio.getByTestId("sources").locator(".source-list li");
    await waitFor("a source report from every view", async () => (await sources.filter({ hasText: "1920×1080" }).count()) >= VIEWS.length, 15000);
    for (const v of VIEWS) await studio.getByTestId(`view-card-${v}`).locator(".view-live").filter({ hasText: "1" }).waitFor();
    await studio.getByTestId("sources").scrollIntoViewIfNeeded();
    await settledShot(studio, "studio-overlays.png");

    await studio.getByTestId("nav-live").click();
    await studio.getByTestId("stats").waitFor();
    assert.equal(await studio.locator("main.main").evaluate((m) => m.scrollTop), 0, "the section opens at its top");
    await settledShot(studio, "studio-live.png");
    await studio.setViewportSize(FULL_HD);
    await settledShot(studio, "studio-live-1920.png");

    // What the simulator saw of the program: the lookup, the socket, an ack for the frame that asked for one, pictures.
    const events = simSeen.map((e) => e.event);
    for (const e of ["lookup", "enter", "ack", "giftList", "picture"]) assert.ok(events.includes(e), `the simulator saw no ${e}: ${events.join(",")}`);
    assert.ok(simSeen.some((e) => e.event === "ack" && e.logId === 77));
    // The gift's picture came through the program (the pages ask the program, never the CDN, for gifts).
    assert.ok(simSeen.some((e) => e.event === "picture" && e.path === "/gift/11046.png"));
    assert.deepEqual(simSeen.filter((e) => ["rejected", "bad", "unexpected"].includes(e.event)), []);

    for (const name of ["studio-live.png", ...VIEWS.map((v) => `view-${v}.png`)]) {
      const size = pngSize(await fs.readFile(path.join(process.env.PELDRA_TEST_OUT, name)));
      assert.deepEqual(size, name.startsWith("studio") ? { w: WINDOW.width, h: WINDOW.height } : { w: 1920, h: 1080 }, name);
    }
    for (const v of VIEWS) assert.deepEqual(overlayProblems[v], [], `overlay ${v}`);
    // The studio's browser is offline on purpose: TikTok's pictures fail there.
    assert.deepEqual(studioProblems.filter((p) => !p.includes("ERR_NAME_NOT_RESOLVED")), []);
  }
});
