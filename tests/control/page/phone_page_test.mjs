// The phone page in Debian's chromium at a phone viewport, against the real
// remote deck server with a stand-in studio page (control_deck_host).
//
//   node phone_page_test.mjs --host <control_deck_host> --out <screenshot dir> [--lan]
//
// --lan runs the server side in a network namespace on a private address
// (needs root and ip netns). Exit code 77 means skipped.

import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import readline from "node:readline";

const here = path.dirname(fileURLToPath(import.meta.url));
const SKIP = 77;
const args = process.argv.slice(2);
const arg = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : undefined; };
const lan = args.includes("--lan");
const hostBinary = arg("--host");
const outDir = arg("--out") || path.join(here, "screens");
const chromiumPath = process.env.PELDRA_CHROMIUM || "/usr/bin/chromium";

function skip(why) {
  console.log("SKIP: " + why);
  process.exit(SKIP);
}

function loadPlaywright() {
  for (const dir of [here, path.resolve(here, "../../../ui")]) {
    const require = createRequire(path.join(dir, "package.json"));
    try { return require("playwright-core"); } catch { /* next */ }
  }
  return null;
}

// ---- The deck host, spoken to in JSON lines --------------------------------------------

class Host {
  constructor(argv) {
    this.lines = [];
    this.waiters = [];
    this.child = spawn(argv[0], argv.slice(1), { stdio: ["pipe", "pipe", "inherit"] });
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => {
      let v;
      try { v = JSON.parse(line); } catch { return; }
      this.lines.push(v);
      for (const w of [...this.waiters]) w();
    });
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
  }
  say(line) { this.child.stdin.write(line + "\n"); }
  mark() { return this.lines.length; }
  // The first line from `from` on for which pred holds.
  next(pred, from = 0, timeout = 20000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = from; i < this.lines.length; i++) {
          if (pred(this.lines[i])) {
            this.waiters = this.waiters.filter((w) => w !== check);
            clearTimeout(timer);
            resolve(this.lines[i]);
            return true;
          }
        }
        return false;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error("host line not seen: " + pred));
      }, timeout);
      if (!check()) this.waiters.push(check);
    });
  }
  async link(from = 0) {
    const line = await this.next((l) => "link" in l || "error" in l, from);
    if (line.error) throw new Error("remoteStart failed: " + line.error);
    return line.link;
  }
  async quit() {
    this.say("quit");
    const t = setTimeout(() => this.child.kill("SIGKILL"), 3000);
    await this.exited;
    clearTimeout(t);
  }
}

// ---- Optional private network ----------------------------------------------------------

function makeNamespace() {
  if (process.getuid?.() !== 0) skip("LAN mode needs root");
  if (spawnSync("ip", ["netns", "list"]).status !== 0) skip("ip netns does not work here");
  const used = spawnSync("ip", ["-4", "-o", "addr", "show"], { encoding: "utf8" }).stdout || "";
  let prefix = "";
  for (let i = 0; i < 50 && !prefix; i++) {
    const p = `10.${100 + Math.floor(Math.random() * 150)}.${1 + Math.floor(Math.random() * 250)}`;
    if (!used.includes(`inet ${p}.`)) prefix = p;
  }
  const name = `pp${process.pid % 100000}`;
  const script = path.resolve(here, "../lan-netns.sh");
  if (spawnSync(script, ["up", name, prefix], { stdio: "ignore" }).status !== 0) skip("cannot make a network namespace");
  return { name, inside: prefix + ".2", down: () => spawnSync(script, ["down", name], { stdio: "ignore" }) };
}

// ---- The test --------------------------------------------------------------------------

