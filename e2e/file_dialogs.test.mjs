// The browse screen's file dialogs in Chromium against the headless program:
// a selection (one a RAW+JPEG pair) renamed by a pattern and restored to its
// card names, a copy into a folder picked in the folder tree and a move into
// one chosen with the path dialog, and a trash of 401 photos sent as two
// calls.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { basename, join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { showFolder } from "./support/pages.mjs";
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
  for (const d of ["shoot", "copies", "moved", "many"]) mkdirSync(join(pictures, d), { recursive: true });
  const shoot = join(pictures, "shoot");
  makeJpeg(join(shoot, "IMG_1.JPG"), 90);
  makeJpeg(join(shoot, "IMG_2.JPG"), 140);
  makeJpeg(join(shoot, "IMG_3.JPG"), 200);
  copyFileSync(join(shoot, "IMG_1.JPG"), join(shoot, "IMG_1.CR2"));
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
