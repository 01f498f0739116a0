// Spoken alerts: the word filter and the spoken words in node, the show asking
// for speech as an alert starts and handing its id to the overlays, and the
// Voce section in Debian's Chromium against the stand-in (connect by key, by
// the key file or through Codex with consent, voices, budget and its warning,
// worded failures, the preview).

import { describe, it, before } from "node:test";
import assert from "node:assert/strict";
import { calls, shareBrowser, shot, studio, waitFor } from "./browser.mjs";
import { importSources, FakeClock } from "./bundle.mjs";
import { STUDIO_CONFIG } from "./fixtures.mjs";

shareBrowser();

let L;
before(async () => {
  L = await importSources({ speech: "src/show/speech", settings: "src/lib/settings", show: "src/show/show" });
});

describe("word filter", () => {
  it("finds whole words without case or accents, and strips or skips", () => {
    const words = ["pulă", "fut*", "СУКА", "idiot"];
    const cases = [
      // text, strip, skip
      ["Salut, Ana!", "Salut, Ana!", "Salut, Ana!"],
      ["PULA mare", "mare", null],
      ["ce futangiu ești", "ce ești", null],
      ["Ești o sukă? нет, сука!", "Ești o sukă? нет!", null],
      ["Pulao și idioți", "Pulao și idioți", "Pulao și idioți"], // other words that only start alike stay
      ["idiot, idiot.", "", null],
      ["Bravo, idiot!", "Bravo!", null],
      ["Ștefan_idiot", "Ștefan_", null], // a name glued with _ still loses the word
    ];
    for (const [text, strip, skip] of cases) {
      assert.equal(L.speech.filterText(text, words, "strip"), strip, text);
      assert.equal(L.speech.filterText(text, words, "skip"), skip, text);
    }
    assert.equal(L.speech.filterText("PULA", [], "skip"), "PULA", "no list, no filter");
  });

  it("reads the list as typed and offers a starter list in each language", () => {
    assert.deepEqual(L.speech.readWords("  pula ,Pulă\n\n*\nfut*; idiot"), ["pula", "fut*", "idiot"]);
    assert.deepEqual(L.speech.readWords(["a", 5, "b"]), ["a", "b"]);
    assert.equal(L.speech.readWords(Array.from({ length: 300 }, (_, i) => `w${i}`)).length, L.speech.MAX_WORDS);
    for (const lang of ["ro", "ru"]) {
      const starter = L.speech.STARTER_WORDS[lang];
      assert.ok(starter.length >= 10, lang);
      assert.deepEqual(L.speech.readWords(starter), [...starter], `${lang}: the starter list reads back whole`);
    }
    assert.equal(L.speech.filterText("Ce pizdă", L.speech.STARTER_WORDS.ro, "skip"), null);
    assert.equal(L.speech.filterText("Ну ты сука", L.speech.STARTER_WORDS.ru, "skip"), null);
  });

  it("filters only what viewers wrote, and keeps the text within what may be spoken", () => {
    const strip = { words: ["idiot"], mode: "strip" };
    const skip = { words: ["idiot"], mode: "skip" };
    const values = { name: "Idiot Ana", comment: "salut idiot", gift: "Idiot Rose", count: "2" };
    assert.equal(L.speech.spokenText("{name} a trimis {gift} ×{count}: {comment}", values, strip), "Ana a trimis Idiot Rose ×2: salut");
    assert.equal(L.speech.spokenText("{name} a trimis {gift}", values, skip), null);
    assert.equal(L.speech.spokenText("Mulțumim pentru {gift}!", { gift: "Trandafir" }, skip), "Mulțumim pentru Trandafir!");
    assert.equal(L.speech.spokenText("{name}", { name: "idiot" }, strip), null, "nothing left to say");
    for (const long of ["ă".repeat(500), "Ана ".repeat(200)]) {
      const said = L.speech.spokenText("Mesaj de la {name}: {comment} {comment}", { name: "Ana", comment: long }, strip);
      assert.ok([...said].length <= L.speech.MAX_SPOKEN && [...said].length > 200, said.length);
    }
  });
});

