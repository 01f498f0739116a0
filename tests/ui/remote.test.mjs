// Regie in Debian's Chromium against the stand-in: the phone deck's pairing QR
// code (read back from the screen with a QR reader), its state, time left and
// failures, and the Stream Deck check and install with every answer worded.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, shareBrowser, shot, studio, waitFor } from "./browser.mjs";
import { STUDIO_CONFIG } from "./fixtures.mjs";
import { importSources, FakeClock } from "./bundle.mjs";
import { readQr } from "./qr.mjs";

shareBrowser();

const WORDS = {
  ro: { nav: "Regie", title: "Stream Deck și telefon", show: "Arată codul QR", left: /^Expiră în 0[34]:[0-5]\d:[0-5]\d$/, waiting: "Se așteaptă telefonul…", paired: /^Telefon conectat din rețeaua locală · ultima citire la \d\d:\d\d:\d\d$/, noLan: /PC-ul nu are o adresă în rețeaua locală/ },
  ru: { nav: "Управление", title: "Stream Deck и телефон", show: "Показать QR-код", left: /^До конца 0[34]:[0-5]\d:[0-5]\d$/, waiting: "Ждём телефон…", paired: /^Телефон подключён по локальной сети · последний запрос в \d\d:\d\d:\d\d$/, noLan: /У ПК нет адреса в локальной сети/ },
};

describe("Regie: the phone deck", () => {
  for (const lang of ["ro", "ru"]) {
    it(`pairs a phone through a QR code, shows its state and time left, and stops in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      await page.getByTestId("nav-remote").filter({ hasText: w.nav }).click();
      await page.getByRole("heading", { name: w.title, exact: true }).waitFor();
      await page.getByTestId("remote-start").filter({ hasText: w.show }).click();
      await page.getByTestId("remote-qr").waitFor();
      assert.deepEqual(calls(server, "remoteStart")[0].arg, { local: false, lang });
      assert.equal(await readQr(page), server.remote.link);
      assert.match(server.remote.link, new RegExp(`^http://192\\.168\\.1\\.20:\\d+/\\?lang=${lang}#[0-9a-f-]{36}$`));
      assert.match((await page.getByTestId("remote-left").textContent()).trim(), w.left);
      assert.equal((await page.getByTestId("remote-state").textContent()).trim(), w.waiting);
      // The key stays off the screen's text: only the QR code carries it.
      assert.doesNotMatch(await page.getByTestId("remote-link").textContent(), new RegExp(server.remote.key));
      await shot(page, `regie-phone-${lang}.png`);

      // A phone reads the show: the program says so on the studio stream.
      server.publishStudio({ acceptedInput: { action: "paired", route: "lan" } });
      await waitFor("the paired state", async () => w.paired.test((await page.getByTestId("remote-state").textContent()).trim()));

      // The session keeps running while another section is on show.
      await page.getByTestId("nav-live").click();
      await page.getByTestId("nav-remote").click();
      assert.equal(await readQr(page), server.remote.link);

      // A new code is a new session; the old phone loses access.
      const first = server.remote.link;
      await page.getByTestId("remote-renew").click();
      await waitFor("a second session", () => calls(server, "remoteStart").length === 2);
      await waitFor("the new code", async () => (await readQr(page)) === server.remote.link);
      assert.notEqual(server.remote.link, first);
      assert.equal((await page.getByTestId("remote-state").textContent()).trim(), w.waiting);

      await page.getByTestId("remote-stop").click();
      await page.getByTestId("remote-qr").waitFor({ state: "detached" });
      assert.equal(calls(server, "remoteStop").length, 1);
      assert.equal(server.remote, null);
      await page.getByTestId("remote-start").waitFor();
      assert.deepEqual(problems, []);
    });
  }

  it("says why a LAN session cannot start and offers this PC only", async (t) => {
    const { server, page, problems } = await studio(t);
    server.lanAddress = null;
    await page.getByTestId("nav-remote").click();
    await page.getByTestId("remote-start").click();
    await page.getByTestId("remote-error").filter({ hasText: WORDS.ro.noLan }).waitFor();
    assert.equal(await page.getByTestId("remote-qr").count(), 0);
    await page.getByTestId("remote-start-local").click();
    await page.getByTestId("remote-qr").waitFor();
    assert.deepEqual(calls(server, "remoteStart").at(-1).arg, { local: true, lang: "ro" });
    assert.match(await readQr(page), /^http:\/\/127\.0\.0\.1:\d+\/\?lang=ro#[0-9a-f-]{36}$/);
    assert.equal(await page.getByTestId("remote-error").count(), 0);
    assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
  });
});

