// What the page tests share: Debian's Chromium through playwright-core, a
// waitFor helper, and a watch on everything a clean page must never print.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { createRequire } from "node:module";

export const uiDir = process.env.PELDRA_UI_DIR;
export const outDir = process.env.PELDRA_TEST_OUT;
const modules = process.env.PELDRA_UI_MODULES;
assert.ok(uiDir && modules && outDir, "PELDRA_UI_DIR, PELDRA_UI_MODULES and PELDRA_TEST_OUT must be set");
const { chromium } = createRequire(path.join(modules, "..", "package.json"))("playwright-core");

export const WAIT_MS = 5000;

export async function launch() {
  await fs.mkdir(outDir, { recursive: true });
  return chromium.launch({
    executablePath: process.env.PELDRA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
      // Overlays in a broadcasting program play sound without a click, and so must they here.
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
}

export async function waitFor(what, predicate, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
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
    // Streams cut on purpose, media a page stopped loading, and a report in flight when
    // the test moved the page on, end as failed requests.
    const url = r.url();
    const error = r.failure()?.errorText ?? "";
    const report = /\/(source|receipt)$/.test(url) && error === "net::ERR_ABORTED";
    if (!url.endsWith("/events") && !/\/media\//.test(url) && !report) problems.push(`request: ${url} ${error}`);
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