describe("voice settings and budget", () => {
  it("reads saved voice settings field by field", () => {
    const s = L.settings.readSettings({
      voice: {
        spoken: ["gift", "nope", "chat"], voice: "abc_1", voices: { gift: "bad id!", follow: "v2" },
        wording: { gift: "Mulțumesc, {name}!", like: "   " }, limit: 999999, filter: { words: "a,b", mode: "loud" },
      },
    });
    const v = L.speech.readVoice(s);
    assert.deepEqual(v.spoken, ["gift", "chat"]);
    assert.equal(v.voice, "abc_1");
    assert.deepEqual(v.voices, { follow: "v2" });
    assert.deepEqual(v.wording, { gift: "Mulțumesc, {name}!" });
    assert.equal(v.limit, L.speech.MAX_LIMIT);
    assert.deepEqual(v.filter, { words: ["a", "b"], mode: "strip" });
    assert.deepEqual(L.speech.readVoice(L.settings.readSettings(null)), L.speech.defaultVoice());
  });

  it("warns before the budget runs out", () => {
    const cases = [
      [0, 0, 0, false],
      [0, 5000, 5000, false],
      [4400, 5000, 600, false],
      [4500, 5000, 500, true],
      [5200, 5000, 0, true],
      [60, 100, 40, false],
      [75, 100, 25, true],
    ];
    for (const [used, limit, left, low] of cases) {
      assert.deepEqual(L.speech.budgetOf({ used, limit }), { used, limit, left, low }, `${used}/${limit}`);
    }
  });

  it("sends each way of connecting as the program expects", () => {
    assert.deepEqual(L.speech.connectArg("key", "sk_1234567", 500, true), { key: "sk_1234567", limit: 500 });
    assert.deepEqual(L.speech.connectArg("local", "ignored", 500, true), { via: "local", consent: true, limit: 500 });
    assert.deepEqual(L.speech.connectArg("codex", "", 7, false), { via: "codex", consent: false, limit: 7 });
  });
});

const VOICES = [{ id: "v1", name: "Ana" }, { id: "v2", name: "Ion" }];

