// Focus scoring in Chromium against the headless program on a folder of
// generated photos: the Focus check flags the blurred photos with BLUR and
// leaves the sharp one alone, Keep and Hide from the soft view persist over
// a reload, the sensitivity card re-flags at once, and the blur calibration
// lab of the diagnostics screen writes its report.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { answerPath, showFolder } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let folder;
const VIEWPORT = { width: 1440, height: 900 };

before(async () => {
  app = await startApp();
  folder = join(app.home, "Pictures", "focus");
  mkdirSync(folder, { recursive: true });
  // Fine detail everywhere, and two smooth gradients with no sharp region.
  execFileSync("convert", ["-size", "900x600", "pattern:checkerboard", "-quality", "90", join(folder, "a_sharp.jpg")]);
  execFileSync("convert", ["-size", "900x600", "gradient:red-blue", "-quality", "90", join(folder, "b_soft.jpg")]);
  execFileSync("convert", ["-size", "900x600", "gradient:green-yellow", "-quality", "90", join(folder, "c_soft.jpg")]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// The launch address is good once; later pages get its session cookie.
let session = null;
async function openPage() {
  const opened = await openAnsweredPage(browser, session ? `${app.origin}/dashboard` : app.url, { viewport: VIEWPORT, cookies: session ?? undefined });
  session ??= (await opened.page.context().cookies(app.origin)).filter((c) => c.name.startsWith("tvl_session_"));
  return opened;
}

const tile = (page, name) => page.locator(`[data-testid=tile][data-path="${join(folder, name)}"]`);

async function openFolder() {
  const opened = await openPage();
  await showFolder(opened.page, app.origin, folder);
  await eventually(async () => assert.equal(await opened.page.getByTestId("tile").count(), 3));
  return opened;
}

test("check focus flags the blurred photos, and Keep and Hide persist", async () => {
  const { page, wire } = await openFolder();
  const check = page.getByTestId("focus-check");
  await eventually(async () => assert.equal(await check.textContent(), "Check focus · 3 left"));
  await check.click();
  await eventually(async () => {
    assert.equal(await tile(page, "b_soft.jpg").getByTestId("tile-focus").textContent(), "BLUR");
    assert.equal(await tile(page, "c_soft.jpg").getByTestId("tile-focus").textContent(), "BLUR");
  });
  // The test program has no face models: the frames are scored, and the check says faces were not checked.
  await page.locator(".tl-toast").filter({ hasText: "Frame focus checked. Faces were not checked: the face models are not installed" }).first().waitFor();
  assert.equal(await page.locator(".tl-toast").filter({ hasText: "Focus check failed" }).count(), 0);
  await eventually(async () => assert.equal(await check.textContent(), "Focus checked"));
  assert.equal(await tile(page, "a_sharp.jpg").getByTestId("tile-focus").count(), 0);
  assert.equal(await tile(page, "b_soft.jpg").getByTestId("tile-focus").getAttribute("aria-label"), "Flagged as blurred");
  await screenshot(page, "focus-flags");

  await page.getByTestId("soft-chip").click();
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 2));
  await tile(page, "b_soft.jpg").click();
  await page.getByRole("button", { name: "Keep 1" }).click();
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 1));
  // The kept photo left the view, and the selection with it.
  const footer = page.getByTestId("browse-footer");
  await eventually(async () => assert.match(await footer.textContent(), /^Selected 0 of 1 \(3 total\)/));
  await tile(page, "c_soft.jpg").click();
  await page.getByRole("button", { name: "Hide 1" }).click();
  await page.locator(".tl-toast").filter({ hasText: "1 photo hidden from cull view" }).first().waitFor();
  await eventually(async () => assert.match(await footer.textContent(), /^Selected 0 of 0 \(3 total\)/));
  // The hidden view counts and shows the photo just hidden.
  await page.getByTestId("soft-chip").click();
  await eventually(async () => assert.equal(await page.getByTestId("soft-chip").textContent(), "Hidden 1"));
  await page.getByRole("button", { name: "Unhide 1" }).waitFor();
  assert.equal(await page.getByTestId("tile").count(), 1);
  await page.getByTestId("soft-chip").click();

  await page.reload();
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 2), 15000);
  assert.equal(await tile(page, "c_soft.jpg").count(), 0, "the hidden photo stays out of the normal view");
  await eventually(async () => assert.match(await page.getByTestId("soft-chip").textContent(), /· 1 hidden$/));
  assert.equal(await tile(page, "b_soft.jpg").getByTestId("tile-focus").count(), 0, "a kept photo shows no badge");
  const rows = await wire.cmd("blur_status_for_paths", { paths: [join(folder, "b_soft.jpg"), join(folder, "c_soft.jpg")] });
  assert.deepEqual(Object.fromEntries(rows.map((r) => [r.file_path.slice(folder.length + 1), r.blur_status])), { "b_soft.jpg": "kept", "c_soft.jpg": "hidden" });

  // The hidden view brings it back.
  await page.getByTestId("soft-chip").click();
  await page.getByTestId("soft-chip").click();
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 1));
  await page.getByRole("button", { name: "Unhide 1" }).click();
  await eventually(async () => assert.equal((await wire.cmd("blur_status_for_paths", { paths: [join(folder, "c_soft.jpg")] }))[0].blur_status, "flagged"));
  await page.close();
});

