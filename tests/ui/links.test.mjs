// Integrări in Debian's Chromium against the stand-in: the WLED light's probe
// and test pulse with every answer worded, the automation tool's test and the
// alerts that set both off, and song requests from chat searched in Spotify.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, shareBrowser, shot, studio, waitFor } from "./browser.mjs";
import { importSources } from "./bundle.mjs";
import { GIFTS, STUDIO_CONFIG, user } from "./fixtures.mjs";

shareBrowser();

const WORDS = {
  ro: {
    nav: "Integrări", title: "Lumini, acțiuni și melodii",
    ready: "Segmentul 2 se poate folosi (LED 0–29).", off: "Lumina e stinsă: aprinde-o și verifică din nou.",
    done: "Pulsul s-a terminat, lumina e ca înainte.", manual: "Cineva a schimbat lumina în timpul pulsului; am lăsat-o așa.",
    busy: "Un alt puls rulează chiar acum.", lan: "Scrie o adresă din rețeaua locală (10.x, 172.16–31.x sau 192.168.x).",
    unavailable: /· Unealta nu răspunde sau a refuzat comanda\.$/, taken: /· Unealta a primit comanda\.$/,
    web: "Se deschide în Spotify din browser.", desktop: "Se deschide în aplicația Spotify.", empty: "Nicio cerere încă.",
  },
  ru: {
    nav: "Интеграции", title: "Свет, действия и музыка",
    ready: "Сегмент 2 подходит (LED 0–29).", off: "Лампа выключена: включите её и проверьте снова.",
    done: "Вспышка закончилась, свет как прежде.", manual: "Кто-то изменил свет во время вспышки; оставили как есть.",
    busy: "Сейчас уже идёт другая вспышка.", lan: "Укажите адрес из локальной сети (10.x, 172.16–31.x или 192.168.x).",
    unavailable: /· Программа не отвечает или отклонила команду\.$/, taken: /· Программа приняла команду\.$/,
    web: "Открывается Spotify в браузере.", desktop: "Открывается в приложении Spotify.", empty: "Заказов пока нет.",
  },
};

async function noteIs(page, testid, text) {
  await waitFor(`${testid}: ${text}`, async () => {
    const got = ((await page.getByTestId(testid).textContent().catch(() => "")) ?? "").trim();
    return text instanceof RegExp ? text.test(got) : got === text;
  });
}

