// The alert queue as the streamer sees it in the studio (Chromium, against the
// stand-in of the program): its length and lag in both languages, a language
// switch that rewords what waits, "Oprește tot", a test that plays at once,
// and a session switch that leaves nothing of the old room on the overlays.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { shareBrowser, studio, waitFor } from "./browser.mjs";
import { GIFTS, STUDIO_CONFIG, user } from "./fixtures.mjs";

shareBrowser();

const gift = (n, coins, giftId = 5655) => ({
  type: "gift", msgId: `g${n}-${giftId}`, user: user(n, `Fan ${n}`), giftId, giftName: "Rose", diamondCount: coins, repeatCount: 1, giftImageUrl: "",
});
const follow = (n, nickname) => ({ type: "follow", msgId: `f${n}`, user: user(n, nickname) });
// Subscriptions wait longest before they are too old to show: the steps below have time.
const subscribe = (n, nickname) => ({ type: "subscribe", msgId: `s${n}`, user: user(n, nickname), subMonth: 2 });
// A gift that holds the screen for a long while, so the others wait.
const LONG_GIFT = { ...STUDIO_CONFIG, profiles: [{ rules: { gift: { seconds: 60 } } }] };

async function connected(page, server) {
  server.catalog = GIFTS;
  await page.getByTestId("connect").click();
  await waitFor("connect", () => server.session >= 1);
  server.live({ mode: "live", name: "ana.live", roomId: "7301", owner: "1", viewers: 10, confirmedTotals: { gifts: 0, coins: 0 } });
}

describe("alert queue in the studio", () => {
  it("shows its length and lag, rewords what waits in the new language, and empties on Oprește tot", async (t) => {
    const { server, page, problems } = await studio(t, { config: LONG_GIFT });
    await connected(page, server);
    server.live(gift(1, 11));
    for (const [n, name] of [[2, "Елена"], [3, "Dana"], [4, "Ion"], [5, "Маша"]]) server.live(subscribe(n, name));
    const figures = page.getByTestId("queue-figures");
    await figures.filter({ hasText: "4 în coadă" }).filter({ hasText: /întârziere \d+,\d s/ }).waitFor();
    const queue = page.getByTestId("queue");
    await queue.filter({ hasText: "Елена s-a abonat!" }).waitFor();

    await page.getByTestId("nav-settings").click();
    await page.getByTestId("language").getByRole("radio", { name: "Русский" }).click();
    await page.getByTestId("nav-live").click();
    await figures.filter({ hasText: "4 в очереди" }).filter({ hasText: /задержка \d+,\d с/ }).waitFor();
    await queue.filter({ hasText: "Елена оформил(а) подписку!" }).waitFor();
    assert.equal(await queue.filter({ hasText: "abonat" }).count(), 0, "nothing left in the old language");
    await waitFor("the alert on the overlays in Russian", () => server.lastPublished?.lang === "ru" && /дарит/.test(server.lastPublished.alert?.segments.map((s) => s.text).join("") ?? ""));

    await page.getByTestId("stop").click();
    await figures.filter({ hasText: "0 в очереди" }).filter({ hasText: "пропущено: 4" }).waitFor();
    await waitFor("nothing on the overlays", () => server.lastPublished?.alert === null);
    assert.equal(await page.getByTestId("queue").count(), 0);
    assert.deepEqual(problems, []);
  });

  it("plays a test at once while paused and busy", async (t) => {
    const { server, page, problems } = await studio(t);
    await connected(page, server);
    await page.getByTestId("pause").click();
    for (let n = 1; n <= 3; n++) server.live(subscribe(n, `Fan ${n}`));
    await page.getByTestId("queue-figures").filter({ hasText: "3 în coadă" }).waitFor();
    await page.getByTestId("nav-alerts").click();
    await page.getByTestId("spam-queue").filter({ hasText: "3 în coadă" }).waitFor();
    await page.getByTestId("rule-follow-test").click();
    await waitFor("the test on the overlays", () => server.lastPublished?.alert?.test === true && server.lastPublished.alert.kind === "follow");
    assert.deepEqual(problems, []);
  });

  it("leaves nothing of the previous room on the overlays after a session switch", async (t) => {
    const { server, page, problems } = await studio(t);
    await connected(page, server);
    for (let n = 1; n <= 5; n++) server.live(gift(n, 30 + n));
    await waitFor("an alert of the first room", () => /Fan/.test(server.lastPublished?.alert?.segments.map((s) => s.text).join("") ?? ""));
    // Another account while live: its name, then Enter.
    await page.getByTestId("username").fill("bogdan.live");
    await page.getByTestId("username").press("Enter");
    await waitFor("the second session", () => server.session === 2);
    await waitFor("the old room's alert gone", () => server.lastPublished?.alert === null);
    await page.getByTestId("queue-figures").filter({ hasText: "0 în coadă" }).waitFor();
    // Late frames of the first session change nothing.
    server.live(gift(6, 99), 1);
    server.live(follow(7, "Dana"), 2);
    await waitFor("the new room's alert", () => server.lastPublished?.alert?.kind === "follow");
    assert.equal(await page.getByTestId("queue").count(), 0);
    assert.deepEqual(problems, []);
  });

  it("ends the PK bonus with its battle and moves the goal on after the first one", async (t) => {
    const { server, page, problems } = await studio(t);
    await connected(page, server);
    const battle = (status) => ({
      type: "battle", battleId: "77", status, action: 0, startedAt: Math.floor(Date.now() / 1000), durationSeconds: 300, endAt: 0,
      hosts: [{ user: { userId: "1", uniqueId: "me", nickname: "Me", profilePictureUrl: "" }, score: 20 }, { user: { userId: "9", uniqueId: "r", nickname: "Rival", profilePictureUrl: "" }, score: 5 }],
      teams: [], groups: [],
    });
    server.live(battle("started"));
    server.live({ type: "battleScore", battleId: "77", reason: "bonus", pkTask: { phase: "offer", factor: 2, duration: 60, at: null } });
    await waitFor("the bonus on the overlays", () => server.lastPublished?.pk?.factor === 2);
    server.live(battle("finished"));
    await waitFor("the battle over and its bonus gone", () => server.lastPublished?.battle?.status === "finished" && server.lastPublished.pk === null);

    server.live(gift(1, 1200));
    await waitFor("the goal moved on", () => server.lastPublished?.goal?.target === 2000 && server.lastPublished.goal.value === 1200);
    server.live(gift(2, 900));
    await waitFor("and on again", () => server.lastPublished?.goal?.target === 3000 && server.lastPublished.goal.value === 2100);
    assert.deepEqual(problems, []);
  });
});
