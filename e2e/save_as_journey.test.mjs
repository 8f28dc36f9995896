// A photographer's Save As journey in Chromium against the headless program:
// a photo brightened in the edit mode and cropped square in the crop mode,
// then saved with Ctrl+Shift+S twice. The saved files are read back: square,
// and brighter than the source by the exposure.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { answerPath, showFolder } from "./support/pages.mjs";
import { openWiredPage } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let source;
let out;

before(async () => {
  app = await startApp();
  const folder = join(app.home, "Pictures", "card");
  out = join(app.home, "Pictures", "saved");
  mkdirSync(folder, { recursive: true });
  mkdirSync(out, { recursive: true });
  source = join(folder, "IMG_0001.JPG");
  // A dark photo of 1600 × 1067, as a card's would be after downsizing.
  execFileSync("convert", ["-size", "1600x1067", "gradient:gray10-gray35", "-quality", "92", source]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(20000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// Mean brightness 0–1 and the size of a file, as ImageMagick reads it.
function measure(path) {
  const [mean, w, h] = execFileSync("identify", ["-format", "%[fx:mean] %w %h", path], { encoding: "utf8" }).trim().split(" ");
  return { mean: Number(mean), w: Number(w), h: Number(h) };
}

async function setRange(locator, value) {
  await locator.evaluate((el, v) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setter.call(el, String(v));
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }, value);
}

async function saveAs(stem) {
  const tile = page.locator(`[data-testid=tile][data-path="${source}"]`);
  // A click on a selected tile takes it out of the selection.
  if ((await tile.getAttribute("data-selected")) !== "true") await tile.click();
  await page.keyboard.press("Control+Shift+S");
  const dialog = page.getByRole("dialog", { name: /^Save 1 photo as/ });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: /^(Pick|Change)…$/ }).click();
  await answerPath(page, out);
  await dialog.getByTestId("save-as-dest").getByText(out).waitFor();
  await dialog.getByLabel("File-name pattern").fill(stem);
  const adjust = dialog.getByRole("checkbox", { name: /Apply adjustments/ });
  assert.ok(await adjust.isChecked(), "Apply adjustments is ticked");
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByText("Saved 1 photo", { exact: true }).first().waitFor({ timeout: 60000 });
  await dialog.waitFor({ state: "detached" });
  return join(out, `${stem}.JPG`);
}

test("Save As after a square crop and an exposure writes a brighter square file, from the open photo and again after it", async () => {
  const before = measure(source);
  await showFolder(page, app.origin, join(app.home, "Pictures", "card"));
  const tile = page.locator(`[data-testid=tile][data-path="${source}"]`);
  await tile.click();
  await page.keyboard.press("c");
  await page.getByTestId("crop-image").waitFor();
  await page.getByLabel("Aspect").selectOption("1:1");
  await page.getByTestId("crop-panel").getByRole("button", { name: "Apply", exact: true }).click();
  await page.getByText("Crop applied", { exact: true }).first().waitFor();
  // Into the edit mode of the same window: the screen turns nearly white.
  await page.getByRole("tab", { name: "Edit" }).click();
  await page.getByTestId("edit-image").waitFor();
  await setRange(page.getByLabel("Exposure"), 3.15);
  await eventually(async () => assert.equal(await page.getByTestId("edit-image").getAttribute("data-preview"), "rendered"));

  const check = (stem, file) => {
    const saved = measure(file);
    assert.equal(saved.w, saved.h, `${stem}: square, ${saved.w}×${saved.h}`);
    assert.equal(saved.h, before.h, `${stem}: the square keeps the full height`);
    // +3.15 stops on a dark photo: far brighter than the source.
    assert.ok(saved.mean > before.mean + 0.25, `${stem}: mean ${saved.mean} against the source's ${before.mean}`);
  };
  // Saved with the photo still open in the edit mode.
  check("first", await saveAs("first"));
  await page.keyboard.press("Escape");
  await page.getByTestId("photo-window").waitFor({ state: "detached" });
  check("second", await saveAs("second"));
});
