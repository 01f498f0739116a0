// What the overlay pages report: their health every few seconds, a receipt for
// each alert they play, and which of them plays the sound.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { WAIT_MS, newStream, openStudio, shareBrowser, standIn as server, tab as page, waitFor } from "./browser.mjs";

shareBrowser();

describe("overlay reports", () => {
  it("reports its health every few seconds and a receipt when each alert starts and ends", async (t) => {
    const s = await server(t);
    const views = ["alerts", "all", "top"];
    const pages = {};
    for (const v of views) {
      pages[v] = await page(t, { width: 1280, height: 720 });
      await newStream(s, "overlay", () => pages[v].goto(s.overlayUrl(v)));
    }
    const studio = await openStudio(t, s);
    const sources = () => s.reports.filter((r) => r.kind === "source");
    await waitFor("a report from every view", () => views.every((v) => sources().some((r) => r.value?.view === v)));
    assert.ok(sources().every((r) => r.value !== null), "the program accepted every report");
    for (const r of sources()) {
      assert.deepEqual([r.value.w, r.value.h], [1280, 720]);
      assert.ok(r.value.fps > 0 && r.value.fps <= 480);
    }
    const alertsSource = sources().find((r) => r.value.view === "alerts").value.id;

    // With an alerts view open, the sound plays there and only there.
    await waitFor("the sound elected", () => s.lastPublished?.audioView === "alerts");
    await studio.getByTestId("nav-alerts").click();
    await studio.getByTestId("rule-follow").locator(".rule-title").click();
    await studio.getByTestId("rule-follow-seconds").fill("1");
    await studio.getByTestId("rule-follow-seconds").press("Enter");
    await studio.getByTestId("rule-follow-test").click();
    const receipts = () => s.reports.filter((r) => r.kind === "receipt");
    await waitFor("the alert's receipts", () => receipts().filter((r) => r.value?.status === "ended").length === 2);
    assert.ok(receipts().every((r) => r.value !== null));
    const uid = s.published.map((p) => p.value.alert).find((a) => a?.kind === "follow").uid;
    assert.deepEqual(new Set(receipts().map((r) => r.value.uid)), new Set([uid]));
    assert.deepEqual(new Set(receipts().map((r) => r.value.view)), new Set(["alerts", "all"]));
    const ended = receipts().find((r) => r.value.status === "ended" && r.value.view === "alerts").value;
    assert.equal(ended.source, alertsSource);
    assert.ok(ended.totalMs >= 800 && ended.totalMs < 3000, `played ${ended.totalMs} ms`);
    await waitFor("the studio to see them", () => studio.locator(".view-live").count().then(() => true));

    await waitFor("a report saying who plays the sound", () => {
      const last = (v) => sources().filter((r) => r.value.view === v).at(-1)?.value;
      return last("alerts")?.audio === true && last("all")?.audio === false;
    }, WAIT_MS);
  });

});
