// The studio at the window's fixed size (1370×890): every text fits in both
// languages, nothing the streamer reads is cut to an ellipsis; the not-live and
// Twitch relay states say what happened and what to do; buttons line up and the
// rail's labels are not repeated by tooltips.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, shareBrowser, studio, waitFor } from "./browser.mjs";
import { GIFTS, STUDIO_CONFIG, liveEvents } from "./fixtures.mjs";

shareBrowser();

// Overlay previews are scenes drawn to scale; their tickers scroll on purpose.
const SECTIONS = ["live", "alerts", "game", "media", "audience", "remote", "links", "settings"];

/** Texts whose box is narrower than what they hold, with overflow cut. */
function clipped(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".app *")]
      .filter((e) => {
        if (!e.getClientRects().length || ["INPUT", "SELECT", "TEXTAREA", "svg", "path"].includes(e.tagName)) return false;
        if (e.closest(".feed-list, .preview")) return false;
        const cs = getComputedStyle(e);
        const cut = cs.overflowX === "hidden" || cs.overflowX === "clip" || cs.textOverflow === "ellipsis";
        return cut && e.scrollWidth > e.clientWidth + 1;
      })
      .map((e) => `${e.className || e.tagName}: "${e.textContent.slice(0, 40)}" ${e.scrollWidth}>${e.clientWidth}`),
  );
}

describe("studio texts fit at 1370×890", () => {
  for (const lang of ["ro", "ru"]) {
    it(`cuts no text in any section in ${lang === "ro" ? "Romanian" : "Russian"}`, async (t) => {
      const { server, page } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      server.catalog = GIFTS;
      await page.getByTestId("connect").click();
      await waitFor("connect", () => server.session === 1);
      server.live({ mode: "live", name: "ana.live", roomId: "7301", owner: "1", viewers: 1204, confirmedTotals: { gifts: 12, coins: 340 } });
      for (const e of liveEvents(40)) server.live(e);
      await waitFor("the catalogue", () => calls(server, "catalog").length > 0);
      const found = [];
      for (const section of SECTIONS) {
        await page.getByTestId(`nav-${section}`).click();
        await page.locator(`[data-section=${section}]`).waitFor();
        if (section === "audience") await page.getByTestId("board-active").locator("tbody tr").nth(4).waitFor();
        if (section === "remote") await page.getByTestId("deck-app").waitFor();
        for (const c of await clipped(page)) found.push(`${section}: ${c}`);
      }
      assert.deepEqual(found, []);
    });
  }
});