async function main() {
  if (!hostBinary || !existsSync(hostBinary)) skip("no deck host binary");
  if (!existsSync(chromiumPath)) skip("no chromium at " + chromiumPath);
  const playwright = loadPlaywright();
  if (!playwright) skip("playwright-core is not installed (npm ci in tests/control/page)");
  mkdirSync(outDir, { recursive: true });

  const ns = lan ? makeNamespace() : null;
  const argv = ns ? ["ip", "netns", "exec", ns.name, hostBinary, "--lan"] : [hostBinary];
  const host = new Host(argv);
  const browser = await playwright.chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-proxy-server"]
  });
  const problems = [];
  try {
    const context = await browser.newContext({
      viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
      locale: "ro-RO", colorScheme: "dark"
    });
    const page = await context.newPage();
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => {
      // A refused fetch is the page's own business; anything else is a fault.
      if (m.type() === "error" && !/Failed to load resource|ERR_CONNECTION_REFUSED|net::ERR/.test(m.text()))
        problems.push("console: " + m.text());
    });
    const shot = (name) => page.screenshot({ path: path.join(outDir, (lan ? "lan-" : "") + name + ".png"), fullPage: true });
    const text = (sel) => page.locator(sel).innerText();
    const waitText = (sel, want, timeout = 20000) =>
      page.waitForFunction(([s, w]) => {
        const el = document.querySelector(s);
        return el && (w instanceof RegExp ? w.test(el.textContent) : el.textContent === w);
      }, [sel, want], { timeout }).catch(async () => {
        throw new Error(`${sel}: wanted ${want}, found "${await text(sel)}"`);
      });
    const button = (action) => page.locator(`#actions button[data-action="${action}"]`);
    // Every glyph on screen must come from the page's own embedded face, not the phone's system font.
    const cdp = await context.newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const systemGlyphs = async () => {
      await page.evaluate(() => document.fonts.ready);
      const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
      const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "body *" });
      const found = [];
      for (const nodeId of nodeIds) {
        const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
        if (fonts.some((f) => !f.isCustomFont && f.glyphCount > 0)) {
          const { outerHTML } = await cdp.send("DOM.getOuterHTML", { nodeId });
          for (const f of fonts) if (!f.isCustomFont && f.glyphCount > 0) found.push(`${f.familyName} ×${f.glyphCount}: ${outerHTML.slice(0, 120)}`);
        }
      }
      return found;
    };

    // Pairing from the link: the key leaves the address bar.
    const link = await host.link();
    const u = new URL(link);
    if (ns) assert.equal(u.hostname, ns.inside);
    await page.goto(link);
    await waitText("#state", "Conectat");
    assert.equal(new URL(page.url()).hash, "", "the key must leave the address bar");
    assert.equal(page.url(), u.origin + "/?lang=ro");
    const paired = await host.next((l) => l.message?.acceptedInput?.action === "paired");
    assert.equal(paired.message.acceptedInput.route, ns ? "lan" : "local");
    await waitText("#message", "Poți controla PELDRA de aici.");
    assert.equal(await text("#alert"), "Cadou");
    assert.equal(await text("#queue"), "3");
    assert.deepEqual(await systemGlyphs(), [], "Romanian texts in a system font");
    assert.equal(await text("#volume"), "80%");
    assert.match(await text("#count"), /^Expiră în 0[34]:[0-5]\d:[0-5]\d$/);
    assert.equal(await page.locator("#pgrid button").count(), 4);
    assert.equal(await page.locator("#pgrid button").nth(0).getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("#recovery").isHidden(), true);
    for (const [action, on] of [["pause", true], ["resume", false], ["stop", true], ["finish", false],
                                ["endBonus", false], ["bonus2", true], ["hideQuestion", true], ["up", true]]) {
      assert.equal(await button(action).isEnabled(), on, action);
    }
    assert.equal(await text("#pk"), "PK manual · Bonusul durează cel mult 30 s.");
    await shot("connected");

    // Polling: status reads keep coming about every 1.75 s.
    let from = host.mark();
    await host.next((l) => l.command?.deck === "status", from, 10000);

    // An action and its confirmation.
    from = host.mark();
    await button("pause").tap();
    const sent = await host.next((l) => l.command?.deck === "pause", from);
    assert.equal(sent.command.phone, true);
    assert.match(sent.command.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await waitText("#message", "Confirmat · Pauză");
    await host.next((l) => l.message?.acceptedInput?.action === "pause", from);
    await waitText("#alert", "Pauză");
    assert.equal(await button("resume").isEnabled(), true);
    assert.equal(await button("pause").isEnabled(), false);
    await shot("paused");

    // Volume from the slider.
    from = host.mark();
    await page.locator("#slider").fill("35");
    const vol = await host.next((l) => l.command?.deck === "volume", from);
    assert.equal(vol.command.level, 35);
    await waitText("#message", "Confirmat · Volum");
    await waitText("#volume", "35%");

    // Profile.
    from = host.mark();
    await page.locator("#pgrid button").nth(2).tap();
    const prof = await host.next((l) => l.command?.deck === "profile", from);
    assert.equal(prof.command.level, 3);
    await waitText("#message", "Confirmat · Profil");
    await page.waitForFunction(() => document.querySelectorAll("#pgrid button")[2].getAttribute("aria-pressed") === "true");

    // Mute: the button turns into "Redă sunetul" and "down" is off at 0.
    await button("mute").tap();
    await waitText("#message", "Confirmat · Sunet");
    await waitText("#actions button[data-action=mute] span", "Redă sunetul");
    await waitText("#volume", "0%");
    assert.equal(await button("down").isEnabled(), false);

    // A refused action.
    host.say("refuse mark");
    await host.next((l) => l.refused === "mark");
    await button("mark").tap();
    await waitText("#message", "Comanda nu este disponibilă acum.");
    assert.equal(await text("#state"), "Conectat");

    // Reloading finds no key.
    await page.reload();
    await waitText("#state", "Cod QR necesar");
    assert.equal(await page.locator("#recovery").isVisible(), true);
    assert.equal(await text("#recTitle"), "Conectează telefonul");
    assert.equal(await page.locator("#actions").isHidden(), true);
    assert.equal(await text("#message"), "Nu distribui codul QR sau linkul.");
    assert.equal(await text("#tip"), "Accesul complet se oprește în Regie pe PC.");
    await shot("missing");

    // Paired again, then the studio stops the session: the page loses the
    // connection, shows the recovery steps and keeps trying.
    await page.goto(link);
    await waitText("#state", "Conectat");
    host.say("stop");
    await waitText("#state", /^(Conexiune pierdută|Acces indisponibil)$/, 15000);
    assert.equal(await page.locator("#recovery").isVisible(), true);
    assert.equal(await page.locator("#show").isHidden(), true);
    if (await text("#state") === "Conexiune pierdută") {
      assert.equal(await text("#recTitle"), "Restabilește conexiunea");
      assert.equal(await page.locator("#retry").isVisible(), true);
      assert.equal(await text("#message"), "Verifică Wi-Fi și accesul în Regie. Comanda nu va fi retrimisă.");
      assert.match(await text("#step3"), /^Atinge „Reîncearcă”/);
    }
    await shot("lost");

    // A wrong key is refused: "Acces indisponibil", the key is forgotten.
    from = host.mark();
    host.say("start");
    const second = await host.link(from);
    await page.goto(second.replace(/#.*/, "#" + "0".repeat(36)));
    await waitText("#state", "Acces indisponibil");
    assert.equal(await page.locator("#off").isHidden(), true);

    // Russian, and the language button.
    from = host.mark();
    host.say("start ru");
    const russian = await host.link(from);
    assert.match(russian, /\/\?lang=ru#/);
    await page.goto(russian);
    await waitText("#state", "Подключено");
    assert.equal(await text("#alert"), "Пауза");  // the show is still paused
    await button("resume").tap();
    await waitText("#message", "Готово · Продолжить");
    await waitText("#alert", "Подарок");
    assert.equal(await text("#alertLabel"), "Сейчас");
    assert.equal(await text("#lang"), "RO");
    assert.equal(await page.locator("#lang").getAttribute("aria-label"), "Română");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ru");
    assert.match(await text("#count"), /^До конца 0[34]:[0-5]\d:[0-5]\d$/);
    assert.equal(await text("#actions button[data-action=resume] span"), "Продолжить");
    await shot("russian");
    await page.locator("#lang").tap();
    await waitText("#alertLabel", "Alertă curentă");
    assert.equal(await text("#lang"), "RU");
    await page.locator("#lang").tap();

    // No answer to status: the connection counts as lost.
    host.say("silent status");
    await waitText("#state", "Связь потеряна", 15000);
    await waitText("#message", "Проверьте Wi-Fi и доступ на ПК. Команда не повторится.");
    await shot("russian-lost");
    assert.deepEqual(await systemGlyphs(), [], "Russian texts in a system font");

    // The end of the session's life: the countdown runs out.
    host.say("answer status");
    from = host.mark();
    host.say("start");
    const late = await host.link(from);
    await page.goto(late);
    await waitText("#state", "Conectat");
    // Six seconds left: time for a status read or two to show the last seconds, even on a busy machine.
    host.say("advance 14394");
    await waitText("#count", /^Expiră în 00:00:0\d$/, 15000);
    await waitText("#state", "Sesiune expirată", 20000);
    assert.equal(await page.locator("#recovery").isVisible(), true);

    // Wide landscape layout.
    from = host.mark();
    host.say("start");
    const wide = await host.link(from);
    await page.setViewportSize({ width: 844, height: 390 });
    await page.goto(wide);
    await waitText("#state", "Conectat");
    const columns = await page.evaluate(() => getComputedStyle(document.getElementById("actions")).gridTemplateColumns.split(" ").length);
    assert.equal(columns, 5);
    await shot("landscape");

    assert.deepEqual(problems, []);
    console.log("phone page: all checks passed; screenshots in " + outDir);
  } finally {
    await browser.close();
    await host.quit();
    ns?.down();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