// A RAW file whose preview tags hold no valid JPEG cannot be scored: the
// check counts it as checked without a preview and says so, so it finishes.
test("a RAW file without a readable preview is checked as such, and the check finishes", async () => {
  const card = join(app.home, "Pictures", "card-raw");
  mkdirSync(card, { recursive: true });
  execFileSync("convert", ["-size", "900x600", "pattern:checkerboard", "-quality", "90", join(card, "a.jpg")]);
  copyFileSync(new URL("../tests/fixtures/raw/exiftool_Nikon.nef", import.meta.url), join(card, "b.nef"));
  const { page, wire } = await openPage();
  await showFolder(page, app.origin, card);
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 2));
  const check = page.getByTestId("focus-check");
  await eventually(async () => assert.equal(await check.textContent(), "Check focus · 2 left"));
  await check.click();
  await page.locator(".tl-toast").filter({ hasText: "1 RAW file has no preview that can be read" }).first().waitFor();
  await eventually(async () => assert.equal(await check.textContent(), "Focus checked · 1 no preview"));
  assert.match(await check.getAttribute("title"), /^All photos in this folder are checked\. 1 RAW file has no preview/);
  const rows = await wire.cmd("blur_status_for_paths", { paths: [join(card, "a.jpg"), join(card, "b.nef")] });
  const byName = Object.fromEntries(rows.map((r) => [r.file_path.slice(card.length + 1), [r.frame_score !== null, r.no_preview]]));
  assert.deepEqual(byName, { "a.jpg": [true, false], "b.nef": [false, true] });
  await page.close();
});

test("the sensitivity card re-flags at once and the choice is stored", async () => {
  const { page, wire } = await openFolder();
  await wire.cmd("blur_score_folder", { folder, recursive: false });
  await page.goto(`${app.origin}/settings`);
  const card = page.getByTestId("blur-flagging");
  await page.getByRole("button", { name: /^Browse & Preview/ }).first().click();
  await card.waitFor();
  await card.getByRole("button", { name: /^Off/ }).click();
  await eventually(async () => assert.equal(await wire.cmd("blur_get_sensitivity"), "off"));
  const rows = await wire.cmd("blur_status_for_paths", { paths: [join(folder, "a_sharp.jpg"), join(folder, "c_soft.jpg")] });
  assert.ok(rows.every((r) => r.blur_status === null || r.blur_status === "hidden" || r.blur_status === "kept"), JSON.stringify(rows));
  await card.getByRole("button", { name: /^Lenient/ }).click();
  await eventually(async () => assert.equal(await wire.cmd("blur_get_sensitivity"), "lenient"));
  await page.close();
});

test("the blur calibration lab writes its report", async () => {
  const { page } = await openPage();
  await page.goto(`${app.origin}/diagnostics`);
  const panel = page.getByTestId("blur-calibration");
  await panel.getByRole("button", { name: "Choose folder…" }).click();
  await answerPath(page, folder);
  await panel.getByText(folder).waitFor();
  await panel.getByRole("button", { name: "Run calibration" }).click();
  await panel.getByText(/^Scored 3 of 3 · \d+\.\ds$/).waitFor({ timeout: 30000 });
  await panel.getByRole("button", { name: "Reveal report in the file manager" }).waitFor();
  await page.close();
});
