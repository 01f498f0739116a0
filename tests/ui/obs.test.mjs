// The OBS section, the per-alert OBS action armed with the profile, and
// "Adaugă în OBS" beside each view, in Debian's Chromium against the stand-in.

import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, settled, shareBrowser, shot, studio, waitFor } from "./browser.mjs";
import { FakeClock, importSources } from "./bundle.mjs";
import { STUDIO_CONFIG } from "./fixtures.mjs";

shareBrowser();

const WORDS = {
  ro: {
    connected: "Conectat · obs-websocket 5.1.0", offline: "Neconectat",
    password: "parola OBS lipsește sau e greșită: copiaz-o din Setările serverului WebSocket",
    armed: /^Armat pentru profilul /, disarmed: "Dezarmat: alertele nu mișcă OBS. Schimbarea profilului dezarmează OBS.",
    scene: "Schimbă scena", browser: "Nu am putut adăuga în OBS: acest OBS nu are sursa Browser: folosește „Copiază adresa” și adaug-o manual.",
    added: "„PK” a fost adăugată în scena „Scene” din OBS.",
  },
  ru: {
    connected: "Подключено · obs-websocket 5.1.0", offline: "Не подключено",
    password: "пароль OBS не указан или неверен: скопируйте его из настроек сервера WebSocket",
    armed: /^Включено для профиля /, disarmed: "Отключено: алерты не трогают OBS. Смена профиля отключает OBS.",
    scene: "Сменить сцену", browser: "Не удалось добавить в OBS: в этом OBS нет источника «Браузер»: нажмите «Скопировать адрес» и добавьте его вручную.",
    added: "«PK» добавлен в сцену «Scene» в OBS.",
  },
};

const STATUS = { connected: true, version: "5.1.0", currentScene: "Scene", scenes: ["Scene", "Pauză"], streaming: false, recording: false };

async function textIs(page, testid, text) {
  await waitFor(`${testid}: ${text}`, async () => {
    const got = ((await page.getByTestId(testid).textContent().catch(() => "")) ?? "").trim();
    return text instanceof RegExp ? text.test(got) : got === text;
  });
}

describe("OBS", () => {
  for (const lang of ["ro", "ru"]) {
    it(`connects with the password, never saves it, and words each failure, in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      let connected = false;
      server.answers.obsStatus = () => ({ value: connected ? STATUS : { ...STATUS, connected: false, scenes: [], currentScene: "", version: "" } });
      server.answers.obsConnect = (arg) => (arg.password === "bun" ? ((connected = true), { value: STATUS }) : { error: "OBS_PASSWORD" });
      await page.getByTestId("nav-obs").click();
      await textIs(page, "obs-state", w.offline);

      await page.getByTestId("obs-url").fill("ws://192.168.1.20:4455");
      await page.getByTestId("obs-password").fill("rău");
      await page.getByTestId("obs-connect").click();
      await textIs(page, "obs-error", w.password);
      await page.getByTestId("obs-password").fill("bun");
      await page.getByTestId("obs-connect").click();
      await textIs(page, "obs-state", w.connected);
      assert.deepEqual(calls(server, "obsConnect").map((c) => c.arg), [
        { url: "ws://192.168.1.20:4455", password: "rău" },
        { url: "ws://192.168.1.20:4455", password: "bun" },
      ]);
      assert.deepEqual(await page.getByTestId("obs-scene-list").locator("li").allTextContents(), ["Scene", "Pauză"]);
      assert.equal(await page.getByTestId("obs-password").inputValue(), "");
      await settled(page);
      await shot(page, `obs-connected-${lang}.png`);
      await waitFor("the address saved", () => server.config?.obs?.url === "ws://192.168.1.20:4455");
      assert.ok(!JSON.stringify(server.config).includes("bun"), "the password stays out of the settings");
      assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
    });
  }

  it("runs the alert's OBS action only while armed, and a profile change disarms", async (t) => {
    const w = WORDS.ro;
    const { server, page, problems } = await studio(t, {
      config: { ...STUDIO_CONFIG, links: { light: { ip: "10.0.0.7", segment: 0, alerts: ["gift"] }, lumiaToken: "", actions: {}, songCommand: "!song" } },
    });
    server.answers.obsStatus = { value: STATUS };
    server.answers.obsRun = { value: true };
    await page.getByTestId("nav-alerts").click();
    await page.getByTestId("rule-gift-obs-kind").getByRole("radio", { name: w.scene, exact: true }).click();
    await page.getByTestId("rule-gift-obs-scene").fill("Pauză");
    await page.getByTestId("rule-gift-obs-seconds").fill("5");
    await page.getByTestId("rule-gift-obs-seconds").press("Enter");
    await waitFor("the action saved", () => server.config?.obs?.profiles?.[0]?.gift?.scene === "Pauză");

    // Not armed yet: the alert plays (its light pulse goes) but OBS is left alone.
    await page.getByTestId("rule-gift-test").click();
    await waitFor("the first pulse", () => calls(server, "light").length === 1);
    assert.equal(calls(server, "obsRun").length, 0);

    await page.getByTestId("nav-obs").click();
    await page.getByTestId("obs-arm").click();
    await textIs(page, "obs-armed", w.armed);
    await page.getByTestId("nav-alerts").click();
    await page.getByTestId("rule-gift-test").click();
    await waitFor("the armed action", () => calls(server, "obsRun").length === 1);
    assert.deepEqual(calls(server, "obsRun")[0].arg, { action: "scene", scene: "Pauză", seconds: 5 });

    // Another profile and back: disarmed, the next alert moves nothing.
    await page.getByTestId("profile-add").click();
    await page.getByTestId("profile-1").click();
    await page.getByTestId("nav-obs").click();
    await textIs(page, "obs-armed", w.disarmed);
    await page.getByTestId("nav-alerts").click();
    const pulses = calls(server, "light").length;
    await page.getByTestId("rule-gift-test").click();
    await waitFor("the next pulse", () => calls(server, "light").length > pulses);
    assert.equal(calls(server, "obsRun").length, 1);
    assert.deepEqual(problems, []);
  });

  for (const lang of ["ro", "ru"]) {
    it(`adds a view to OBS and says plainly when OBS has no browser source, in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      await page.getByTestId("nav-overlays").click();
      server.answers.obsRun = { error: "OBS_BROWSER" };
      await page.getByTestId("obs-add-pk").click();
      await textIs(page, "overlay-note", w.browser);
      server.answers.obsRun = { value: { scene: "Scene", source: "PELDRA pk" } };
      await page.getByTestId("obs-add-pk").click();
      await textIs(page, "overlay-note", w.added);
      assert.deepEqual(calls(server, "obsRun").map((c) => c.arg), [{ action: "overlay", view: "pk" }, { action: "overlay", view: "pk" }]);
      assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
    });
  }
});