describe("Integrări", () => {
  for (const lang of ["ro", "ru"]) {
    it(`probes and pulses the light and tests the tool, with every answer worded, in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      await page.getByTestId("nav-links").filter({ hasText: w.nav }).click();
      await page.getByRole("heading", { name: w.title, exact: true }).waitFor();

      await page.getByTestId("light-ip").fill("192.168.1.50");
      await page.getByTestId("light-segment").fill("2");
      await page.getByTestId("light-segment").press("Enter");
      server.lightAnswer = { value: { ready: true, segment: 2, start: 0, stop: 30 } };
      await page.getByTestId("light-probe").click();
      await noteIs(page, "light-note", w.ready);
      assert.deepEqual(calls(server, "light").at(-1).arg, { ip: "192.168.1.50", segment: 2, probe: true });
      server.lightAnswer = { value: { ready: false, on: false } };
      await page.getByTestId("light-probe").click();
      await noteIs(page, "light-note", w.off);

      await page.getByTestId("light-bpm").fill("120");
      await page.getByTestId("light-bpm").press("Enter");
      for (const [answer, text] of [[{ value: true }, w.done], [{ value: "manual" }, w.manual], [{ error: "BUSY" }, w.busy], [{ error: "LAN" }, w.lan]]) {
        server.lightAnswer = answer;
        await page.getByTestId("light-pulse").click();
        await noteIs(page, "light-note", text);
      }
      assert.deepEqual(calls(server, "light").at(-1).arg, { ip: "192.168.1.50", segment: 2, bpm: 120 });
      await waitFor("the light saved", () => server.config?.links?.light?.ip === "192.168.1.50" && server.config.links.light.segment === 2);

      // Each alert has its own target and command; the Lumia token is shared.
      await page.getByTestId("action-token").fill("a&b");
      await page.getByTestId("action-gift-port").selectOption("lumia");
      await page.getByTestId("action-gift-command").fill("!lights");
      await page.getByTestId("action-follow-port").selectOption("streamer");
      await page.getByTestId("action-follow-command").fill("Confetti");
      server.actionAnswer = { error: "UNAVAILABLE" };
      await page.getByTestId("action-gift-test").click();
      await noteIs(page, "action-gift-note", w.unavailable);
      assert.deepEqual(calls(server, "actionOutput").at(-1).arg, { command: "!lights", port: "lumia", token: "a&b" });
      server.actionAnswer = { value: true };
      await page.getByTestId("action-follow-test").click();
      await noteIs(page, "action-follow-note", w.taken);
      assert.deepEqual(calls(server, "actionOutput").at(-1).arg, { command: "Confetti", port: "streamer" });
      await noteIs(page, "action-gift-note", w.unavailable);
      assert.equal(await page.getByTestId("action-share-test").isDisabled(), true);
      await waitFor("the actions saved", () => server.config?.links?.actions?.gift?.port === "lumia" && server.config.links.actions.follow?.command === "Confetti" && server.config.links.lumiaToken === "a&b");
      await shot(page, `links-${lang}.png`);
      // The refusals above are the program's own 400 answers; nothing else went wrong.
      assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
    });
  }

  it("pulses the light and sends each alert's own command when a chosen alert comes on screen", async (t) => {
    const { server, page, problems } = await studio(t, {
      config: {
        ...STUDIO_CONFIG,
        mascot: { character: "cat", bpm: 128, reactions: true },
        links: {
          light: { ip: "10.0.0.7", segment: 1, alerts: ["follow"] },
          lumiaToken: "tok",
          actions: { follow: { port: "webhook", command: "http://127.0.0.1:8080/hook" }, gift: { port: "lumia", command: "!gift" } },
          songCommand: "!song",
        },
      },
    });
    await page.getByTestId("nav-links").click();
    assert.equal(await page.getByTestId("light-alerts-follow").getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByTestId("light-alerts-gift").getAttribute("aria-pressed"), "false");
    await page.getByTestId("nav-alerts").click();
    await page.getByTestId("rule-follow-test").click();
    await waitFor("the pulse and the command", () => calls(server, "light").length === 1 && calls(server, "actionOutput").length === 1);
    assert.deepEqual(calls(server, "light")[0].arg, { ip: "10.0.0.7", segment: 1, bpm: 128 });
    assert.deepEqual(calls(server, "actionOutput")[0].arg, { command: "http://127.0.0.1:8080/hook", port: "webhook" });
    // A gift alert sends its own command only.
    await page.getByTestId("rule-gift-test").click();
    await waitFor("the second command", () => calls(server, "actionOutput").length === 2);
    assert.deepEqual(calls(server, "actionOutput")[1].arg, { command: "!gift", port: "lumia", token: "tok" });
    assert.equal(calls(server, "light").length, 1);
    assert.deepEqual(problems, []);
  });

  for (const lang of ["ro", "ru"]) {
    it(`collects song requests from chat and searches them in Spotify, in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      server.catalog = GIFTS;
      await page.getByTestId("connect").click();
      await waitFor("connect", () => server.session === 1);
      server.live({ mode: "live", name: "ana.live", roomId: "7301", owner: "1", viewers: 10, confirmedTotals: { gifts: 0, coins: 0 } });
      await page.getByTestId("nav-links").click();
      await noteIs(page, "songs-empty", w.empty);
      await noteIs(page, "songs-desktop", w.web);

      const ana = user(21, "Ana");
      const ion = user(22, "Ion");
      const chat = (u, comment, id) => server.live({ type: "chat", msgId: String(id), user: u, comment });
      chat(ana, "!song rock & roll + jazz", 1);
      chat(ion, "salut tuturor", 2);
      chat(ion, "!SONG  Daft Punk ", 3);
      chat(ana, "!songs are fun", 4);
      await waitFor("two requests", async () => (await page.getByTestId("song").count()) === 2);
      assert.deepEqual(await page.locator(".song-query").allTextContents(), ["Daft Punk", "rock & roll + jazz"]);

      await page.locator("[data-testid^=song-open-]").last().click();
      await noteIs(page, "songs-note", w.web);
      assert.deepEqual(calls(server, "spotifyOpen").at(-1).arg, { query: "rock & roll + jazz" });

      // A blocked viewer's requests go, and their next ones are ignored.
      await page.locator("[data-testid^=song-ban-]").first().click();
      await waitFor("one request", async () => (await page.getByTestId("song").count()) === 1);
      chat(ion, "!song Another One", 5);
      chat(ana, "!song Dragostea din tei", 6);
      await waitFor("Ana's second request", async () => (await page.getByTestId("song").count()) === 2);
      assert.deepEqual(await page.locator(".song-query").allTextContents(), ["Dragostea din tei", "rock & roll + jazz"]);
      await page.getByTestId("song-unban").filter({ hasText: "Ion" }).waitFor();
      await shot(page, `songs-${lang}.png`);

      await page.getByTestId("songs-clear").click();
      await noteIs(page, "songs-empty", w.empty);
      assert.deepEqual(problems, []);
    });
  }

  it("opens requests in the desktop app when it is installed", async (t) => {
    const { server, page } = await studio(t);
    server.spotifyDesktop = true;
    server.catalog = GIFTS;
    await page.getByTestId("connect").click();
    await waitFor("connect", () => server.session === 1);
    await page.getByTestId("nav-links").click();
    await noteIs(page, "songs-desktop", WORDS.ro.desktop);
    server.live({ type: "chat", msgId: "9", user: user(31, "Mara"), comment: "!song Inna Hot" });
    await page.getByTestId("song").waitFor();
    await page.locator("[data-testid^=song-open-]").click();
    await noteIs(page, "songs-note", WORDS.ro.desktop);
  });
});

