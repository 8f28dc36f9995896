// The browse screen's file dialogs in Chromium against the headless program:
// a selection (one a RAW+JPEG pair) renamed by a pattern and restored to its
// card names, a copy into a folder picked in the folder tree and a move into
// one chosen with the path dialog, a trash of 401 photos sent as two calls,
// rendered copies saved as PNG into a sub-folder under new names, a photo
// renamed under its thumbnail, the navigator's folder actions, and the copy
// of a cropped photo asking whether the crop goes along.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { basename, join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { answerPath, showFolder } from "./support/pages.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let pictures;
const sent = [];
const calls = (name) => sent.filter((s) => s.cmd === name);
const photosIn = (folder) =>
  readdirSync(folder)
    .filter((n) => !n.endsWith(".xmp"))
    .sort();

before(async () => {
  app = await startApp();
  pictures = join(app.home, "Pictures");
  for (const d of ["shoot", "copies", "moved", "many", "export", "inline", "out", "cropped"]) mkdirSync(join(pictures, d), { recursive: true });
  const shoot = join(pictures, "shoot");
  makeJpeg(join(shoot, "IMG_1.JPG"), 90);
  makeJpeg(join(shoot, "IMG_2.JPG"), 140);
  makeJpeg(join(shoot, "IMG_3.JPG"), 200);
  copyFileSync(join(shoot, "IMG_1.JPG"), join(shoot, "IMG_1.CR2"));
  makeJpeg(join(pictures, "export", "A.JPG"), 70);
  makeJpeg(join(pictures, "export", "B.JPG"), 120);
  const inline = join(pictures, "inline");
  makeJpeg(join(inline, "IMG_5.JPG"), 80);
  copyFileSync(join(inline, "IMG_5.JPG"), join(inline, "IMG_5.CR2"));
  makeJpeg(join(inline, "IMG_6.JPG"), 160);
  const seed = join(app.home, "seed.jpg");
  makeJpeg(seed, 60, 32, 24);
  for (let i = 0; i < 401; i++) copyFileSync(seed, join(pictures, "many", `F_${String(i).padStart(3, "0")}.jpg`));
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, {
    viewport: { width: 1440, height: 900 },
    local: (cmd, args) => {
      sent.push({ cmd, args });
      return undefined;
    },
  }));
  page.setDefaultTimeout(30000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

async function selectAll(count) {
  const tiles = page.getByTestId("tile");
  await tiles.nth(count - 1).waitFor();
  await tiles.nth(0).click();
  await page.keyboard.press("Control+a");
}

test("a selection renamed by a pattern gets its card names back", async () => {
  const shoot = join(pictures, "shoot");
  await showFolder(page, app.origin, shoot);
  await selectAll(3);
  await page.keyboard.press("F2");
  const dialog = page.getByRole("dialog", { name: "Rename 4 photos" });
  await dialog.waitFor();
  await dialog.getByRole("textbox", { name: "Rename pattern" }).fill("game_{seq}");
  await dialog.getByTestId("rename-preview").getByText("(first 3 of 4)").waitFor();
  await dialog.getByTestId("rename-preview").getByText("IMG_1.CR2 → game_001.CR2").waitFor();
  await dialog.getByTestId("rename-preview").getByText("IMG_1.JPG → game_001.JPG").waitFor();
  await screenshot(page, "rename-dialog");
  await dialog.getByRole("button", { name: "Rename 4" }).click();
  await page.getByText("Renamed 4 photos", { exact: true }).first().waitFor();
  // The RAW's card name went into its sidecar, which follows it.
  assert.deepEqual(readdirSync(shoot).sort(), ["game_001.CR2", "game_001.JPG", "game_001.xmp", "game_002.JPG", "game_003.JPG"]);
  assert.deepEqual([...calls("files_rename_batch").at(-1).args.targetNames].sort(), ["game_001.CR2", "game_001.JPG", "game_002.JPG", "game_003.JPG"]);

  await page.getByTestId("tile").getByText("game_003.JPG").waitFor();
  await selectAll(3);
  await page.getByTestId("tile").nth(0).click({ button: "right", modifiers: [] });
  await page.getByRole("menuitem", { name: /^Restore original filename/ }).click();
  await page.getByText(/^Restored 4 filenames/).first().waitFor();
  assert.deepEqual(readdirSync(shoot).sort(), ["IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp", "IMG_2.JPG", "IMG_3.JPG"]);
});

async function pickInTree(dialog, folderName) {
  const home = basename(app.home);
  await dialog.getByRole("button", { name: `Expand ${home}` }).click();
  await dialog.getByRole("button", { name: "Expand Pictures" }).click();
  await dialog.getByRole("button", { name: folderName, exact: true }).click();
}

test("copy into a folder of the tree and move into a chosen one", async () => {
  const shoot = join(pictures, "shoot");
  await showFolder(page, app.origin, shoot);
  await selectAll(3);
  await page.keyboard.press("Control+c");
  let dialog = page.getByRole("dialog", { name: "Copy 3 photos to…" });
  await dialog.waitFor();
  await pickInTree(dialog, "copies");
  await dialog.getByTestId("transfer-dest").getByText(join(pictures, "copies")).waitFor();
  await screenshot(page, "copy-dialog");
  await dialog.getByRole("button", { name: "Copy 3 photos" }).click();
  await page.getByText("Copied 4 photos", { exact: true }).first().waitFor();
  assert.deepEqual(photosIn(join(pictures, "copies")), ["IMG_1.CR2", "IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"]);

  // A second copy meets every name: skipping them leaves nothing to send.
  await showFolder(page, app.origin, shoot);
  await selectAll(3);
  await page.keyboard.press("Control+c");
  dialog = page.getByRole("dialog", { name: "Copy 3 photos to…" });
  await dialog.getByTestId("transfer-dest").getByText(join(pictures, "copies")).waitFor();
  await dialog.getByTestId("transfer-conflicts").waitFor();
  await dialog.getByLabel("Skip duplicates").check();
  await dialog.getByRole("button", { name: "Copy 0 of 3 photos" }).waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();

  await page.getByTestId("tile").nth(0).click();
  await page.keyboard.press("Control+m");
  dialog = page.getByRole("dialog", { name: "Move 1 photo to…" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  const chooser = page.getByRole("dialog", { name: "Move to folder" });
  await chooser.getByLabel("File path").fill(join(pictures, "moved"));
  await chooser.getByRole("button", { name: "Open" }).click();
  await dialog.getByTestId("transfer-dest").getByText(join(pictures, "moved")).waitFor();
  await dialog.getByRole("button", { name: "Move 1 photo" }).click();
  await page.getByText("Moved 2 photos", { exact: true }).first().waitFor();
  assert.deepEqual(photosIn(join(pictures, "moved")), ["IMG_1.CR2", "IMG_1.JPG"]);
  assert.ok(!existsSync(join(shoot, "IMG_1.JPG")));
  await page.getByTestId("tile").nth(2).waitFor({ state: "detached" });
});

test("trashing 401 photos makes two trash calls", async () => {
  const many = join(pictures, "many");
  await showFolder(page, app.origin, many);
  await selectAll(1);
  await page.keyboard.press("Delete");
  const dialog = page.getByRole("dialog", { name: "Move to Trash?" });
  await dialog.getByText("401 photos (401 files) go to the Trash.").waitFor();
  await screenshot(page, "trash-dialog");
  await dialog.getByRole("button", { name: "Move to Trash" }).click();
  await page.getByText("Moved 401 photos to Trash", { exact: true }).first().waitFor({ timeout: 60000 });
  assert.deepEqual(
    calls("files_move_to_trash").map((c) => c.args.paths.length),
    [400, 1],
  );
  assert.deepEqual(readdirSync(many), []);
});

test("Save As renders PNG copies into a sub-folder under new names and remembers the next number", async () => {
  const out = join(pictures, "out");
  await showFolder(page, app.origin, join(pictures, "export"));
  await selectAll(2);
  await page.getByTestId("tile").nth(0).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Save As…" }).click();
  let dialog = page.getByRole("dialog", { name: "Save 2 photos as…" });
  await dialog.getByRole("button", { name: "Pick…" }).click();
  await answerPath(page, out);
  await dialog.getByTestId("save-as-dest").getByText(out).waitFor();
  await dialog.getByLabel("Sub-folder pattern").fill("web");
  await dialog.getByTestId("save-as-first").getByText(join(out, "web")).waitFor();
  await dialog.getByLabel("File-name pattern").fill("final_{seq}");
  await dialog.getByLabel("Sequence start").fill("007");
  await dialog.getByLabel("Long edge").selectOption("800");
  await dialog.getByLabel("Format").selectOption("png");
  await screenshot(page, "save-as-dialog");
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByText("Saved 2 photos", { exact: true }).first().waitFor({ timeout: 60000 });
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(readdirSync(join(out, "web")).sort(), ["final_007.png", "final_008.png"]);
  const png = readFileSync(join(out, "web", "final_007.png"));
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  // Not enlarged past its own 64 pixels.
  assert.equal(png.readUInt32BE(16), 64);
  const sentArgs = calls("files_transfer").at(-1).args;
  assert.equal(sentArgs.dest, join(out, "web"));
  assert.equal(sentArgs.maxLongEdge, 800);
  assert.deepEqual(sentArgs.targetStems, ["final_007", "final_008"]);
  assert.ok(readdirSync(join(pictures, "export")).includes("A.JPG"), "the originals stay");

  // The same pattern offers the number after the last save, with its digits.
  await showFolder(page, app.origin, join(pictures, "export"));
  await selectAll(2);
  await page.getByTestId("tile").nth(0).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Save As…" }).click();
  dialog = page.getByRole("dialog", { name: "Save 2 photos as…" });
  await dialog.getByTestId("save-as-dest").getByText(out).waitFor();
  assert.equal(await dialog.getByLabel("File-name pattern").inputValue(), "final_{seq}");
  assert.equal(await dialog.getByLabel("Sequence start").inputValue(), "009");
  await dialog.getByRole("button", { name: "Cancel" }).click();
});

test("a photo renamed under its thumbnail takes its RAW along, and a taken name is refused", async () => {
  const inline = join(pictures, "inline");
  await showFolder(page, app.origin, inline);
  const names = page.getByTestId("tile-name");
  await names.filter({ hasText: "IMG_6.JPG" }).dblclick();
  let field = page.getByRole("textbox", { name: "New name" });
  assert.equal(await field.inputValue(), "IMG_6");
  await field.fill("IMG_5");
  await field.press("Enter");
  await page.getByTestId("inline-rename-message").getByText("Name already in use").waitFor();
  await screenshot(page, "inline-rename");
  assert.equal(calls("files_rename_batch").filter((c) => c.args.paths.some((p) => p.startsWith(inline))).length, 0);
  await field.fill("goal");
  await page.getByTestId("inline-rename-message").waitFor({ state: "detached" });
  await field.press("Enter");
  await page.getByText("Renamed to goal.JPG", { exact: true }).first().waitFor();

  await names.filter({ hasText: /^IMG_5\./ }).dblclick();
  field = page.getByRole("textbox", { name: "New name" });
  await field.fill("pair");
  await field.press("Enter");
  await page.getByText(/^Renamed to pair\.(JPG|CR2)$/).first().waitFor();
  assert.deepEqual(photosIn(inline), ["goal.JPG", "pair.CR2", "pair.JPG"]);
  // Escape leaves the name as it was.
  await names.filter({ hasText: "goal.JPG" }).dblclick();
  await page.getByRole("textbox", { name: "New name" }).fill("other");
  await page.getByRole("textbox", { name: "New name" }).press("Escape");
  await names.filter({ hasText: "goal.JPG" }).waitFor();
  assert.deepEqual(photosIn(inline), ["goal.JPG", "pair.CR2", "pair.JPG"]);
});

test("the navigator makes, renames, moves and trashes folders, and the tab follows", async () => {
  await showFolder(page, app.origin, join(pictures, "shoot"));
  const row = (path) => page.locator(`[data-testid="rail-row"][data-tvl-drop-path="${path}"]`).last();
  const menu = async (path, item) => {
    await row(path).click({ button: "right" });
    await page.getByTestId("navigator-rail").locator(".tl-menu").getByRole("button", { name: item, exact: true }).click();
  };
  await menu(pictures, "New folder…");
  let dialog = page.getByRole("dialog", { name: "New folder in Pictures" });
  await dialog.getByRole("button", { name: "Create" }).click();
  await page.getByText("Folder name is required").first().waitFor();
  await dialog.getByLabel("Folder name").fill("season");
  await dialog.getByRole("button", { name: "Create" }).click();
  await page.getByText("Created season", { exact: true }).first().waitFor();
  const season = join(pictures, "season");
  assert.ok(existsSync(season));
  copyFileSync(join(pictures, "export", "A.JPG"), join(season, "S.JPG"));

  // Shown in a tab, renamed: the tab shows it under its new name.
  await row(season).dblclick();
  await page.getByTestId("tile").first().waitFor();
  await menu(season, "Rename…");
  dialog = page.getByRole("dialog", { name: "Rename season" });
  await dialog.getByLabel("New name").fill("season-2026");
  await screenshot(page, "folder-rename");
  await dialog.getByRole("button", { name: "Rename" }).click();
  await page.getByText("Renamed to season-2026", { exact: true }).first().waitFor();
  const renamed = join(pictures, "season-2026");
  assert.ok(existsSync(join(renamed, "S.JPG")) && !existsSync(season));
  const tabFolders = async () => JSON.parse(await page.evaluate(() => localStorage.getItem("tvl-local.browse.tabs") ?? "[]")).map((t) => t.folder);
  await page.waitForFunction((p) => (localStorage.getItem("tvl-local.browse.tabs") ?? "").includes(JSON.stringify(p).slice(1, -1)), renamed);
  assert.ok((await tabFolders()).includes(renamed));

  // Dragged onto another folder, it moves there.
  const from = await row(renamed).boundingBox();
  const to = await row(join(pictures, "moved")).boundingBox();
  await page.mouse.move(from.x + 40, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 44, from.y + from.height / 2 + 3, { steps: 2 });
  await page.mouse.move(to.x + 40, to.y + to.height / 2, { steps: 8 });
  await page.mouse.up();
  await page.getByText("Moved to moved", { exact: true }).first().waitFor();
  const moved = join(pictures, "moved", "season-2026");
  assert.ok(existsSync(join(moved, "S.JPG")) && !existsSync(renamed));
  await page.waitForFunction((p) => (localStorage.getItem("tvl-local.browse.tabs") ?? "").includes(JSON.stringify(p).slice(1, -1)), moved);

  await menu(join(pictures, "copies"), "Move to Trash");
  dialog = page.getByRole("dialog", { name: "Move copies to Trash?" });
  await dialog.getByRole("button", { name: "Move to Trash" }).click();
  await page.getByText("Moved to Trash", { exact: true }).first().waitFor();
  assert.ok(!existsSync(join(pictures, "copies")));
  await row(join(pictures, "copies")).waitFor({ state: "detached" });
});

test("a copy of a cropped photo asks whether the crop goes along", async () => {
  const photo = join(pictures, "export", "A.JPG");
  await wire.cmd("crops_set", { filePath: photo, crop: { crop_x: 0, crop_y: 0, crop_w: 0.5, crop_h: 0.5, rotation_deg: 0 } });
  await showFolder(page, app.origin, join(pictures, "export"));
  await page.getByTestId("tile").filter({ hasText: "A.JPG" }).click();
  await page.keyboard.press("Control+c");
  const dialog = page.getByRole("dialog", { name: "Copy 1 photo to…" });
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, join(pictures, "cropped"));
  await dialog.getByTestId("transfer-dest").getByText(join(pictures, "cropped")).waitFor();
  await dialog.getByRole("button", { name: "Copy 1 photo" }).click();
  const question = page.getByRole("dialog", { name: "Apply the crops?" });
  await question.getByRole("button", { name: "Apply crops" }).click();
  await page.getByText("Copied 1 photo", { exact: true }).first().waitFor();
  assert.equal(calls("files_transfer").at(-1).args.applyCrops, true);
  assert.deepEqual(photosIn(join(pictures, "cropped")), ["A.JPG"]);
});
