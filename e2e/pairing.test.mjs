// The Pair Phone dialog in Chromium against the headless program: where the
// sync server listens is shown, stored by the program, shown again after a
// reload, and moves the address the dialog names; an inbox folder that
// holds the program's own folders is refused with its reason, a chosen one
// is kept. The server stays off, so the test needs no port of the machine.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { openWiredPage } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;

const pairing = () => page.getByRole("dialog").filter({ has: page.getByText("Pair a Phone", { exact: true }) });

async function openPairing() {
  await page.goto(`${app.origin}/catalog`);
  await page.getByRole("button", { name: "Pair Phone…" }).click();
  await pairing().waitFor();
  // The choice arrives with the dialog's first reads.
  await eventually(async () => assert.equal(await pairing().getByTestId("pairing-listen").isEnabled(), true));
}

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1280, height: 900 } }));
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("the listen choice is shown, stored by the program and shown again after a reload", async () => {
  await openPairing();
  const select = pairing().getByTestId("pairing-listen");
  assert.equal(await select.inputValue(), "all");
  const labels = await select.locator("option").allTextContents();
  assert.equal(labels[0], "Every network interface");
  assert.equal(labels.at(-1), "This computer only (loopback)");

  await select.selectOption("loopback");
  await eventually(async () => assert.equal((await wire.cmd("catalog_sync_listen_get")).mode, "loopback"));
  assert.equal(await wire.cmd("settings_get", { key: "catalog_sync_listen" }), "loopback");
  // The address the dialog names follows the choice.
  await pairing().getByTestId("pairing-server").getByText(/^127\.0\.0\.1:48151 · /).waitFor();

  await page.reload();
  await openPairing();
  assert.equal(await pairing().getByTestId("pairing-listen").inputValue(), "loopback");

  await pairing().getByTestId("pairing-listen").selectOption("all");
  await eventually(async () => assert.equal((await wire.cmd("catalog_sync_listen_get")).mode, "all"));
});

test("the inbox refuses a folder above the program's own and keeps a chosen one", async () => {
  await openPairing();
  const share = join(app.home, ".local/share");
  await pairing().getByRole("button", { name: "Change…" }).click();
  await page.getByLabel("File path").fill(share);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page
    .getByRole("alert")
    .filter({ hasText: `${share} holds this program's own folders` })
    .first()
    .waitFor();
  assert.equal(await wire.cmd("settings_get", { key: "field_inbox_dir" }), null);

  const field = join(app.home, "Pictures", "Field");
  mkdirSync(field, { recursive: true });
  await pairing().getByRole("button", { name: "Change…" }).click();
  await page.getByLabel("File path").fill(field);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await pairing().getByTestId("pairing-inbox").getByText(field, { exact: true }).waitFor();
  assert.equal(await wire.cmd("settings_get", { key: "field_inbox_dir" }), field);
});

test("a first launch raises no false alarm: no token change, no VPN, and the local preview store is not out of reach", async () => {
  await openPairing();
  await pairing().getByRole("button", { name: "Phone can't connect? Open diagnostics" }).click();
  const diagnostics = page.getByTestId("sync-diagnostics");
  await diagnostics.waitFor();
  // The program made the first token on this launch; nothing had paired with an earlier one.
  const report = await wire.cmd("catalog_sync_diagnostics");
  assert.equal(report.token_minted_this_launch, true);
  assert.equal(report.unauthorized_requests, 0);
  assert.equal(await diagnostics.getByText("The pairing token changed since these phones last synced.").count(), 0);
  // The test machine has no VPN interface carrying its route.
  assert.equal(report.vpn_route, null);
  assert.equal(await diagnostics.getByText("A VPN is active on this computer.").count(), 0);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");

  await page.goto(`${app.origin}/catalog`);
  await page.getByRole("button", { name: "Storage & Backup…" }).click();
  const store = page.getByTestId("catalog-preview-store");
  await store.getByText(/made with the first previews/).waitFor();
  assert.equal(await store.getByText(/not reachable/).count(), 0);
});
