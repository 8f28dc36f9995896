// Tag people from Browse in Chromium against the headless program: two tiles
// selected (one a RAW+JPG pair), Ctrl+T, a roster player queued and applied;
// the name lands in both JPEGs (read back with ExifTool) and in their ledgers.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { showFolder } from "./support/pages.mjs";
import { bindRoster, rosterRow } from "./support/rosters.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let folder;

before(async () => {
  app = await startApp();
  folder = join(app.home, "shoot", "match_3");
  mkdirSync(folder, { recursive: true });
  makeJpeg(join(folder, "IMG_0001.jpg"), 120, 320, 240);
  makeJpeg(join(folder, "IMG_0002.jpg"), 160, 320, 240);
  // A RAW stand-in beside the first JPEG: one tile, one photo.
  copyFileSync(join(folder, "IMG_0001.jpg"), join(folder, "IMG_0001.CR2"));
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await bindRoster(wire, folder, "Kestrels", [rosterRow({ shortcode: "k12", full_name: "Ana Alder", jersey: "12" }), rosterRow({ shortcode: "k7", full_name: "Bo Young", jersey: "7", sort_index: 1 })]);
  await wire.cmd("settings_set", { key: "iptc_folder_templates", value: JSON.stringify({ [folder]: { persons: "{person_name}" } }) });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("Ctrl+T on two selected tiles tags a roster player into both photos", async () => {
  await showFolder(page, app.origin, folder);
  const tiles = page.getByTestId("tile");
  await tiles.nth(1).waitFor();
  await tiles.nth(0).click();
  await tiles.nth(1).click({ modifiers: ["Control"] });
  const photos = [join(folder, "IMG_0001.jpg"), join(folder, "IMG_0002.jpg")];
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("tvl-local.browse.currentSelection"))), photos);

  await page.keyboard.press("Control+t");
  const dialog = page.getByRole("dialog", { name: "Tag people" });
  await dialog.getByText("2 photos selected").waitFor();
  await dialog.getByLabel("Search people").fill("12");
  await dialog.getByLabel("Search people").press("Enter");
  await dialog.getByText("2 tags to add").waitFor();
  await screenshot(page, "browse-tag-people");
  await dialog.getByRole("button", { name: "Apply to 2" }).click();
  await page.getByText("Tagged 2 photos · 2 written", { exact: true }).first().waitFor();
  await dialog.waitFor({ state: "detached" });

  for (const p of photos) {
    const [read] = JSON.parse(execFileSync("exiftool", ["-j", "-G1", "-XMP-iptcExt:PersonInImage", p], { encoding: "utf8" }));
    assert.deepEqual([read["XMP-iptcExt:PersonInImage"]].flat(), ["Ana Alder"], p);
    const tags = await wire.cmd("photo_iptc_tags_list", { filePath: p });
    assert.deepEqual(
      tags.map((t) => [t.tag_kind, t.roster_code, t.source]),
      [["csv_roster", "k12", "user"]],
    );
  }
  assert.deepEqual(await wire.cmd("photo_iptc_tags_list", { filePath: join(folder, "IMG_0001.CR2") }), []);
});