describe("studio states say what happened and what to do", () => {
  const NOT_LIVE = [
    ["ro", "Contul nu este în LIVE.", "@ana.live · Contul nu este în LIVE.", /Pornește LIVE-ul din aplicația TikTok/],
    ["ro", "Transmisia s-a încheiat.", "@ana.live · Transmisia s-a încheiat.", /Când pornești unul nou/],
    ["ru", "Contul nu este în LIVE.", "@ana.live · Аккаунт сейчас не в эфире.", /Начните LIVE в приложении TikTok/],
  ];
  for (const [lang, info, state, hint] of NOT_LIVE) {
    it(`explains "${info}" with a hint, a retry and no green dot in ${lang}`, async (t) => {
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      await page.getByTestId("connect").click();
      await waitFor("connect", () => server.session === 1);
      server.live({ mode: "connecting", name: "ana.live", info: "" });
      server.live({ mode: "demo", info });
      await page.getByTestId("not-live").filter({ hasText: hint }).waitFor();
      assert.equal((await page.getByTestId("room-state").textContent()).trim(), state);
      const green = "rgb(47, 209, 122)";
      const dot = (sel) => page.locator(sel).evaluate((e) => getComputedStyle(e).backgroundColor + getComputedStyle(e).backgroundImage);
      assert.doesNotMatch(await dot("[data-testid=room-state] .dot"), new RegExp(green.replace(/[()]/g, "\\$&")));
      assert.doesNotMatch(await dot("[data-testid=feed] li:first-child .feed-dot"), new RegExp(green.replace(/[()]/g, "\\$&")));
      await page.getByTestId("not-live-retry").click();
      await waitFor("a new attempt", () => calls(server, "connect").length === 2);
      assert.equal(calls(server, "connect")[1].arg, "ana.live");
      assert.deepEqual(problems, []);
    });
  }

  // The relay's values arrive on the studio stream as {twitch: {state, epoch}}.
  const TWITCH_STATES = {
    ro: { joining: "Se conectează…", chat: "Conectat", retry: "Se reconectează…", stopped: "Oprit: Twitch nu răspunde", join: "Conectează", leave: "Deconectează" },
    ru: { joining: "Подключение…", chat: "Подключено", retry: "Переподключение…", stopped: "Остановлено: Twitch не отвечает", join: "Подключить", leave: "Отключить" },
  };
  for (const lang of ["ro", "ru"]) {
    it(`follows the Twitch relay from joining to stopped (${lang})`, async (t) => {
      const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
      const texts = TWITCH_STATES[lang];
      const box = page.getByTestId("twitch");
      const shows = async (state) => {
        await box.locator(`[data-testid=twitch-state][data-state=${state}]`).filter({ hasText: texts[state] }).waitFor();
        assert.deepEqual(await clipped(page), []);
      };
      await page.getByTestId("nav-game").click();
      // The feed's Twitch filter shows only once the relay is on, and then all six filters fit.
      assert.equal(await page.getByTestId("feed-filter-twitch").count(), 0);
      await box.locator("input").fill(" @PeLdra ");
      await page.getByTestId("twitch-join").click();
      await shows("joining");
      await page.getByTestId("feed-filter-twitch").waitFor();
      const filters = page.locator(".feed-filters");
      assert.ok(await filters.evaluate((e) => e.scrollWidth <= e.clientWidth), "every feed filter in sight");
      assert.deepEqual(calls(server, "twitch").map((c) => c.arg), ["@PeLdra"]);
      const epoch = server.epoch;
      // A value of an older relay changes nothing.
      server.publishStudio({ twitch: { state: "chat", epoch: epoch - 1 } });
      server.publishStudio({ twitch: { state: "retry", epoch } });
      await shows("retry");
      server.publishStudio({ twitch: { state: "chat", epoch } });
      await shows("chat");
      await box.getByRole("button", { name: texts.leave }).waitFor();
      server.publishStudio({ twitch: { state: "stopped", epoch } });
      await shows("stopped");
      await page.getByTestId("twitch-stopped").waitFor();
      // Given up: the streamer may join again.
      await page.getByTestId("twitch-join").filter({ hasText: texts.join }).click();
      await shows("joining");
      assert.equal(server.epoch, epoch + 1);
      assert.equal(await page.getByTestId("twitch-stopped").count(), 0);
      assert.equal(await page.getByTestId("toast").count(), 0);
      assert.deepEqual(problems, []);
    });
  }
});

describe("studio layout", () => {
  it("lines up the Copiază buttons of a row and names rail items once", async (t) => {
    const { page } = await studio(t);
    await page.getByTestId("nav-overlays").click();
    const cards = await page.locator("[data-testid^=view-card-]").evaluateAll((cs) =>
      cs.map((c) => ({ row: Math.round(c.getBoundingClientRect().top), button: Math.round(c.querySelector("[data-testid^=copy-]").getBoundingClientRect().top) })),
    );
    const rows = new Map();
    for (const c of cards) rows.set(c.row, new Set([...(rows.get(c.row) ?? []), c.button]));
    assert.ok(rows.size < cards.length, "the cards share rows");
    for (const [row, tops] of rows) assert.equal(tops.size, 1, `the row at ${row} px has its buttons at ${[...tops].join(", ")} px`);
    // The rail shows its labels; no native tooltip repeats them (or takes the click).
    assert.equal(await page.locator(".rail-item[title]").count(), 0);
    assert.equal(await page.getByTestId("nav-remote").textContent(), "Regie");
  });
});
