// The photo window's crop and edit modes in Chromium against the headless
// program on generated photos: a crop straightened by the slider, resized by
// its corner and stored; auto-straighten of a tilted photo and its undo; an
// adjustment rendered by the back end 80 ms after the last change and stored
// on close; undo of 100 states; edits pasted from Browse; turns that skip a
// file. The page's commands are watched on its connection, never answered.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { showFolder } from "./support/pages.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let folder;
// Every command the page sends, with the time it passed through the test.
const sent = [];

function gradient(path, colours) {
  execFileSync("convert", ["-size", "1200x800", `gradient:${colours}`, "-quality", "85", path]);
}

// Horizontal bars turned 3 degrees clockwise, cut back to 1200 by 800.
function tilted(path) {
  const bars = [];
  for (let y = 0; y < 1600; y += 60) bars.push("-draw", `rectangle 0,${y} 2400,${y + 24}`);
  execFileSync("convert", ["-size", "2400x1600", "xc:white", "-fill", "black", ...bars, "-rotate", "3", "-gravity", "center", "-crop", "1200x800+0+0", "+repage", "-quality", "90", path]);
}

before(async () => {
  app = await startApp();
  folder = join(app.home, "Pictures", "edits");
  mkdirSync(folder, { recursive: true });
  gradient(join(folder, "a.jpg"), "red-blue");
  gradient(join(folder, "b.jpg"), "green-yellow");
  tilted(join(folder, "c.jpg"));
  gradient(join(folder, "d.jpg"), "purple-orange");
  execFileSync("convert", ["-size", "64x48", "xc:gray", join(folder, "e.png")]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, {
    viewport: { width: 1440, height: 900 },
    local: (cmd, args) => {
      sent.push({ cmd, args, at: Date.now() });
      return undefined;
    },
  }));
  page.setDefaultTimeout(15000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

const photo = (name) => join(folder, name);

// Sets a slider the way a drag does: the value, then its input event.
async function setRange(locator, value) {
  return locator.evaluate((el, v) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setter.call(el, String(v));
    el.dispatchEvent(new Event("input", { bubbles: true }));
    return Date.now();
  }, value);
}

async function openWindow(name, key) {
  await showFolder(page, app.origin, folder);
  const tile = page.locator(`[data-testid=tile][data-path="${photo(name)}"]`);
  await tile.waitFor();
  await tile.click();
  await page.keyboard.press(key);
  await page.getByTestId("photo-window").waitFor();
}

const toast = (text) => page.getByText(text, { exact: true }).first();

test("a crop straightened by the slider and resized by its corner is stored", async () => {
  await openWindow("a.jpg", "c");
  await page.getByTestId("crop-image").waitFor();
  const slider = page.getByLabel("Straighten");
  // Slider 30 of 100: 45 × 0.3² = 4.05, shown to a tenth.
  await setRange(slider, 30);
  await eventually(async () => assert.equal(await page.getByTestId("rotation-value").textContent(), "4.1°"));
  // The turned photo no longer covers the full frame: the crop shrank about its centre.
  const width = await page.getByTestId("crop-rect").evaluate((el) => parseFloat(el.style.width));
  assert.ok(width < 100 && width > 80, `crop width ${width}%`);

  // The bottom-right corner dragged in.
  const handle = page.locator("[data-handle=se]");
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x - 150, box.y - 100, { steps: 5 });
  await page.mouse.up();
  await screenshot(page, "edits-crop");
  const panel = page.getByTestId("crop-panel");
  await panel.getByRole("button", { name: "Apply", exact: true }).click();
  await toast("Crop applied").waitFor();
  const stored = await wire.cmd("crops_get", { filePath: photo("a.jpg") });
  assert.ok(Math.abs(stored.rotation_deg - 4.1) < 1e-4, JSON.stringify(stored));
  assert.ok(stored.crop_w < width / 100 - 0.05 && stored.crop_h < 0.9, JSON.stringify(stored));
  assert.ok(stored.crop_x > 0 && stored.crop_y > 0);

  // Clear removes the stored crop.
  await panel.getByRole("button", { name: "Clear", exact: true }).click();
  await toast("Crop cleared").waitFor();
  assert.equal(await wire.cmd("crops_get", { filePath: photo("a.jpg") }), null);
  await page.keyboard.press("Escape");
  await page.getByTestId("photo-window").waitFor({ state: "detached" });
});

test("auto-straighten levels a tilted photo and a second press undoes it", async () => {
  await openWindow("c.jpg", "c");
  await page.getByTestId("crop-image").waitFor();
  await page.getByRole("button", { name: "Auto-straighten" }).click();
  await page.getByText(/^Straightened -(2\.[5-9]|3\.[0-5])°$/).first().waitFor();
  assert.match(await page.getByTestId("rotation-value").textContent(), /^-(2\.[5-9]|3\.[0-5])°$/);
  await page.getByRole("button", { name: "Undo straighten" }).click();
  await toast("Straighten undone").waitFor();
  assert.equal(await page.getByTestId("rotation-value").textContent(), "0.0°");
  await page.keyboard.press("Escape");
  await page.getByTestId("photo-window").waitFor({ state: "detached" });
  // Nothing was changed in the end, so nothing was stored.
  assert.equal(await wire.cmd("crops_get", { filePath: photo("c.jpg") }), null);
});

