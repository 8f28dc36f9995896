// Settings → Backup & Restore in Chromium against the headless program: a
// backup to a folder chosen through the page's path dialog, then a restore
// of it staged and discarded again, each checked on the disk.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { answerPath } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  ({ page } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 1000 } }));
  page.setDefaultTimeout(20000);
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("a backup to a picked folder, then its restore staged and discarded", async () => {
  await page.goto(`${app.origin}/settings`);
  await page.locator("aside").getByRole("button", { name: /^Backup & Restore/ }).click();
  const tab = page.getByTestId("backup-settings");
  await tab.getByTestId("backup-sizes").getByText(/^Database /).waitFor();
  assert.match(await tab.getByText("No drive bound yet.").textContent(), /No drive bound yet/);

  const drive = join(app.home, "drive");
  mkdirSync(drive);
  await tab.getByRole("button", { name: "Back Up…" }).click();
  await answerPath(page, drive);
  await toast("Backed up — ");
  const folders = readdirSync(drive).filter((n) => n.startsWith("Tarnsvale-Backup-"));
  assert.equal(folders.length, 1);
  const backup = join(drive, folders[0]);
  const manifest = JSON.parse(readFileSync(join(backup, "manifest.json"), "utf8"));
  assert.equal(manifest.format, 2);
  assert.equal(manifest.include_previews, false);
  assert.ok(existsSync(join(backup, "tarnsvale-local.db")));
  await screenshot(page, "settings-backup");

  await tab.getByRole("button", { name: "Restore from Backup…" }).click();
  await answerPath(page, backup);
  await toast("Restore staged — relaunch Tarnsvale to finish.");
  await tab.getByText("Restore staged — relaunch to finish.", { exact: false }).waitFor();
  const data = join(app.home, ".local/share/com.tarnsvale.local");
  assert.ok(existsSync(join(data, "restore-pending.db")));

  await tab.getByRole("button", { name: "Cancel staged restore" }).click();
  await toast("Staged restore discarded — nothing was changed.");
  await eventually(async () => assert.equal(existsSync(join(data, "restore-pending.db")), false), 5000);
  await tab.getByRole("button", { name: "Restore from Backup…" }).waitFor();
});
