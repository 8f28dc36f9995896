// The Cloud screen's sign-in in Chromium against the headless program,
// which talks to the fake online gallery service (HTTPS on loopback with a
// test CA): a wrong password is refused, a sign-in shows the account, a
// login with two accounts picks one, sign-out ends the session. The tokens
// reach the secrets store sealed, never the database.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { filesUnder } from "./support/files.mjs";
import { launchBrowser, startApp } from "./support/app.mjs";
import { startFake } from "./support/fakeCloud.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let fake;
let app;
let browser;
let page;
let wire;


const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();

before(async () => {
  fake = await startFake();
  app = await startApp({ env: fake.env });
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1280, height: 900 } }));
  page.setDefaultTimeout(20000);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  fake?.stop();
});

async function signIn(email, password) {
  const form = page.getByRole("form", { name: "Cloud sign-in" });
  await form.getByLabel("Email").fill(email);
  await form.getByLabel("Password").fill(password);
  await form.getByRole("button", { name: "Sign in" }).click();
}

test("signing in shows the account and signing out ends the session", async () => {
  await page.goto(`${app.origin}/cloud`);
  await page.getByRole("heading", { name: "Sign in to Tarnsvale Cloud" }).waitFor();
  await signIn("pat@example.org", "wrong");
  await toast("Email or password is incorrect.");

  await signIn(" Pat@Example.org ", "secret");
  await toast("Signed in to Harbor Photo");
  await page.getByTestId("cloud-header-line").filter({ hasText: "Harbor Photo — pat@example.org" }).waitFor();
  assert.deepEqual(await wire.cmd("cloud_get_status"), { signed_in: true, email: "pat@example.org" });
  const log = await fake.control("log");
  const token = log.find((r) => r.path === "/auth/v1/token?grant_type=password");
  assert.equal(token.body.email, "pat@example.org");
  assert.equal(token.apikey, "e2e-publishable-key");
  await screenshot(page, "cloud-signed-in");

  const dataDir = join(app.home, ".local/share/com.tarnsvale.local");
  for (const file of filesUnder(dataDir)) {
    assert.equal(readFileSync(file).includes("refresh-"), false, `${file} holds a token`);
  }

  await page.getByRole("button", { name: "Sign out" }).click();
  await toast("Signed out of Tarnsvale Cloud");
  await page.getByRole("heading", { name: "Sign in to Tarnsvale Cloud" }).waitFor();
  assert.deepEqual(await wire.cmd("cloud_get_status"), { signed_in: false, email: null });
});

test("a login with two accounts chooses one and can switch", async () => {
  await fake.control("state", {
    accounts: [
      { client_id: "c-1", client_name: "Harbor Photo", role_name: "Admin" },
      { client_id: "c-2", client_name: "Ridge League", role: "editor", is_master_admin: true },
    ],
  });
  await fake.control("script", {
    method: "GET",
    path: "/api/auth/me",
    status: 409,
    json: { error: "account_selection_required" },
  });
  await page.goto(`${app.origin}/cloud`);
  await signIn("pat@example.org", "secret");
  await page.getByRole("heading", { name: "Choose an account" }).waitFor();
  await page.getByRole("button", { name: /Ridge League/ }).getByText("editor · master admin").waitFor();
  await page.getByRole("button", { name: /Ridge League/ }).click();
  await toast("Switched to Ridge League");
  const picker = page.getByRole("combobox", { name: "Account" });
  assert.equal(await picker.inputValue(), "c-2");
  await picker.selectOption("c-1");
  await toast("Switched to Harbor Photo");
  await page.getByTestId("cloud-header-line").filter({ hasText: "Harbor Photo" }).waitFor();
  const switches = (await fake.control("log")).filter((r) => r.path === "/api/auth/select-account");
  assert.deepEqual(
    switches.map((r) => r.body.client_id),
    ["c-2", "c-1"],
  );
  await page.getByRole("button", { name: "Sign out" }).click();
  await toast("Signed out of Tarnsvale Cloud");
});

// With no network the form says what failed and why, and keeps saying it
// after the toast is gone: the sign-in server is a loopback port nobody
// listens on.
test("a sign-in that reaches no server keeps its full reason on the form", async () => {
  const offline = await startApp({ env: { ...fake.env, TVL_CLOUD_AUTH_BASE: "http://127.0.0.1:1" } });
  try {
    const opened = await openAnsweredPage(browser, offline.url, { viewport: { width: 1280, height: 900 } });
    await opened.page.goto(`${offline.origin}/cloud`);
    const form = opened.page.getByRole("form", { name: "Cloud sign-in" });
    await form.getByLabel("Email").fill("pat@example.org");
    await form.getByLabel("Password").fill("secret");
    await form.getByRole("button", { name: "Sign in" }).click();
    const reason = form.getByRole("alert");
    await reason.waitFor();
    assert.match(await reason.textContent(), /^Problem reaching the sign-in server: \S+/);
    assert.equal((await reason.textContent()).includes("secret"), false);
    const shown = opened.page.locator(".tl-toast").filter({ hasText: "Problem reaching the sign-in server" }).first();
    await shown.waitFor();
    await shown.waitFor({ state: "hidden", timeout: 15000 });
    assert.match(await reason.textContent(), /^Problem reaching the sign-in server: /, "still there after the toast");
    assert.deepEqual(await opened.wire.cmd("cloud_get_status"), { signed_in: false, email: null });
    await opened.page.close();
  } finally {
    await offline.stop();
  }
});
