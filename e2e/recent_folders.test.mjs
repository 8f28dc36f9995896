// Recent folders across a restart: a folder the user opened outside the
// home folder and the drives stays in Recent after the program starts again,
// opens from there with its photos, and is watched again (a photo dropped in
// lists at once).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makePhotos } from "./support/faces.mjs";
import { answerPath, go } from "./support/pages.mjs";
import { openWiredPage } from "./support/wire.mjs";

let app;
let browser;
// Outside the home folder and the drives: only the user's choice opens it.
const outside = mkdtempSync(join(tmpdir(), "tvl-e2e-card-"));
const card = join(outside, "DCIM", "100CANON");

before(async () => {
  mkdirSync(card, { recursive: true });
  makePhotos(card, [
    ["IMG_0001.jpg", 320, 240, null],
    ["IMG_0002.jpg", 320, 240, null],
  ]);
  app = await startApp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  rmSync(outside, { recursive: true, force: true });
});

async function browsePage() {
  const { page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } });
  page.setDefaultTimeout(8000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await page.reload();
  await page.getByRole("menubar").waitFor();
  await go(page, "/browse");
  return { page, wire };
}

const tiles = (page) => page.getByTestId("tile");

test("recent folders: a folder opened by dialog stays recent and watched after a restart", async () => {
  let { page, wire } = await browsePage();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tvl:open-folder")));
  await answerPath(page, card);
  await eventually(async () => assert.equal(await tiles(page).count(), 2));
  await eventually(async () => assert.deepEqual(JSON.parse((await wire.cmd("settings_get", { key: "browse_recent" })) ?? "[]")[0], card));
  await page.close();

  const home = app.home;
  await app.stop({ keepHome: true });
  app = await startApp({ home });
  ({ page, wire } = await browsePage());
  const recent = page.getByRole("button", { name: "100CANON" }).or(page.getByText("100CANON", { exact: true }));
  await recent.first().waitFor();
  // One click opens a folder of the navigator.
  await recent.first().click();
  await eventually(async () => assert.equal(await tiles(page).count(), 2));
  // Watched again: a photo dropped in lists without a reload.
  copyFileSync(join(card, "IMG_0001.jpg"), join(card, "IMG_0003.jpg"));
  await eventually(async () => assert.equal(await tiles(page).count(), 3), 10000);
  assert.doesNotMatch(app.stderr(), /refused to watch/);

  // The folder's menu closes on Escape, and on a click outside it.
  const row = page.locator(`[data-testid="rail-row"][data-tvl-drop-path="${card}"]`).first();
  const menu = page.getByTestId("navigator-rail").locator(".tl-menu");
  await row.click({ button: "right" });
  await menu.waitFor();
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  await row.click({ button: "right" });
  await menu.waitFor();
  await page.getByTestId("tile").first().click();
  await menu.waitFor({ state: "detached" });
  await page.close();
});