describe("song requests and saved integrations", () => {
  it("takes only messages that start with the command, cut to Spotify's length, and keeps blocked viewers out", async () => {
    const { songs } = await importSources({ songs: "src/lib/song-requests" });
    const r = new songs.SongRequests();
    const ana = { key: "1", name: "Ana" };
    const ion = { key: "2", name: "Ion" };
    const cases = [
      ["!song One", "One"],
      ["  !Song   Two  ", "Two"],
      ["!song", null],
      ["!song    ", null],
      ["!songs Three", null],
      ["please !song Four", null],
      [`!song ${"é".repeat(130)}`, "é".repeat(120)],
      // Characters, not UTF-16 units: a surrogate pair is never split.
      [`!song ${"😀".repeat(130)}`, "😀".repeat(120)],
    ];
    for (const [comment, query] of cases) {
      const before = r.items.length;
      assert.equal(r.chat("!song", ana, comment, 1), query !== null, comment);
      if (query !== null) assert.equal(r.items[0].query, query, comment);
      else assert.equal(r.items.length, before, comment);
    }
    assert.equal(r.chat("", ana, "!song x", 1), false, "no command, no requests");
    r.chat("!song", ion, "!song Five", 2);
    r.ban("2");
    assert.equal(r.items.some((x) => x.key === "2"), false);
    assert.equal(r.chat("!song", ion, "!song Six", 3), false);
    assert.deepEqual([...r.banned], [["2", "Ion"]]);
    r.unban("2");
    assert.equal(r.chat("!song", ion, "!song Seven", 4), true);
    for (let i = 0; i < 60; i++) r.chat("!song", ana, `!song n${i}`, 5);
    assert.equal(r.items.length, songs.MAX_SONG_REQUESTS);
    assert.equal(r.items[0].query, "n59");
  });

  it("reads saved integrations field by field", async () => {
    const { links, settings } = await importSources({ links: "src/lib/links", settings: "src/lib/settings" });
    const s = settings.readSettings({
      links: {
        light: { ip: " 192.168.1.50 ", segment: 999, alerts: ["gift", "nope", "follow"] },
        lumiaToken: 5,
        actions: { gift: { port: "lumia", command: "!x" }, follow: { port: "OBS", command: "y" }, nope: { port: "key", command: "z" }, share: "bad" },
        songCommand: "  !cerere ",
      },
    });
    const l = links.readLinks(s);
    assert.deepEqual(l.light, { ip: "192.168.1.50", segment: 255, alerts: ["gift", "follow"] });
    assert.equal(l.lumiaToken, "");
    assert.deepEqual(l.actions, { gift: { port: "lumia", command: "!x" }, follow: { port: "streamer", command: "y" } });
    assert.equal(l.songCommand, "!cerere");
    assert.deepEqual(links.readLinks(settings.readSettings(null)), links.defaultLinks());
  });
});
