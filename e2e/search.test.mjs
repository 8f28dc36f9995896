// The search tab of the browse screen in Chromium against the headless
// program: a folder of JPEGs tagged with the real ExifTool is indexed from
// the panel's "Index a folder", a typed name finds its photos, and the hit
// opens in the photo window. Every command goes to the real program.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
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

// What ExifTool finds a word in, as a photographer would check it: the
// Keywords and Caption-Abstract datasets a stamp writes into a JPEG, and
// the XMP subject and description.
function exiftoolFinds(folder, word) {
  const found = new Set();
  // One condition a tag: a tag the file lacks makes a whole condition false.
  for (const tag of ["IPTC:Keywords", "IPTC:Caption-Abstract", "XMP-dc:Subject", "XMP-dc:Description"]) {
    // ExifTool ends with status 2 when no file meets the condition.
    const run = spawnSync("exiftool", ["-q", "-q", "-m", "-r", "-if", `$${tag} =~ /\\b${word}/i`, "-p", "$Directory/$FileName", "--", folder], { encoding: "utf8" });
    assert.ok(run.status === 0 || run.status === 2, run.stderr);
    for (const line of run.stdout.split("\n")) if (line) found.add(line);
  }
  return [...found].sort();
}

test("a keyword and a caption word find every photo ExifTool finds them in, also after a metadata write", async () => {
  const game = join(app.home, "Pictures", "Riverside Game");
  mkdirSync(game, { recursive: true });
  const photo = (name, ...tags) => {
    const path = join(game, name);
    makeJpeg(path, 100, 64, 48);
    if (tags.length > 0) execFileSync("exiftool", ["-q", "-overwrite_original", "-sep", ", ", ...tags, "--", path]);
    return path;
  };
  // As a stamp leaves a JPEG: IPTC Keywords and a caption beside an older XMP subject.
  photo("stamped.jpg", "-XMP-dc:Subject=Leonard", "-IPTC:Keywords=Leonard, Riverside Raj", "-IPTC:Caption-Abstract=Leonard - Riverside Raj - 2024-05-06");
  photo("caption.jpg", "-IPTC:Caption-Abstract=Sheldon Cooper #7 of the Riverside Raj");
  photo("subject.jpg", "-XMP-dc:Subject=Riverside");
  photo("described.jpg", "-XMP-dc:Description=Warm-up at riverside park");
  photo("other.jpg", "-IPTC:Keywords=Lakeside", "-IPTC:Caption-Abstract=Another side of the river");
  const later = photo("later.jpg", "-IPTC:Keywords=Practice");
  const indexed = await wire.cmd("index_folder", { root: game, recursive: true });
  assert.equal(indexed.indexed, 6);

  await page.goto(`${app.origin}/search`);
  const panel = page.getByTestId("search-panel");
  await panel.getByPlaceholder("Type a name…").fill("Riverside");
  const expected = exiftoolFinds(game, "riverside");
  assert.equal(expected.length, 4);
  await page.getByTestId("search-header").getByText(`Search results: Riverside (${expected.length})`).waitFor();
  await eventually(async () => assert.deepEqual((await tiles()).sort(), expected));

  // The program's own metadata write puts the keyword into the IPTC
  // dataset of one more photo; the search finds it without a re-index.
  const written = await wire.cmd("metadata_apply_per_file", {
    items: [{ file_path: later, fields: [{ tag: "IPTC:Keywords", value: "Practice, Riverside", list: true }] }],
  });
  assert.equal(written[0].ok, true);
  await panel.getByPlaceholder("Type a name…").fill("riverside raj");
  await page.getByTestId("search-header").getByText("Search results: riverside raj (2)").waitFor();
  await panel.getByPlaceholder("Type a name…").fill("Riverside");
  const now = exiftoolFinds(game, "riverside");
  assert.equal(now.length, 5);
  await page.getByTestId("search-header").getByText(`Search results: Riverside (${now.length})`).waitFor();
  await eventually(async () => assert.deepEqual((await tiles()).sort(), now));
  await screenshot(page, "search-keywords-captions");
});
