// The search tab of the browse screen in Chromium against the headless
// program: a folder of JPEGs tagged with the real ExifTool is indexed from
// the panel's "Index a folder", a typed name finds its photos, and the hit
// opens in the photo window. Every command goes to the real program.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let shoot;

function tagged(name, shade, ...tags) {
  const path = join(shoot, name);
  makeJpeg(path, shade, 320, 240);
  execFileSync("exiftool", ["-q", "-overwrite_original", ...tags, "--", path]);
  return path;
}

before(async () => {
  app = await startApp();
  shoot = join(app.home, "Pictures", "Cup Final");
  mkdirSync(join(shoot, "half2"), { recursive: true });
  tagged("jane_1.jpg", 90, "-XMP-iptcExt:PersonInImage=Jane Doe", "-XMP-dc:Title=Kick-off", "-EXIF:DateTimeOriginal=2024:05:06 10:00:00");
  tagged("half2/jane_2.jpg", 140, "-XMP-iptcExt:PersonInImage=Jane Doe", "-XMP-iptcExt:PersonInImage+=Ola Berg", "-EXIF:DateTimeOriginal=2024:05:06 11:00:00");
  tagged("ola.jpg", 200, "-XMP-iptcExt:PersonInImage=Ola Berg", "-EXIF:DateTimeOriginal=2024:05:06 12:00:00");
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

const tiles = () => page.getByTestId("tile").evaluateAll((ts) => ts.map((t) => t.getAttribute("data-path")));

test("a user who skipped the tour is asked to index a folder until they dismiss the strip", async () => {
  await page.goto(`${app.origin}/browse`);
  const strip = page.getByTestId("finish-setup");
  await strip.getByText("Index a folder so name search lights up across your archive.").waitFor();
  await screenshot(page, "finish-setup-strip");
  await strip.getByRole("button", { name: "Dismiss setup banner" }).click();
  await strip.waitFor({ state: "detached" });
  assert.match(await wire.cmd("settings_get", { key: "onboarding_completed_at" }), /^\d{4}-\d{2}-\d{2}T/);
  await page.reload();
  await page.getByTestId("browse-footer").waitFor();
  assert.equal(await page.getByTestId("finish-setup").count(), 0);
});

test("a folder indexed from the search tab is found by a person's name and its photo opens", async () => {
  await page.goto(`${app.origin}/search`);
  const panel = page.getByTestId("search-panel");
  await panel.waitFor();
  await panel.getByText("No photos indexed yet.").waitFor();

  await panel.getByRole("button", { name: "Index a folder" }).click();
  await page.getByLabel("File path").fill(shoot);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await panel.getByText("Indexed 3 new, 0 unchanged.").waitFor();
  await panel.getByTestId("index-status").getByText("3 photos indexed").waitFor();
  await panel.getByText(`${shoot} (3)`).waitFor();

  await panel.getByPlaceholder("Type a name…").fill("jane");
  await page.getByTestId("search-header").getByText("Search results: jane (2)").waitFor();
  // From both folders of the shoot, in the grid's own sort order.
  await eventually(async () => assert.deepEqual((await tiles()).sort(), [join(shoot, "half2/jane_2.jpg"), join(shoot, "jane_1.jpg")]));
  assert.equal(await page.getByRole("tab", { selected: true }).textContent(), "Search: jane");

  // A capture day narrows by the camera's clock, whatever the machine's zone.
  await panel.getByLabel("From").fill("2024-05-07");
  await page.getByText("No matches for this query.").waitFor();
  await panel.getByLabel("From").fill("2024-05-06");
  await eventually(async () => assert.equal((await tiles()).length, 2));
  await screenshot(page, "search-tab");

  await page.locator(`[data-testid=tile][data-path="${join(shoot, "half2/jane_2.jpg")}"]`).dblclick();
  await page.getByTestId("photo-window").getByText("jane_2.jpg", { exact: true }).waitFor();
});

test("a search with more hits than a page shows the first page, counts them all and shows the rest on request", async () => {
  const big = join(app.home, "Pictures", "Big Day");
  mkdirSync(big, { recursive: true });
  const seed = join(big, "seed.jpg");
  makeJpeg(seed, 120, 32, 24);
  execFileSync("exiftool", ["-q", "-overwrite_original", "-XMP-iptcExt:PersonInImage=Kim Park", "--", seed]);
  for (let i = 0; i < 204; i++) copyFileSync(seed, join(big, `kim_${String(i).padStart(3, "0")}.jpg`));
  const indexed = await wire.cmd("index_folder", { root: big, recursive: true });
  assert.equal(indexed.indexed, 205);

  await page.goto(`${app.origin}/search`);
  const panel = page.getByTestId("search-panel");
  await panel.getByPlaceholder("Type a name…").fill("kim park");
  await page.getByTestId("search-header").getByText("Search results: kim park (205)").waitFor();
  await panel.getByTestId("search-more").getByText("Showing 200 of 205").waitFor();
  await page.getByTestId("browse-footer").getByText("Selected 0 of 200").waitFor();
  await panel.getByRole("button", { name: "Show more" }).click();
  await page.getByTestId("browse-footer").getByText("Selected 0 of 205").waitFor();
  assert.equal(await panel.getByTestId("search-more").count(), 0);
});