describe("Regie: the Stream Deck", () => {
  it("shows what is installed and hands a package to the Stream Deck app once confirmed", async (t) => {
    const { server, page, problems } = await studio(t);
    server.deckStatus = { elgato: true, plugin: true, pluginVersion: "1.0.0.0", profile: true, keys: 15, pluginReady: true, profileReady: true };
    await page.getByTestId("nav-remote").click();
    await page.getByTestId("deck-plugin").filter({ hasText: "Plugin-ul PELDRA e instalat (versiunea 1.0.0.0)" }).waitFor();
    assert.equal((await page.getByTestId("deck-app").textContent()).trim(), "Aplicația Stream Deck e instalată");
    assert.equal((await page.getByTestId("deck-profile").textContent()).trim(), "Profilul PELDRA e gata · 15 taste");
    assert.deepEqual(calls(server, "deckStore")[0].arg, { action: "status" });

    // Nothing is installed without the streamer's yes.
    await page.getByTestId("deck-install-profile").click();
    await page.getByTestId("deck-confirm-no").click();
    assert.equal(calls(server, "deckStore").length, 1);
    await page.getByTestId("deck-install-profile").click();
    await page.getByTestId("deck-confirm-yes").click();
    await page.getByTestId("deck-opened").waitFor();
    assert.deepEqual(calls(server, "deckStore")[1].arg, { action: "profile", confirm: true });
    assert.deepEqual(problems, []);
  });

  it("words every refusal of the install as a plain message", async (t) => {
    const { server, page } = await studio(t);
    await page.getByTestId("nav-remote").click();
    await page.getByTestId("deck-app").filter({ hasText: "Aplicația Stream Deck nu e instalată" }).waitFor();
    assert.equal((await page.getByTestId("deck-plugin").textContent()).trim(), "Plugin-ul PELDRA nu e instalat");
    const cases = [
      ["DECK_APP", /Aplicația Stream Deck nu e instalată pe acest PC/],
      ["DECK_PLUGIN", /Instalează întâi plugin-ul PELDRA, apoi profilul\./],
      ["DECK_PACKAGE", /Pachetele de instalare PELDRA lipsesc sau sunt deteriorate/],
      ["DECK_OPEN", /Aplicația Stream Deck nu a pornit/],
      ["DECK_ACTION", /profilul de test al programului/],
      ["Acces refuzat.", /^Verificarea nu a mers \(Acces refuzat\.\)\.$/],
    ];
    for (const [code, text] of cases) {
      server.deckInstallError = code;
      await page.getByTestId("deck-install-plugin").click();
      await page.getByTestId("deck-confirm-yes").click();
      await waitFor(`the message for ${code}`, async () => text.test((await page.getByTestId("deck-error").textContent().catch(() => "")).trim()));
    }
    // A status read that fails is said too, with a way to try again.
    server.deckStatus = "not an object";
    await page.getByTestId("deck-check").click();
    await page.getByTestId("deck-error").filter({ hasText: "Verificarea nu a mers" }).waitFor();
    await page.getByTestId("deck-check").waitFor();
  });
});

describe("Regie's session logic", () => {
  it("keeps a stop that came before the start's answer, and ends the session by age", async () => {
    const L = await importSources({ remote: "src/lib/remote", show: "src/show/show" });
    const clock = new FakeClock();
    let release;
    const sent = [];
    const command = (name, arg) => {
      sent.push(name);
      if (name === "remoteStart") return new Promise((r) => (release = () => r({ ok: true, value: `http://127.0.0.1:1/?lang=${arg.lang}#k` })));
      return Promise.resolve({ ok: true, value: null });
    };
    const deck = new L.remote.RemoteDeck(command, () => clock.now());
    const starting = deck.start(false, "ro");
    await deck.stop();
    release();
    await starting;
    assert.equal(deck.phone.phase, "off", "a late link must not bring a stopped session back");
    assert.deepEqual(sent, ["remoteStart", "remoteStop"]);

    const again = deck.start(true, "ru");
    release();
    await again;
    assert.equal(deck.phone.phase, "on");
    assert.equal(deck.left(), 14_400_000);
    clock.t += 14_399_000;
    assert.equal(deck.left(), 1000);
    assert.equal(deck.expired(), false);
    clock.t += 1000;
    assert.equal(deck.expired(), true);

    // A phone polls every 1.75 s: the studio says it connected once, not at every read.
    const show = new L.show.Show({ command: async () => ({ ok: true, value: null }), timers: clock, uid: () => "00000000-0000-4000-8000-000000000001" });
    const read = () => show.handleFrame({ acceptedInput: { action: "paired", route: "lan" } });
    for (let i = 0; i < 5; i++) {
      read();
      clock.t += 1750;
    }
    assert.equal(show.notices.filter((n) => n.key === "paired").length, 1);
    assert.equal(show.paired.route, "lan");
    clock.t += 30_000;
    read();
    assert.equal(show.notices.filter((n) => n.key === "paired").length, 2, "a phone back after a pause is said again");
  });
});