test("an adjustment renders 80 ms after the last change and is stored when the photo closes", async () => {
  await openWindow("b.jpg", "e");
  const image = page.getByTestId("edit-image");
  await image.waitFor();
  const exposure = page.getByLabel("Exposure");
  const from = sent.length;
  // Five changes 20 ms apart, as a drag makes them: one render, for the last value.
  const last = await exposure.evaluate(async (el) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    let at = 0;
    for (const v of [0.2, 0.4, 0.6, 0.8, 1]) {
      if (at) await new Promise((r) => setTimeout(r, 20));
      setter.call(el, String(v));
      el.dispatchEvent(new Event("input", { bubbles: true }));
      at = Date.now();
    }
    return at;
  });
  await eventually(async () => assert.equal(await image.getAttribute("data-preview"), "rendered"));
  assert.match(decodeURIComponent(await image.getAttribute("src")), /adjust-previews\/preview-\d+-\d+\.jpg$/);
  const previews = sent.slice(from).filter((m) => m.cmd === "adjust_preview");
  assert.equal(previews.length, 1, JSON.stringify(previews.map((p) => p.args.adjust.exposure)));
  assert.equal(previews[0].args.adjust.exposure, 1);
  assert.equal(previews[0].args.crop, null);
  const delay = previews[0].at - last;
  assert.ok(delay >= 78 && delay < 3000, `rendered ${delay} ms after the last change`);
  await page.getByTestId("histogram").waitFor();
  await screenshot(page, "edits-adjust");

  await page.keyboard.press("Escape");
  await page.getByTestId("photo-window").waitFor({ state: "detached" });
  await eventually(async () => assert.equal((await wire.cmd("adjust_get", { filePath: photo("b.jpg") }))?.exposure, 1));
  // Browse marks the adjusted photo.
  await page.locator(`[data-testid=tile][data-path="${photo("b.jpg")}"]`).getByTestId("tile-edited").waitFor();
});

test("undo goes back through the last 100 changes", async () => {
  await openWindow("d.jpg", "e");
  await page.getByTestId("edit-image").waitFor();
  const contrast = page.getByLabel("Contrast");
  const highlights = page.getByLabel("Highlights");
  await contrast.focus();
  for (let i = 0; i < 60; i++) await page.keyboard.press("ArrowRight");
  await highlights.focus();
  for (let i = 0; i < 45; i++) await page.keyboard.press("ArrowRight");
  assert.equal(await page.getByTestId("value-contrast").textContent(), "60");
  assert.equal(await page.getByTestId("value-highlights").textContent(), "45");
  for (let i = 0; i < 110; i++) await page.keyboard.press("Control+z");
  // 105 changes, 100 kept: the first five stay.
  assert.equal(await page.getByTestId("value-highlights").textContent(), "0");
  assert.equal(await page.getByTestId("value-contrast").textContent(), "5");

  // Copied here and pasted in Browse onto a photo without edits.
  await page.getByRole("button", { name: "Copy edits" }).click();
  await page.keyboard.press("Escape");
  await page.getByTestId("photo-window").waitFor({ state: "detached" });
  const tile = page.locator(`[data-testid=tile][data-path="${photo("c.jpg")}"]`);
  await tile.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Paste edits" }).click();
  await toast("Edits pasted onto 1 photo").waitFor();
  assert.equal((await wire.cmd("adjust_get", { filePath: photo("c.jpg") }))?.contrast, 5);
  await tile.getByTestId("tile-edited").waitFor();
  await tile.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Reset edits" }).click();
  await toast("Edits cleared").waitFor();
  assert.equal(await wire.cmd("adjust_get", { filePath: photo("c.jpg") }), null);
});

test("a turn names the file it skipped: information beside a turned photo, an error alone", async () => {
  await showFolder(page, app.origin, folder);
  const png = page.locator(`[data-testid=tile][data-path="${photo("e.png")}"]`);
  const jpg = page.locator(`[data-testid=tile][data-path="${photo("d.jpg")}"]`);
  await png.waitFor();
  const skipped = "Didn't turn e.png: PNG files can't be turned.";
  const toastOf = (type) => page.locator(`.tl-toast[data-type=${type}]`).filter({ hasText: skipped });
  await png.click();
  await page.keyboard.press("]");
  await toastOf("error").waitFor();
  await jpg.click({ modifiers: ["Control"] });
  await page.keyboard.press("]");
  await toastOf("info").waitFor();
  await screenshot(page, "edits-turn-skipped");
  // Turns wait their turn on the metadata writer behind earlier jobs.
  await eventually(() => assert.equal(execFileSync("exiftool", ["-s3", "-n", "-Orientation", photo("d.jpg")], { encoding: "utf8" }).trim(), "6"), 90000);
});
