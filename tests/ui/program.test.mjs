// The pages against the program itself: peldra-studio in its test profile, with
// the scripted desktop (no window, no display), driven from Debian's Chromium.
// Checks what only the real server can show: its access rules and headers for
// the pages, the relay of a Stream Deck press to the page and back, the overlay
// stream's kept state, overlay reports, and the dialogs and clipboard.

import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { ACTION_MS, WAIT_MS, launch, waitFor, watch } from "./browser.mjs";
import { wav } from "./fixtures.mjs";
import { readQr } from "./qr.mjs";

const binary = process.env.PELDRA_STUDIO_BIN;

let browser;
let program;
let urls;
let shellDir;
let work;

/** A loopback port where nothing listens (connections are refused). */
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** Starts the program and reads the one JSON line it prints when its server listens. */
async function startProgram() {
  work = await fs.mkdtemp(path.join(os.tmpdir(), "peldra-program-"));
  shellDir = path.join(work, "shell");
  await fs.mkdir(shellDir);
  const clip = path.join(work, "Aplauze mari.wav");
  await fs.writeFile(clip, wav(1));
  await fs.writeFile(path.join(shellDir, "answers.json"), JSON.stringify([{ open: [clip] }, { save: path.join(work, "public.csv") }]));
  program = spawn(binary, ["--test-profile"], {
    env: {
      ...process.env, PELDRA_TEST_SHELL: shellDir, XDG_CONFIG_HOME: path.join(work, "config"), HOME: work,
      // Twitch's chat socket is a loopback port that refuses: the relay runs and retries, reaching nothing outside.
      PELDRA_TEST_RESOLVE: `irc-ws.chat.twitch.tv:443=127.0.0.1:${await closedPort()}`,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  program.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`the program printed no start line; stderr: ${stderr}`)), 15000);
    program.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.trim().startsWith("{"));
      if (!line) return;
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
    program.on("exit", (code) => reject(new Error(`the program ended with ${code}: ${stderr}`)));
  });
}

