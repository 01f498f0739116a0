// Clipuri in Debian's Chromium against the stand-in: a workflow file picked,
// checked (missing parts block it, paid nodes show their price badges and
// need a price, a budget and both agreements), queued, followed through
// queued, running and fetching, and its clip landing in the media library.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, shareBrowser, shot, studio, waitFor } from "./browser.mjs";
import fs from "node:fs/promises";
import path from "node:path";
import { STUDIO_CONFIG, webmClip } from "./fixtures.mjs";

shareBrowser();

const WORDS = {
  ro: {
    nav: "Clipuri", title: "Clipuri generate", notWorkflow: "Fișierul nu e un flux ComfyUI în format API (un obiect JSON de noduri).",
    offline: "ComfyUI nu răspunde pe 127.0.0.1:8188 — pornește-l și încearcă din nou",
    video: "lucrarea nu a produs un clip MP4 sau WebM valid",
    missing: "Noduri lipsă: 1", external: "Noduri plătite: 2", paidBadge: "plătit",
    queued: "În coadă", running: "Rulează", fetching: "Se descarcă clipul", saved: "Clip salvat în Media",
  },
  ru: {
    nav: "Клипы", title: "Сгенерированные клипы", notWorkflow: "Файл не является процессом ComfyUI в формате API (JSON-объект узлов).",
    offline: "ComfyUI не отвечает на 127.0.0.1:8188 — запустите его и повторите",
    video: "задача не дала корректного клипа MP4 или WebM",
    missing: "Нет узлов: 1", external: "Платных узлов: 2", paidBadge: "платно",
    queued: "В очереди", running: "Выполняется", fetching: "Загрузка клипа", saved: "Клип сохранён в медиатеку",
  },
};

const WORKFLOW = {
  1: { class_type: "KlingTextToVideoNode", inputs: { prompt: "{{prompt}}", duration: "5" } },
  2: { class_type: "SaveVideo", inputs: { filename_prefix: "peldra", images: ["1", 0] } },
};
const CHECK_PAID = {
  missing: 0, unavailable: 0, external: 2, unlistedVideos: 0,
  paid: [{ node: "1", classType: "KlingTextToVideoNode", badge: "0.28" }, { node: "3", classType: "VeoVideoNode", badge: "" }],
};
const CLIP = { id: "0b7c4c1e-5a3f-4d2b-9c1a-2f3e4d5c6b7a.webm", kind: "video", name: "ComfyUI-job-7.webm", size: 0 };

/** Answers the comfy commands from a script: each name takes the next answer, the last one repeats. */
function scriptComfy(server, script) {
  const original = server.command.bind(server);
  server.command = async (req, res, name) => {
    const answers = script[name];
    if (!answers) return original(req, res, name);
    const raw = await server.body(req, 4 * 1024 * 1024);
    const arg = JSON.parse(raw.toString("utf8"));
    server.calls.push({ name, arg });
    const a = answers.length > 1 ? answers.shift() : answers[0];
    if (a.gate) await a.gate;
    return "error" in a ? server.json(res, 400, a.error) : server.json(res, 200, a.value);
  };
}

async function textIs(page, testid, text) {
  await waitFor(`${testid}: ${text}`, async () => {
    const got = ((await page.getByTestId(testid).first().textContent().catch(() => "")) ?? "").trim();
    return text instanceof RegExp ? text.test(got) : got === text;
  });
}

async function pickWorkflow(page, json, name = "kling-t2v.json") {
  await page.getByTestId("clips-file").setInputFiles({ name, mimeType: "application/json", buffer: Buffer.from(json) });
}

