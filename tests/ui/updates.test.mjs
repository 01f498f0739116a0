// Cont › Actualizări in Debian's Chromium: a check from the source field or a
// chosen file, the release notes in the studio's language, the install with
// its progress line, and every update code worded. The program's two update
// commands are answered here, in the program's shapes.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { shareBrowser, shot, studio, waitFor } from "./browser.mjs";
import { STUDIO_CONFIG } from "./fixtures.mjs";

shareBrowser();

const FOUND = {
  available: true,
  current: "0.5.2",
  version: "0.6.0",
  notes: { ro: ["Alerte mai rapide", "Voci noi"], ru: ["Быстрые оповещения", "Новые голоса"] },
  size: 52428800,
  id: "3b241101-e2bb-4255-8caf-4136c566a962",
};

const WORDS = {
  ro: { nav: "Cont", title: "Actualizări", available: "Versiunea 0.6.0 e disponibilă (acum ai 0.5.2) · 50 MB", install: "Instalează 0.6.0", downloading: "Se descarcă și se verifică 50 MB…", started: /PELDRA Studio se închide/, upToDate: "Ai cea mai nouă versiune (0.5.2).", invalid: /nu are o semnătură validă/ },
  ru: { nav: "Аккаунт", title: "Обновления", available: "Доступна версия 0.6.0 (сейчас 0.5.2) · 50 МБ", install: "Установить 0.6.0", downloading: "Загружаем и проверяем 50 МБ…", started: /PELDRA Studio сейчас закроется/, upToDate: "У вас последняя версия (0.5.2).", invalid: /нет верной подписи/ },
};

/** Answers checkUpdate and installUpdate from queues; an install may be held to watch the page wait. */
async function program(page) {
  const p = { checks: [], installs: [], checkAnswers: [], installAnswers: [], hold: null };
  const answer = (route, a) => route.fulfill({ status: a.error ? 400 : 200, contentType: "application/json", body: JSON.stringify(a.error ?? a.value) });
  await page.route(/\/checkUpdate$/, async (route) => {
    p.checks.push(JSON.parse(route.request().postData()));
    await answer(route, p.checkAnswers.shift() ?? { value: null });
  });
  await page.route(/\/installUpdate$/, async (route) => {
    p.installs.push(JSON.parse(route.request().postData()));
    if (p.hold) await p.hold;
    await answer(route, p.installAnswers.shift() ?? { value: true });
  });
  return p;
}

async function openUpdates(page, w) {
  await page.getByTestId("nav-account").click();
  await page.getByRole("heading", { name: w.title, exact: true }).waitFor();
}

const text = async (page, id) => (await page.getByTestId(id).textContent()).trim();

describe("Updates panel", () => {
  for (const lang of ["ro", "ru"]) {
    it(`checks the source, shows the notes and installs in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      const p = await program(page);
      await openUpdates(page, w);

      p.checkAnswers.push({ value: FOUND });
      await page.getByTestId("updates-source").fill("  https://updates.example/beta/latest.json ");
      await page.getByTestId("updates-check").click();
      await page.getByTestId("updates-release").waitFor();
      assert.deepEqual(p.checks, ["  https://updates.example/beta/latest.json "], "the program trims and checks the source itself");
      assert.equal(await text(page, "updates-state"), w.available);
      assert.deepEqual(await page.getByTestId("updates-notes").locator("li").allTextContents(), FOUND.notes[lang]);

      let release;
      p.hold = new Promise((r) => (release = r));
      await page.getByTestId("updates-install").filter({ hasText: w.install }).click();
      await page.getByTestId("updates-progress").filter({ hasText: w.downloading }).waitFor();
      assert.equal(await page.getByTestId("updates-install").isDisabled(), true, "one install at a time");
      assert.equal(await page.getByTestId("updates-check").isDisabled(), true);
      await shot(page, `updates-installing-${lang}.png`);
      release();
      await page.getByTestId("updates-started").filter({ hasText: w.started }).waitFor();
      assert.deepEqual(p.installs, [FOUND.id]);
      assert.equal(await page.getByTestId("updates-progress").count(), 0);
      assert.deepEqual(problems, []);
    });
  }

  it("checks a chosen file, says when nothing is newer, and ignores a closed dialog", async (t) => {
    const { page, problems } = await studio(t);
    const p = await program(page);
    await openUpdates(page, WORDS.ro);

    p.checkAnswers.push({ value: null });
    await page.getByTestId("updates-file").click();
    await waitFor("the file check", () => p.checks.length === 1);
    assert.equal(p.checks[0], "", "an empty source asks the program for its file dialog");
    await page.getByTestId("updates-check").filter({ hasText: "Verifică" }).waitFor();
    assert.equal(await page.getByTestId("updates-state").count(), 0);

    p.checkAnswers.push({ value: { ...FOUND, available: false, version: "0.5.2" } });
    await page.getByTestId("updates-file").click();
    await page.getByTestId("updates-state").filter({ hasText: WORDS.ro.upToDate }).waitFor();
    assert.equal(await page.getByTestId("updates-install").count(), 0, "nothing to install");

    // The source field left empty: the studio's own source.
    await page.getByTestId("updates-source").fill("");
    p.checkAnswers.push({ value: FOUND });
    await page.getByTestId("updates-check").click();
    await page.getByTestId("updates-release").waitFor();
    assert.equal(p.checks[2], "https://updates.peldra.com/stable/latest.json");
    assert.deepEqual(problems, []);
  });

  it("words every update code, and a failed install needs a new check", async (t) => {
    const { page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang: "ru" } });
    const p = await program(page);
    await openUpdates(page, WORDS.ru);
    const codes = {
      UPDATE_SOURCE: /неверный адрес источника/,
      UPDATE_NETWORK: /источник обновлений не отвечает/,
      UPDATE_INVALID: WORDS.ru.invalid,
      UPDATE_STALE: /больше не действует/,
      UPDATE_FAILED: /не удалось сохранить или запустить/,
    };
    for (const [code, words] of Object.entries(codes)) {
      p.checkAnswers.push({ error: code });
      await page.getByTestId("updates-check").click();
      await page.getByTestId("updates-error").filter({ hasText: words }).waitFor();
      assert.doesNotMatch(await text(page, "updates-error"), /UPDATE_/, code);
    }

    p.checkAnswers.push({ value: FOUND });
    await page.getByTestId("updates-check").click();
    await page.getByTestId("updates-release").waitFor();
    assert.equal(await page.getByTestId("updates-error").count(), 0, "a good check clears the last failure");
    p.installAnswers.push({ error: "UPDATE_INVALID" });
    await page.getByTestId("updates-install").click();
    await page.getByTestId("updates-error").filter({ hasText: WORDS.ru.invalid }).waitFor();
    assert.equal(await page.getByTestId("updates-install").count(), 0, "the program used the update up: check again");
    assert.equal(await page.getByTestId("updates-started").count(), 0);
    assert.deepEqual(problems.filter((m) => !/status of 400/.test(m)), []);
  });
});