describe("pages against the program", { skip: !binary && "PELDRA_STUDIO_BIN is not set" }, () => {
  before(async () => {
    browser = await launch();
    urls = await startProgram();
  });

  after(async () => {
    await browser?.close();
    if (program && program.exitCode === null) {
      await fs.writeFile(path.join(shellDir, "close"), "");
      await new Promise((r) => {
        const timer = setTimeout(() => {
          program.kill("SIGKILL");
          r();
        }, 3000);
        program.on("exit", () => {
          clearTimeout(timer);
          r();
        });
      });
    }
    if (work) await fs.rm(work, { recursive: true, force: true });
  });

  it("runs the show: alerts reach an overlay, a Stream Deck press is answered, dialogs and clipboard work", async (t) => {
    const overlay = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    const studio = await browser.newPage({ viewport: { width: 1370, height: 890 } });
    t.after(() => Promise.all([overlay.close(), studio.close()]));
    for (const p of [overlay, studio]) p.setDefaultTimeout(ACTION_MS);
    const overlayProblems = watch(overlay);
    const studioProblems = watch(studio);

    await overlay.goto(`${urls.overlay}overlay.html?view=all`);
    await studio.goto(urls.studio);
    await studio.getByTestId("room").waitFor();

    // An alert goes from the studio through publish to the overlay.
    await studio.getByTestId("test-gift").click();
    await overlay.getByTestId("alert").filter({ hasText: "Ana Test a trimis Trandafir ×5" }).waitFor();

    // A Stream Deck press: the program relays it to the page and returns the page's answer.
    const press = async (action) => {
      const r = await fetch(urls.deck, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ action, keys: 8, devices: 1 }) });
      return { status: r.status, body: await r.json() };
    };
    const status = await press("status");
    assert.equal(status.status, 200);
    assert.equal(status.body.alert, "gift");
    assert.ok(status.body.volume >= 0 && status.body.queue >= 0);
    assert.deepEqual(await press("pause"), { status: 200, body: true });
    assert.equal((await press("status")).body.paused, true);
    await studio.locator(".banner-paused").waitFor();

    // The overlay's reports pass the program's checks and reach the studio.
    await studio.getByTestId("nav-overlays").click();
    await studio.getByTestId("sources").locator(".source-list li").filter({ hasText: "1280×720" }).waitFor({ timeout: WAIT_MS });

    // A late overlay starts from the state the program kept.
    const late = await browser.newPage();
    t.after(() => late.close());
    await late.goto(`${urls.overlay}overlay.html?view=alerts`);
    await late.getByTestId("alert").waitFor();

    // Copy puts the view's address on the (scripted) clipboard.
    await studio.getByTestId("copy-pk").click();
    await studio.getByTestId("overlay-note").waitFor();
    assert.equal((await fs.readFile(path.join(shellDir, "clipboard.txt"), "utf8")).trim(), `${urls.overlay}overlay.html?view=pk`);

    // Import through the open dialog; the program copies the file into its media folder.
    await studio.getByTestId("nav-media").click();
    await studio.getByTestId("media-import").click();
    await studio.getByTestId("media-list").filter({ hasText: "Aplauze mari.wav" }).waitFor();

    // Export through the save dialog: a CSV that spreadsheet programs open right.
    await studio.getByTestId("nav-audience").click();
    await studio.getByTestId("export-csv").click();
    await studio.getByTestId("audience-note").filter({ hasText: "Fișierul CSV a fost salvat." }).waitFor();
    const csv = await fs.readFile(path.join(work, "public.csv"));
    assert.deepEqual([...csv.subarray(0, 3)], [0xef, 0xbb, 0xbf]);

    // The settings went to studio.json through save.
    await waitFor("the settings saved", async () => {
      const saved = JSON.parse(await fs.readFile(path.join(urls.dataRoot, "studio.json"), "utf8").catch(() => "{}"));
      return saved.config?.media?.[0]?.name === "Aplauze mari.wav";
    });
    assert.deepEqual(overlayProblems, []);
    assert.deepEqual(studioProblems.filter((p) => !/status of 400/.test(p)), []);
  });

  it("pairs a phone from Regie: the link of the QR code opens the program's phone page, which reads the show", async (t) => {
    const studio = await browser.newPage({ viewport: { width: 1370, height: 890 } });
    const phone = await browser.newPage({ viewport: { width: 390, height: 844 } });
    t.after(() => Promise.all([studio.close(), phone.close()]));
    for (const p of [studio, phone]) p.setDefaultTimeout(8000);
    const problems = watch(studio);
    await studio.goto(urls.studio);
    await studio.getByTestId("room").waitFor();
    await studio.getByTestId("nav-remote").click();
    // This PC only: the test reaches no address but loopback.
    await studio.getByTestId("remote-start-local").click();
    const link = await readQr(studio);
    assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/\?lang=ro#[0-9a-f-]{36}$/);

    await phone.goto(link);
    await phone.locator("#state").filter({ hasText: "Conectat" }).waitFor();
    await studio.getByTestId("remote-state").filter({ hasText: /^Telefon conectat · ultima citire la/ }).waitFor();
    // A press on the phone reaches the show.
    await phone.getByRole("button", { name: "Pauză", exact: true }).click();
    await phone.locator("#alert").filter({ hasText: "Pauză" }).waitFor();
    await studio.getByTestId("nav-live").click();
    await studio.locator(".banner-paused").waitFor();
    await studio.getByTestId("nav-remote").click();

    await studio.getByTestId("remote-stop").click();
    await studio.getByTestId("remote-qr").waitFor({ state: "detached" });
    await phone.locator("#state").filter({ hasText: /Acces indisponibil|Conexiune pierdută/ }).waitFor({ timeout: 10000 });

    // The program's own relay: Twitch refuses, and the box follows its retry.
    await studio.getByTestId("nav-game").click();
    await studio.getByTestId("twitch").locator("input").fill("peldra");
    await studio.getByTestId("twitch-join").click();
    await studio.locator("[data-testid=twitch-state][data-state=retry]").filter({ hasText: "Se reconectează…" }).waitFor();
    await studio.getByTestId("twitch").getByRole("button", { name: "Deconectează" }).click();
    await studio.locator("[data-testid=twitch-state][data-state=off]").waitFor();
    assert.equal(await studio.getByTestId("toast").filter({ hasText: "Twitch" }).count(), 0);
    assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
  });
});