function makeShow(config, answers) {
  const clock = new FakeClock();
  const calls = [];
  const command = async (name, arg) => {
    calls.push({ name, arg });
    if (name in answers) return answers[name](arg);
    if (name === "init") return { ok: true, value: { base: "http://127.0.0.1:1/t/", config } };
    if (name === "connect") return { ok: true, value: 1 };
    if (name === "publish") return { ok: true, value: 1 };
    return { ok: true, value: null };
  };
  let n = 0;
  const show = new L.show.Show({ command, timers: clock, uid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`, random: () => 0 });
  return { show, clock, calls };
}

const user = (id, nickname) => ({ userId: String(id), nickname, uniqueId: `u${id}`, profilePictureUrl: "" });

describe("show speech", () => {
  it("speaks an alert as it starts and hands the overlays its id; the filter keeps words out", async () => {
    const speechIds = ["11111111-2222-4333-8444-555555555555.mp3", "66666666-2222-4333-8444-555555555555.mp3"];
    let spoken = 0;
    const answers = {
      elevenConnect: () => ({ ok: true, value: { connected: true, voices: VOICES, used: 0, limit: 100 } }),
      elevenStatus: () => ({ ok: true, value: { connected: false, voices: [], used: 0, limit: 0 } }),
      elevenSpeak: (arg) => ({ ok: true, value: { id: speechIds[spoken++], used: 10 + arg.text.length, limit: 100 } }),
    };
    const config = {
      lang: "ro",
      username: "ana.live",
      voice: { spoken: ["follow", "chat"], voice: "v1", voices: { chat: "v2" }, wording: { follow: "Bine ai venit, {name}!" }, filter: { words: ["idiot"], mode: "strip" } },
      profiles: [{ rules: { chat: { enabled: true } } }],
    };
    const { show, clock, calls } = makeShow(config, answers);
    await show.start();
    const speech = show.alerts.speech;
    assert.equal(await speech.connect("key", "sk_test_key", false), true);
    assert.deepEqual(calls.find((c) => c.name === "elevenConnect").arg, { key: "sk_test_key", limit: 5000 });

    show.handleFrame({ event: { mode: "live", name: "ana.live", roomId: "7", owner: "1", viewers: 10 }, session: 1 });
    show.handleFrame({ event: { type: "follow", user: user(5, "Idiot Mara") }, session: 1 });
    await clock.advance(10);
    const asked = calls.filter((c) => c.name === "elevenSpeak");
    assert.equal(asked.length, 1);
    const uid = show.alerts.queue.current.alert.uid;
    assert.deepEqual(asked[0].arg, { uid, voiceId: "v1", lang: "ro", text: "Bine ai venit, Mara!" });
    await clock.advance(1000);
    assert.ok(calls.some((c) => c.name === "publish" && JSON.stringify(c.arg).includes(speechIds[0])), "the overlays got the speech id");
    assert.equal(speech.budget.used, 30);

    // Skip mode: a chat with a listed word is not spoken at all.
    speech.change((v) => (v.filter.mode = "skip"));
    await clock.advance(20_000);
    show.handleFrame({ event: { type: "chat", user: user(6, "Dan"), comment: "esti idiot" }, session: 1 });
    await clock.advance(10);
    assert.equal(calls.filter((c) => c.name === "elevenSpeak").length, 1);
    assert.equal(speech.filtered, 1);
  });
});

const WORDS = {
  ro: {
    nav: "Voce", title: "Voce pentru alerte", connected: "Conectat · 2 voci", off: "Neconectat",
    auth: "Nu a mers: cheia ElevenLabs nu e bună sau conexiunea s-a închis.", used: "4.600 folosite · 400 rămase",
    low: "Bugetul e aproape gata: alertele nu vor mai fi rostite curând.", codex: "Conectat prin Codex · 2 voci",
  },
  ru: {
    nav: "Голос", title: "Голос для оповещений", connected: "Подключено · голосов: 2", off: "Не подключено",
    auth: "Не получилось: ключ ElevenLabs не подходит или соединение закрыто.", used: "использовано 4 600 · осталось 400",
    low: "Бюджет почти исчерпан: скоро оповещения перестанут озвучиваться.", codex: "Подключено через Codex · голосов: 2",
  },
};

async function textIs(page, testid, text) {
  await waitFor(`${testid}: ${text}`, async () => {
    const got = ((await page.getByTestId(testid).textContent().catch(() => "")) ?? "").trim().replace(/\s/g, " ");
    return got === text.replace(/\s/g, " ");
  });
}

describe("Voce", () => {
  for (const lang of ["ro", "ru"]) {
    it(`connects by key and through Codex with consent, shows voices and budget, words every failure, in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      let connected = null;
      const status = () => (connected ?? { connected: false, voices: [], used: 0, limit: 0 });
      server.answers.elevenStatus = () => ({ value: status() });
      server.answers.elevenClose = () => ((connected = null), { value: status() });
      server.answers.elevenConnect = (arg) => {
        if (arg.key === "sk_wrong_key") return { error: "ELEVEN_AUTH" };
        connected = { connected: true, voices: VOICES, used: 4600, limit: 5000, ...(arg.via === "codex" ? { via: "codex", credits: 1.5 } : {}) };
        return { value: connected };
      };
      server.answers.elevenSpeak = () => ({ value: { id: "11111111-2222-4333-8444-555555555555.mp3", used: 4630, limit: 5000 } });

      await page.getByTestId("nav-voice").filter({ hasText: w.nav }).click();
      await page.getByRole("heading", { name: w.title, exact: true }).waitFor();
      await textIs(page, "voice-state", w.off);

      // A wrong key is worded; the right one connects and is never kept in the field.
      await page.getByTestId("voice-key").fill("sk_wrong_key");
      await page.getByTestId("voice-connect-button").click();
      await textIs(page, "voice-error", w.auth);
      await page.getByTestId("voice-key").fill("sk_right_key");
      await page.getByTestId("voice-connect-button").click();
      await textIs(page, "voice-state", w.connected);
      assert.deepEqual(calls(server, "elevenConnect").at(-1).arg, { key: "sk_right_key", limit: 5000 });
      assert.equal(await page.getByTestId("voice-error").count(), 0);
      await textIs(page, "voice-used", w.used);
      await textIs(page, "voice-low", w.low);
      assert.deepEqual(await page.getByTestId("voice-default").locator("option").allTextContents(), [lang === "ro" ? "Alege o voce" : "Выберите голос", "Ana", "Ion"]);
      assert.equal(await page.getByTestId("voice-default").inputValue(), "v1", "the first voice is picked for a start");

      // The preview speaks with the chosen voice.
      await page.getByTestId("voice-preview").click();
      await waitFor("the preview", () => calls(server, "elevenSpeak").length === 1);
      const preview = calls(server, "elevenSpeak")[0].arg;
      assert.match(preview.uid, /^preview:[0-9a-f-]{36}$/);
      assert.deepEqual({ ...preview, uid: "" }, { uid: "", voiceId: "v1", lang, text: lang === "ro" ? "Salut! Așa sună alertele tale." : "Привет! Так звучат ваши оповещения." });

      await shot(page, `studio-voice-${lang}.png`, { fullPage: true });
      await page.getByTestId("voice-filter").scrollIntoViewIfNeeded();
      await shot(page, `studio-voice-filter-${lang}.png`);

      // Codex needs the streamer's consent before it can be asked.
      await page.getByTestId("voice-close").click();
      await textIs(page, "voice-state", w.off);
      await page.getByTestId("voice-via").getByText(lang === "ro" ? "Aplicația Codex" : "Приложение Codex").click();
      assert.equal(await page.getByTestId("voice-connect-button").isDisabled(), true);
      await page.getByTestId("voice-consent").check({ force: true });
      await page.getByTestId("voice-connect-button").click();
      await textIs(page, "voice-state", w.codex);
      assert.deepEqual(calls(server, "elevenConnect").at(-1).arg, { via: "codex", consent: true, limit: 5000 });

      // The starter list of the language lands in the filter.
      await page.getByTestId("voice-starter").click();
      await waitFor("the starter list saved", () => calls(server, "save").some((c) => JSON.stringify(c.arg).includes(lang === "ro" ? "muie" : "сука")));
      // The refused key answers 400, and the stand-in has no audio for the preview.
      assert.deepEqual(problems.filter((m) => !/status of (400 \(Bad Request\)|404 \(Not Found\))$/.test(m)), []);
    });
  }
});