// The show's side in node, with a made-up program and clock.
describe("OBS in the show", () => {
  let L;
  before(async () => {
    L = await importSources({ show: "src/show/show", obs: "src/show/obs" });
  });

  async function makeShow(config) {
    const sent = [];
    const command = async (name, arg) => {
      sent.push({ name, arg });
      return name === "init" ? { ok: true, value: { base: "http://127.0.0.1:1/t/", config } } : { ok: true, value: null };
    };
    let n = 0;
    const show = new L.show.Show({ command, timers: new FakeClock(), uid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`, random: () => 0 });
    await show.start();
    return { show, runs: () => sent.filter((c) => c.name === "obsRun").map((c) => c.arg) };
  }
  const scene = (name) => ({ action: "scene", scene: name, seconds: 4 });

  it("keeps each profile's actions with it when one before it is removed, and copies them into a new one", async () => {
    const { show } = await makeShow({ profiles: [{}, {}, {}], obs: { url: "ws://127.0.0.1:4455", profiles: [{ gift: scene("A") }, { gift: scene("B") }, { follow: scene("C") }] } });
    show.removeProfile(0);
    assert.deepEqual(L.obs.readObs(show.settings).profiles, [{ gift: scene("B") }, { follow: scene("C") }]);
    show.selectProfile(1);
    show.addProfile();
    const o = L.obs.readObs(show.settings);
    assert.deepEqual(o.profiles, [{ gift: scene("B") }, { follow: scene("C") }, { follow: scene("C") }]);
    // A copy, not the same object: changing the new one leaves the old one alone.
    show.update((s) => L.obs.editObs(s, (x) => (x.profiles[2].follow.scene = "D")));
    assert.equal(L.obs.readObs(show.settings).profiles[1].follow.scene, "C");
  });

  it("arms for one profile: any change of profile, from the studio or the deck, disarms", async () => {
    const { show, runs } = await makeShow({ profiles: [{}, {}], obs: { profiles: [{ gift: scene("A") }, { gift: scene("B") }] } });
    const obs = L.obs.obsFor(show);
    obs.alertStarted("gift");
    assert.deepEqual(runs(), []);
    obs.arm();
    obs.alertStarted("gift");
    obs.alertStarted("follow");  // no action for this kind
    assert.deepEqual(runs(), [scene("A")]);

    show.selectProfile(0);  // the same profile: still armed
    assert.equal(obs.armed, true);
    for (const change of [() => show.selectProfile(1), () => show.selectProfile(0)]) {
      change();
      assert.equal(obs.armed, false);
      obs.alertStarted("gift");
    }
    obs.arm();
    show.handleFrame({ deck: "nextProfile", id: "d1" });  // the deck's next profile
    assert.equal(obs.armed, false);
    obs.alertStarted("gift");
    assert.deepEqual(runs(), [scene("A")]);
  });

  it("never runs an action whose names are still empty", async () => {
    const { show, runs } = await makeShow({
      obs: { profiles: [{ gift: { action: "scene", scene: "", seconds: 3 }, follow: { action: "source", scene: "S", source: "", seconds: 3 }, like: { action: "source", scene: "S", source: "Badge", seconds: 99999 } }] },
    });
    const obs = L.obs.obsFor(show);
    obs.arm();
    for (const k of ["gift", "follow", "like"]) obs.alertStarted(k);
    assert.deepEqual(runs(), [{ action: "source", scene: "S", source: "Badge", seconds: 3600 }]);
  });
});
