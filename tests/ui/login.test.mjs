// Cont, the TikTok account panel, in Debian's Chromium against the stand-in:
// sign in through the browser (the page waits and polls), the account's name,
// picture and time left, sign out, and every error word as a message, in both
// languages. The login commands are answered by a small login state of the
// program's shape; the account picture comes from a TikTok CDN address that
// the test serves itself.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { calls, shareBrowser, shot, studio, uiDir, waitFor } from "./browser.mjs";
import { STUDIO_CONFIG } from "./fixtures.mjs";

shareBrowser();

const AVATAR = "https://p16-sign.tiktokcdn.com/tos-maliva/ana.webp?x=1";

const WORDS = {
  ro: {
    nav: "Cont", title: "Cont TikTok", signIn: "Conectează-te cu TikTok", waiting: "Confirmă conectarea în browser…",
    cancel: "Anulează", signOut: "Deconectează-te", signingOut: "Se deconectează…", left: /^Sesiunea mai durează 00:59:5\d$/,
    off: "Conectarea cu TikTok nu e disponibilă în această versiune.",
    errors: {
      setup: "Conectarea cu TikTok nu e configurată. Încearcă mai târziu sau actualizează programul.",
      browser: "Nu am putut deschide browserul. Verifică browserul implicit și încearcă din nou.",
      timeout: "Conectarea a expirat. Conectează-te din nou.",
      denied: "TikTok nu a permis conectarea. Încearcă din nou și confirmă în browser.",
      network: "Serviciul de conectare nu răspunde. Verifică internetul și încearcă din nou.",
      profile: "Nu am putut citi profilul TikTok. Încearcă din nou.",
      revoke: "Deconectarea nu a fost confirmată. Încearcă din nou.",
      later: "Conectarea nu a reușit (later).",
    },
  },
  ru: {
    nav: "Аккаунт", title: "Аккаунт TikTok", signIn: "Войти через TikTok", waiting: "Подтвердите вход в браузере…",
    cancel: "Отменить", signOut: "Выйти", signingOut: "Выход…", left: /^Сессия продлится ещё 00:59:5\d$/,
    off: "Вход через TikTok недоступен в этой версии.",
    errors: {
      setup: "Вход через TikTok не настроен. Попробуйте позже или обновите программу.",
      browser: "Не удалось открыть браузер. Проверьте браузер по умолчанию и попробуйте снова.",
      timeout: "Время входа истекло. Войдите снова.",
      denied: "TikTok не разрешил вход. Попробуйте снова и подтвердите в браузере.",
      network: "Сервис входа не отвечает. Проверьте интернет и попробуйте снова.",
      profile: "Не удалось прочитать профиль TikTok. Попробуйте снова.",
      revoke: "Выход не подтверждён. Попробуйте снова.",
      later: "Войти не удалось (later).",
    },
  },
};

/** The program's login state as its four commands report it; the test ends attempts. */
class LoginStandIn {
  constructor(server, configured = true) {
    this.status = {
      configured, connected: false, expiresIn: 0, pending: false, revoking: false,
      displayName: "", avatarUrl: "", error: "", redirectUri: "http://127.0.0.1:*/tiktok/callback/",
    };
    const original = server.command.bind(server);
    server.command = async (req, res, name) => {
      if (!name.startsWith("tiktokLogin")) return original(req, res, name);
      const arg = JSON.parse((await server.body(req, 4096)).toString("utf8"));
      server.calls.push({ name, arg });
      this.apply(name);
      return server.json(res, 200, this.status);
    };
  }

  apply(name) {
    const s = this.status;
    if (name === "tiktokLoginStart") {
      if (!s.configured) s.error = "setup";
      else if (!s.pending && !s.connected) Object.assign(s, { pending: true, error: "" });
    } else if (name === "tiktokLoginCancel") {
      Object.assign(s, { pending: false, error: "" });
    } else if (name === "tiktokLoginDisconnect" && s.connected) {
      Object.assign(s, { pending: true, revoking: true, error: "" });
    }
  }

  signedIn(displayName, avatarUrl) {
    Object.assign(this.status, { pending: false, connected: true, expiresIn: 3600, displayName, avatarUrl, error: "" });
  }
  failed(error) {
    Object.assign(this.status, { pending: false, error });
  }
  revoked(ok) {
    Object.assign(this.status, { pending: false, revoking: false, error: ok ? "" : "revoke" });
    if (ok) Object.assign(this.status, { connected: false, expiresIn: 0, displayName: "", avatarUrl: "" });
  }
}

