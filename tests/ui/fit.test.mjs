// Every studio text fits at the window's fixed size (1370×890) in both
// languages: nothing the streamer reads is cut to an ellipsis or hidden.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, shareBrowser, studio, waitFor } from "./browser.mjs";
import { GIFTS, STUDIO_CONFIG, liveEvents } from "./fixtures.mjs";

shareBrowser();

// Overlay previews are scenes drawn to scale; their tickers scroll on purpose.
const SECTIONS = ["live", "alerts", "game", "media", "audience", "remote", "settings"];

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
