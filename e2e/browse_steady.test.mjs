// Browse after the caption templates are saved, in Chromium against the
// headless program: Save templates in Settings, Ctrl+Alt+2, the wheel down to
// a tile far in the folder, a click on it and Enter, over and over, with no
// pause between the steps, at several window sizes and wheel steps, in a
// folder where some rows hold rated or labelled photos. Browse keeps
// working: no error boundary, and no error thrown in the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { openAnsweredPage } from "./support/wire.mjs";

const ROUNDS = 20;
// Window sizes and wheel steps the rounds go through in turn.
const SIZES = [
  [1280, 800],
  [900, 700],
  [640, 600],
  [1280, 500],
  [1100, 900],
  [760, 800],
];
const NOTCHES = [240, 100, 53, 700];
const COUNT = 96;
let app;
let browser;
let folder;

before(async () => {
  app = await startApp();
  folder = join(app.home, "Pictures", "harbour");
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < COUNT; i++) makeJpeg(join(folder, `KES_${String(i).padStart(3, "0")}.jpg`), 40 + (i % 180), 96, 64);
  // A few RAW+JPEG pairs, one of them the tile opened.
  for (const i of [12, 63, 64]) copyFileSync(join(folder, `KES_${String(i).padStart(3, "0")}.jpg`), join(folder, `KES_${String(i).padStart(3, "0")}.CR2`));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test(`Save templates, Ctrl+Alt+2, the wheel to a tile, a click and Enter, ${ROUNDS} times: Browse never stops`, async () => {
  const { page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1280, height: 800 } });
  // The folder is a job's: the photo window shows its faces panel and Vorlink roster too.
  const org = await wire.cmd("organizations_create", { payload: { name: "Harbour", org_type: null, notes: null } });
  const job = await wire.cmd("jobs_create", { payload: { external_id: "H-1", name: "Harbour day", organization_id: org.id, shoot_date: null, source_folder: folder, notes: null } });
  await wire.cmd("processing_scan_paths", { jobId: job.id, paths: [folder] });
  // In rows of four, every third row holds rated photos and the one after it
  // labelled photos: their tiles have a line of stars or a colour dot that
  // the others leave empty.
  const jpeg = (i) => join(folder, `KES_${String(i).padStart(3, "0")}.jpg`);
  const rowsOf = (k) => Array.from({ length: COUNT }, (_, i) => i).filter((i) => Math.floor(i / 4) % 3 === k);
  await wire.cmd("ratings_set_rating_batch", { paths: rowsOf(0).map(jpeg), rating: 3 });
  await wire.cmd("ratings_set_color_batch", { paths: rowsOf(1).map(jpeg), colorLabel: "yellow" });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // A development build of the interface also names a loop that has not yet stopped a render.
  page.on("console", (m) => m.type() === "error" && /Maximum update depth|Cannot update a component .* while rendering/.test(m.text()) && errors.push(m.text()));
  await page.evaluate((f) => {
    localStorage.setItem("tvl-local.browse.tabs", JSON.stringify([{ id: "t1", kind: "folder", folder: f }]));
    localStorage.setItem("tvl-local.browse.activeTab", "t1");
    localStorage.setItem("tvl-local.browse.sortKey", "name");
    localStorage.setItem("tvl-local.browse.gridColumns", "4");
  }, folder);
  const target = page.locator(`[data-testid=tile][data-path="${join(folder, "KES_064.jpg")}"]`);
  const stopped = page.getByText(/stopped working/);

  for (let round = 0; round < ROUNDS; round++) {
    // Every other round goes on without waiting for what a step started.
    const rapid = round % 2 === 1;
    const [width, height] = SIZES[round % SIZES.length];
    await page.setViewportSize({ width, height });
    await page.goto(`${app.origin}/settings`);
    await page.locator("aside").getByRole("button", { name: /^Vorlink Metadata/ }).click();
    const save = page.getByTestId("settings-content").getByRole("button", { name: "Save templates" });
    await save.click();
    if (!rapid) await page.locator(".tl-toast").filter({ hasText: "Templates saved" }).first().waitFor();
    await page.keyboard.press("Control+Alt+2");
    await page.waitForURL(/\/browse$/);
    const grid = page.getByTestId("tile").first();
    await grid.waitFor();
    const box = await grid.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // The wheel, a notch at a time, until the tile is drawn (the click brings it into sight).
    for (let notch = 0; notch < 200 && !(await target.isVisible().catch(() => false)); notch++) {
      await page.mouse.wheel(0, NOTCHES[round % NOTCHES.length]);
      if (!rapid) await page.waitForTimeout(16);
    }
    await target.click();
    await page.keyboard.press("Enter");
    // A Browse that stopped opens no photo window: what it says is the failure.
    await page.getByTestId("photo-window").or(stopped).first().waitFor();
    assert.equal(await stopped.count(), 0, `round ${round} (${width}×${height}): ${await page.locator("main").innerText()}`);
    if (!rapid) await page.getByTestId("caption-panel").waitFor();
    assert.equal(await stopped.count(), 0, `round ${round}, its photo window open: ${await page.locator("main").innerText()}`);
    await page.keyboard.press("Escape");
    await page.getByTestId("photo-window").waitFor({ state: "detached" });
    assert.equal(await stopped.count(), 0, `round ${round}, closed`);
  }
  // A loop that stops a later render shows too.
  await page.waitForTimeout(500);
  assert.equal(await stopped.count(), 0);
  assert.deepEqual(errors, []);
  await eventually(async () => assert.equal(await page.getByTestId("browse-screen").count(), 1));
  await page.close();
});