describe("Clipuri", () => {
  for (const lang of ["ro", "ru"]) {
    it(`checks a paid workflow, takes the consent, follows the job and saves the clip, in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      // The clip as the program would have saved it into the media folder.
      const recorded = await webmClip(page, 800, { width: 320, height: 180 });
      await fs.writeFile(path.join(server.mediaDir, CLIP.id), recorded);
      const clip = { ...CLIP, size: recorded.length };
      let release;
      const fetching = new Promise((r) => (release = r));
      scriptComfy(server, {
        comfyCheck: [{ value: { ...CHECK_PAID, missing: 1 } }, { value: CHECK_PAID }],
        generate: [{ value: "job-7" }],
        output: [{ value: null }, { value: clip, gate: fetching }],
      });
      await page.getByTestId("nav-clips").filter({ hasText: w.nav }).click();
      await page.getByRole("heading", { name: w.title, exact: true }).waitFor();

      // Not a workflow: said so, and nothing to check.
      await pickWorkflow(page, "[1, 2]", "notes.json");
      await textIs(page, "clips-error", w.notWorkflow);
      assert.equal(await page.getByTestId("clips-check").isDisabled(), true);

      await pickWorkflow(page, JSON.stringify(WORKFLOW));
      await textIs(page, "clips-file-name", /^kling-t2v\.json · 2 /);
      await page.getByTestId("clips-prompt").fill("a neon cat on a skateboard");

      // A missing node blocks generating whatever is agreed to.
      await page.getByTestId("clips-check").click();
      await textIs(page, "clips-missing", w.missing);
      await page.getByTestId("clips-blocked").waitFor();
      assert.deepEqual(calls(server, "comfyCheck").at(-1).arg, { workflow: WORKFLOW });

      await page.getByTestId("clips-check").click();
      await waitFor("the block to go", async () => (await page.getByTestId("clips-blocked").count()) === 0);
      await textIs(page, "clips-external", w.external);
      assert.deepEqual(await page.getByTestId("clips-badge").allTextContents(), ["0.28", w.paidBadge]);

      // Paid: a price within the budget and both agreements.
      const generate = page.getByTestId("clips-generate");
      await page.getByTestId("clips-price").fill("28");
      await page.getByTestId("clips-price").press("Enter");
      await page.getByTestId("clips-budget").fill("20");
      await page.getByTestId("clips-budget").press("Enter");
      await page.getByTestId("clips-consent").check({ force: true });
      await page.getByTestId("clips-external-consent").check({ force: true });
      await page.getByTestId("clips-over-budget").waitFor();
      assert.equal(await generate.isDisabled(), true);
      await page.getByTestId("clips-budget").fill("50");
      await page.getByTestId("clips-budget").press("Enter");
      await waitFor("generate to be allowed", async () => !(await generate.isDisabled()));
      await page.getByTestId("clips-external-consent").uncheck({ force: true });
      assert.equal(await generate.isDisabled(), true);
      await page.getByTestId("clips-external-consent").check({ force: true });
      await generate.click();

      assert.deepEqual((await waitForCall(server, "generate")).arg, {
        workflow: WORKFLOW, prompt: "a neon cat on a skateboard", priceCents: 28, budgetCents: 50,
        external: true, consent: true, externalConsent: true,
      });
      await textIs(page, "clips-phase", new RegExp(`^${w.queued} · 00:0\\d$`));
      await textIs(page, "clips-phase", new RegExp(`^${w.running} · 00:0\\d$`));
      // The job goes on while another section is shown.
      await page.getByTestId("nav-live").click();
      await page.getByTestId("nav-clips").click();
      // The second poll stays open: that is the download.
      await textIs(page, "clips-phase", new RegExp(`^${w.fetching} · `));
      assert.ok(Number(await page.getByTestId("clips-bar").getAttribute("value")) >= 0.95);
      await shot(page, `clips-fetching-${lang}.png`);
      release();

      await textIs(page, "clips-saved-name", CLIP.name);
      assert.deepEqual(calls(server, "output").map((c) => c.arg), ["job-7", "job-7"]);
      assert.equal(await page.getByTestId("clips-progress").count(), 0);

      // The clip is in the library, ready to trim and to put on an alert.
      await page.getByTestId("clips-open-media").click();
      await page.getByTestId("media-list").getByText(CLIP.name).waitFor();
      await page.getByTestId(`trim-${CLIP.id}`).waitFor();
      await waitFor("the library to be saved", () => calls(server, "save").some((c) => JSON.stringify(c.arg).includes(CLIP.id)));
      assert.deepEqual(problems, []);
    });

    it(`words each failure and never queues without the consent, in ${lang}`, async (t) => {
      const w = WORDS[lang];
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      scriptComfy(server, {
        comfyCheck: [{ error: "COMFY_OFFLINE" }, { value: { missing: 0, unavailable: 0, external: 0, unlistedVideos: 0, paid: [] } }],
        generate: [{ value: "job-8" }],
        output: [{ error: "COMFY_VIDEO" }],
      });
      await page.getByTestId("nav-clips").click();
      await pickWorkflow(page, JSON.stringify({ 6: { class_type: "CLIPTextEncode", inputs: { text: "{{prompt}}" } } }));
      await page.getByTestId("clips-prompt").fill("rain");
      await page.getByTestId("clips-check").click();
      await textIs(page, "clips-error", w.offline);

      await page.getByTestId("clips-check").click();
      await page.getByTestId("clips-check-result").waitFor();
      // A local workflow: no price fields, only the one agreement.
      assert.equal(await page.getByTestId("clips-price").count(), 0);
      assert.equal(await page.getByTestId("clips-generate").isDisabled(), true);
      await page.getByTestId("clips-consent").check({ force: true });
      await page.getByTestId("clips-generate").click();
      assert.deepEqual((await waitForCall(server, "generate")).arg, {
        workflow: { 6: { class_type: "CLIPTextEncode", inputs: { text: "{{prompt}}" } } }, prompt: "rain",
        priceCents: 0, budgetCents: 0, external: false, consent: true, externalConsent: false,
      });
      await textIs(page, "clips-error", w.video);
      assert.equal(await page.getByTestId("clips-progress").count(), 0);
      assert.equal(await page.getByTestId("clips-saved").count(), 0);
      // The two refusals are 400 answers, as the program gives them.
      assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
    });
  }
});

async function waitForCall(server, name) {
  await waitFor(`a ${name} call`, () => calls(server, name).length > 0);
  return calls(server, name).at(-1);
}
