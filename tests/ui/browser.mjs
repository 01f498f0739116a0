// What the page tests share: Debian's Chromium through playwright-core, a
// waitFor helper, a watch on everything a clean page must never print, and the
// stand-in and pages each test opens for itself.

import { before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { createRequire } from "node:module";
import { StandIn } from "./standin.mjs";
import { STUDIO_CONFIG, giftPictures } from "./fixtures.mjs";

export const uiDir = process.env.PELDRA_UI_DIR;
export const outDir = process.env.PELDRA_TEST_OUT;
const modules = process.env.PELDRA_UI_MODULES;
assert.ok(uiDir && modules && outDir, "PELDRA_UI_DIR, PELDRA_UI_MODULES and PELDRA_TEST_OUT must be set");
const { chromium } = createRequire(path.join(modules, "..", "package.json"))("playwright-core");

// Generous, because a test only waits this long when it is about to fail: a
// 2-core machine running several browsers at once can take seconds per step.
export const WAIT_MS = 20000;
export const ACTION_MS = 30000;

/** Debian's Chromium, headless; `extraArgs` go after the flags every page test needs. */
export async function launch(extraArgs = []) {
  await fs.mkdir(outDir, { recursive: true });
  return chromium.launch({
    executablePath: process.env.PELDRA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
      // Overlays in a broadcasting program play sound without a click, and so must they here.
      "--autoplay-policy=no-user-gesture-required",
      ...extraArgs,
    ],
  });
}

/** The file's one browser and its gift pictures, set up by `shareBrowser`. */
export let browser;
export let gifts;

/** Opens one browser and draws the gift pictures once for every test in the file. */
export function shareBrowser() {
  before(async () => {
    browser = await launch();
    gifts = await giftPictures(browser);
  });
  after(async () => {
    await browser?.close();
    if (gifts) await fs.rm(gifts, { recursive: true, force: true });
  });
}

/** A stand-in of the program's server for one test. */
export async function standIn(t, config = { lang: "ro", volume: 80 }) {
  const s = await new StandIn(uiDir, { config, giftsDir: gifts }).start();
  t.after(() => s.stop());
  return s;
}

/** A page of the shared browser for one test. */
export async function tab(t, viewport = { width: 1920, height: 1080 }) {
  const p = await browser.newPage({ viewport });
  p.setDefaultTimeout(ACTION_MS);
  t.after(() => p.close());
  return p;
}

/** The studio, ready: its settings read and its stream open. */
export async function openStudio(t, s) {
  const studio = await tab(t, { width: 1370, height: 890 });
  await newStream(s, "studio", () => studio.goto(s.studioUrl));
  await studio.getByTestId("room").waitFor();
  await waitFor("the first publish", () => s.published.length > 0);
  return studio;
}

/** A fresh stand-in and studio page for one test, in a context of its own. */
export async function studio(t, { config = STUDIO_CONFIG, viewport = { width: 1370, height: 890 }, ipc = true, init = null } = {}) {
  const server = await new StandIn(uiDir, { config: structuredClone(config), giftsDir: gifts }).start();
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(ACTION_MS);
  if (ipc) {
    await context.addInitScript(() => {
      window.__sent = [];
      window.ipc = { postMessage: (m) => window.__sent.push(m) };
    });
  }
  // A script of the test's own before the page's, such as taking an engine feature away.
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const problems = watch(page);
  t.after(async () => {
    await context.close();
    await server.stop();
  });
  await newStream(server, "studio", () => page.goto(server.studioUrl));
  await page.getByTestId("room").waitFor();
  return { server, page, problems };
}

/** What the page asked the program to do under `name`, in order. */
export const calls = (server, name) => server.calls.filter((c) => c.name === name);

export async function waitFor(what, predicate, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/**
 * Waits until the page's entrances and transitions have run out: no running
 * animation that ends within `longestMs` is left (endless loops and long timers
 * such as an alert's countdown keep running). Polled, because a finished
 * entrance can start the next one.
 */
export async function settled(page, { longestMs = 3000, timeoutMs = WAIT_MS } = {}) {
  await waitFor("the page's animations to finish", () => page.evaluate((longest) => document.getAnimations().every((a) => {
    if (a.playState !== "running" && a.playState !== "pending") return true;
    const t = a.effect?.getComputedTiming();
    return !t || !Number.isFinite(t.endTime) || t.endTime > longest;
  }), longestMs), timeoutMs);
}

/** Waits until `role` has one more stream than before `action` ran. */
export async function newStream(server, role, action) {
  const before = server.opened[role];
  await action();
  await waitFor(`a new ${role} stream`, () => server.opened[role] > before);
}

/**
 * Console errors, page errors and failed requests; a clean page has none. The
 * browser's own lines for a refused request (a 4xx/5xx the test asked for) are
 * left to the test to allow.
 */
export function watch(page) {
  const problems = [];
  page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
  page.on("pageerror", (e) => problems.push(`page: ${e.message}`));
  page.on("requestfailed", (r) => {
    // Streams cut on purpose, media or speech a page stopped loading, and a report in flight when
    // the test moved the page on, end as failed requests.
    const url = r.url();
    const error = r.failure()?.errorText ?? "";
    const report = /\/(source|receipt)$/.test(url) && error === "net::ERR_ABORTED";
    if (!url.endsWith("/events") && !/\/(media|speech)\//.test(url) && !report) problems.push(`request: ${url} ${error}`);
  });
  return problems;
}

export function shot(page, name, options = {}) {
  return page.screenshot({ path: path.join(outDir, name), ...options });
}

/** Width and height of a PNG from its header. */
export function pngSize(bytes) {
  return { w: bytes.readUInt32BE(16), h: bytes.readUInt32BE(20) };
}