async function textIs(page, testid, expected) {
  await waitFor(`${testid}: ${expected}`, async () => {
    const got = ((await page.getByTestId(testid).textContent().catch(() => "")) ?? "").trim();
    return expected instanceof RegExp ? expected.test(got) : got === expected;
  });
}

async function openAccount(t, lang, configured = true) {
  const { server, page, problems } = await studio(t, { config: { ...STUDIO_CONFIG, lang } });
  const login = new LoginStandIn(server, configured);
  const picture = await fs.readFile(path.join(uiDir, "av-cat.png"));
  await page.context().route("https://p16-sign.tiktokcdn.com/**", (route) =>
    route.fulfill({ status: 200, contentType: "image/png", body: picture }),
  );
  await page.getByTestId("nav-account").click();
  await page.getByRole("heading", { name: WORDS[lang].title, exact: true }).waitFor();
  return { server, page, problems, login };
}

describe("Cont", () => {
  for (const lang of ["ro", "ru"]) {
    const w = WORDS[lang];

    it(`signs in through the browser, shows the account and signs out, in ${lang}`, async (t) => {
      const { server, page, problems, login } = await openAccount(t, lang);
      await page.getByTestId("login-start").filter({ hasText: w.signIn }).click();
      await textIs(page, "login-waiting", w.waiting);
      assert.deepEqual(calls(server, "tiktokLoginStart").map((c) => c.arg), [{ lang }]);

      // The browser came back: the page learns it by asking again.
      login.signedIn("Ana Pop 🌸", AVATAR);
      await textIs(page, "login-name", "Ana Pop 🌸");
      await textIs(page, "login-left", w.left);
      const avatar = page.getByTestId("login-avatar");
      assert.equal(await avatar.getAttribute("src"), AVATAR);
      await waitFor("the picture drawn", () => avatar.evaluate((img) => img.complete && img.naturalWidth > 0));
      await shot(page, `login-${lang}.png`);

      await page.getByTestId("login-disconnect").filter({ hasText: w.signOut }).click();
      await textIs(page, "login-disconnect", w.signingOut);
      assert.equal(await page.getByTestId("login-disconnect").isDisabled(), true);
      login.revoked(true);
      await page.getByTestId("login-start").filter({ hasText: w.signIn }).waitFor();
      assert.equal(await page.getByTestId("login-error").count(), 0);
      assert.deepEqual(problems, []);
    });

    it(`words every error, keeps the account when sign-out is not confirmed, and cancels, in ${lang}`, async (t) => {
      const { server, page, problems, login } = await openAccount(t, lang);
      for (const [word, text] of Object.entries(w.errors)) {
        if (word === "revoke") continue;
        await page.getByTestId("login-start").click();
        await textIs(page, "login-waiting", w.waiting);
        login.failed(word);
        await textIs(page, "login-error", text);
        await page.getByTestId("login-start").waitFor();
      }

      await page.getByTestId("login-start").click();
      await page.getByTestId("login-cancel").filter({ hasText: w.cancel }).click();
      await page.getByTestId("login-start").waitFor();
      assert.equal(calls(server, "tiktokLoginCancel").length, 1);
      assert.equal(await page.getByTestId("login-error").count(), 0);

      // Without a picture the initial stands in.
      await page.getByTestId("login-start").click();
      await textIs(page, "login-waiting", w.waiting);
      login.signedIn("марина", "");
      await textIs(page, "login-name", "марина");
      assert.equal(await page.getByTestId("login-avatar").count(), 0);
      await page.getByTestId("login-disconnect").click();
      // The sign-out has reached the program before its answer is decided.
      await textIs(page, "login-disconnect", w.signingOut);
      login.revoked(false);
      await textIs(page, "login-error", w.errors.revoke);
      await textIs(page, "login-name", "марина");
      assert.deepEqual(problems, []);
    });

    it(`says when sign-in is not available, in ${lang}`, async (t) => {
      const { page, problems } = await openAccount(t, lang, false);
      await textIs(page, "login-off", w.off);
      assert.equal(await page.getByTestId("login-start").isDisabled(), true);
      assert.deepEqual(problems, []);
    });
  }
});
