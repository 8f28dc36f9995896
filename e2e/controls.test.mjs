// The controls that used to raise an event nobody heard, against the real
// program: the dashboard's Open, the menu items of the Image and Edit menus,
// Toggle Vorlink Panel, and the page's own accelerators from any screen.
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { standInOpener } from "./support/opener.mjs";
import { answerPath, chooseMenu, go, showFolder } from "./support/pages.mjs";
import { wirePage } from "./support/wire.mjs";

let app;
let browser;
let shoot;
let opener;

before(async () => {
  // The file manager notes what it was asked to show.
  opener = standInOpener((dir) => `printf '%s\\n' "$@" >> "${join(dir, "opened.txt")}"\n`);
  app = await startApp({ env: opener.env });
  browser = await launchBrowser();
  shoot = join(app.home, "Shoot June");
  mkdirSync(shoot);
  for (let i = 0; i < 3; i++) makeJpeg(join(shoot, `IMG_000${i + 1}.jpg`), 60 + 40 * i);
  // The welcome dialog would sit over every test: answer it once.
  const { page, wire } = await openPage();
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

// Pages of a test are closed after it, also when it failed: a page left open
// would keep its dialogs and compete for the program's one connection.
const pages = [];
afterEach(async () => {
  for (const p of pages.splice(0)) await p.close().catch(() => {});
});

async function openPage(path = "/dashboard") {
  const page = await browser.newPage();
  pages.push(page);
  page.setDefaultTimeout(15000);
  const wire = await wirePage(page);
  await app.open(page, path);
  await page.waitForFunction(() => document.querySelector("main") !== null);
  // The page's accelerators listen once the menu bar has its model.
  await page.getByRole("menubar").waitFor();
  return { page, wire };
}

after(async () => {
  await browser?.close();
  await app?.stop();
  opener?.remove();
});

async function openShoot() {
  const opened = await openPage();
  await showFolder(opened.page, app.origin, shoot);
  await opened.page.getByTestId("tile").first().waitFor();
  return opened;
}

const menu = chooseMenu;

async function selectAll(page) {
  await page.getByTestId("tile").first().click();
  await page.keyboard.press("Control+a");
  await page.getByTestId("browse-footer").getByText("Selected 3 of 3").waitFor();
}

test("the dashboard's Open shows the recent folder in Browse", async () => {
  const { page, wire } = await openPage();
  await wire.cmd("settings_set", { key: "browse_recent", value: JSON.stringify([shoot]) });
  // The dashboard reads its figures once per visit.
  await page.reload();
  const card = page.getByTestId("recent-card").filter({ hasText: "Shoot June" });
  await card.getByRole("button", { name: "Open", exact: true }).click();
  await page.waitForURL(`${app.origin}/browse`);
  await assert.doesNotReject(page.getByTestId("tile").nth(2).waitFor());
  assert.equal(await page.getByTestId("tile").count(), 3);
});

test("Image menu: Move to Folder…, Adjust Capture Time…, Reveal in File Manager and Send to Headshots… each open what they name", async () => {
  const { page, wire } = await openShoot();
  await selectAll(page);

  await menu(page, "Image", "Move to Folder…");
  await page.getByRole("dialog", { name: "Move 3 photos to…" }).waitFor();
  await page.keyboard.press("Escape");

  await menu(page, "Image", "Adjust Capture Time…");
  const adjust = page.getByRole("dialog", { name: "Adjust capture time on 3 photos" });
  await adjust.waitFor();
  // No shift of zero.
  await adjust.getByLabel("Hours").fill("0");
  assert.equal(await adjust.getByRole("button", { name: "Adjust" }).isDisabled(), true);
  await adjust.getByLabel("Set to").check();
  await adjust.getByLabel("Capture time").fill("2026-06-14T09:30:05");
  await adjust.getByRole("button", { name: "Adjust" }).click();
  // ExifTool rewrites the three files one after another; on a busy machine
  // that alone took over 15 s. How long it takes is not what is tested.
  await page.getByText("Adjusted capture time on 3 photos").first().waitFor({ timeout: 60000 });
  const times = await wire.cmd("metadata_read_for_photos", { filePaths: [1, 2, 3].map((i) => join(shoot, `IMG_000${i}.jpg`)), tags: ["ExifIFD:DateTimeOriginal"] });
  assert.deepEqual(times.map((r) => r.tags["ExifIFD:DateTimeOriginal"]), Array(3).fill("2026:06:14 09:30:05"));

  await menu(page, "Image", "Reveal in File Manager");
  const opened = join(opener.dir, "opened.txt");
  await eventually(() => assert.match(existsSync(opened) ? readFileSync(opened, "utf8") : "", /Shoot June/));

  await menu(page, "Image", "Send to Headshots…");
  await page.waitForURL(`${app.origin}/subjects`);
  await page.getByTestId("sent-headshots").getByText("3 photos from Browse will be added as headshots").waitFor();
});

test("Edit menu: Find in This Folder… narrows the grid, Find & Replace in Metadata… rewrites the field", async () => {
  const { page, wire } = await openShoot();
  const photos = [1, 2, 3].map((i) => join(shoot, `IMG_000${i}.jpg`));
  const wrote = await wire.cmd("metadata_apply", { filePaths: photos.slice(0, 2), fields: [{ tag: "XMP-dc:Description", value: "Kestrels at home", list: false }] });
  assert.deepEqual(wrote.map((o) => o.ok), [true, true]);

  await menu(page, "Edit", "Find in This Folder…");
  const find = page.getByLabel("Find in this folder");
  await find.fill("0002");
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 1));
  assert.equal(await page.getByTestId("find-count").textContent(), "1 of 3 match");
  await find.press("Escape");
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 3));

  await menu(page, "Edit", "Find & Replace in Metadata…");
  const dialog = page.getByRole("dialog", { name: "Find & Replace in Metadata" });
  await dialog.getByLabel("Find", { exact: true }).fill("home");
  await dialog.getByLabel("Replace with").fill("Ridgeway");
  await dialog.getByText("2 of 3 photos contain “home” in Caption").waitFor();
  await dialog.getByRole("button", { name: "Replace in 2 photos" }).click();
  await page.getByText("Replaced in 2 photos").first().waitFor();
  const rows = await wire.cmd("metadata_read_for_photos", { filePaths: photos, tags: ["XMP-dc:Description"] });
  assert.deepEqual(rows.map((r) => r.tags["XMP-dc:Description"] ?? ""), ["Kestrels at Ridgeway", "Kestrels at Ridgeway", ""]);
});

test("Toggle Vorlink Panel opens and closes the folder's Vorlink panel", async () => {
  const { page } = await openShoot();
  await menu(page, "View", "Toggle Vorlink Panel");
  const panel = page.getByRole("complementary", { name: "Vorlink panel" });
  await panel.getByText("No roster is set on this folder", { exact: false }).waitFor();
  // The roster step of the panel is the folder's Set roster dialog.
  await panel.getByRole("button", { name: "Set roster…" }).click();
  const dialog = page.getByRole("dialog", { name: "Set roster — Shoot June" });
  await dialog.getByText("Existing roster").waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  // Its accelerator closes the panel again.
  await page.keyboard.press("Control+Shift+M");
  await panel.waitFor({ state: "detached" });
});

test("Ctrl+O asks for a folder from any screen and opens it in Browse", async () => {
  const { page } = await openPage();
  await go(page, "/rosters");
  await page.keyboard.press("Control+o");
  await page.waitForURL(`${app.origin}/browse`);
  await answerPath(page, shoot);
  await page.getByTestId("tile").nth(2).waitFor();
});

test("Ctrl+Shift+U and Ctrl+Alt+U open the ZIP export and the cloud send for the selection", async () => {
  const { page } = await openShoot();
  await selectAll(page);
  for (const [keys, title] of [
    ["Control+Shift+U", "Export 3 photos to ZIP"],
    ["Control+Alt+U", "Send 3 photos to Cloud"],
  ]) {
    await page.keyboard.press(keys);
    await page.getByRole("dialog", { name: title }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  }
});

test("a page load reaches nothing off this machine, and the update check is off until turned on", async () => {
  const page = await browser.newPage();
  pages.push(page);
  const outside = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.protocol !== "data:" && u.origin !== app.origin) outside.push(r.url());
  });
  const wire = await wirePage(page);
  await app.open(page, "/help");
  await page.getByRole("menubar").waitFor();
  // The welcome dialog's video shows its poster until played.
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: null });
  await page.reload();
  await page.getByRole("dialog", { name: "Welcome to Tarnsvale Veverur" }).waitFor();
  await page.keyboard.press("Escape");
  await go(page, "/settings");
  await page.getByRole("button", { name: /^About/ }).click();
  const check = page.getByLabel("Check for updates");
  await check.waitFor();
  assert.equal(await check.isChecked(), false);
  assert.equal(await wire.cmd("update_check"), null);
  await page.waitForTimeout(500);
  assert.deepEqual(outside, []);
});

test("the photo window's icons are drawn, not taken from a font, and its caption panel offers Set roster… where no roster is set", async () => {
  const { page } = await openShoot();
  await page.getByTestId("tile").first().dblclick();
  const maximize = page.getByRole("button", { name: "Full-screen view of this photo (Ctrl+Shift+F)" });
  const trash = page.getByRole("button", { name: "Move to Trash (Delete or Ctrl+Backspace)" });
  for (const button of [maximize, trash]) {
    await button.waitFor();
    // No character of a font: the button's whole content is one drawn icon with a size.
    assert.equal((await button.textContent()).trim(), "");
    const box = await button.locator("svg[data-icon]").boundingBox();
    assert.ok(box && box.width >= 8 && box.height >= 8, JSON.stringify(box));
  }

  const none = page.getByTestId("no-roster");
  await none.getByText("No roster is set for this folder.").waitFor();
  await none.getByRole("button", { name: "Set roster…" }).click();
  await page.getByRole("dialog", { name: "Set roster — Shoot June" }).waitFor();
});

test("a help guide is the steps to follow, with the screen's labels", async () => {
  const page = await browser.newPage();
  pages.push(page);
  await app.open(page, "/help#find-replace");
  const body = page.getByTestId("guide-body");
  await body.getByText("Choose Edit › Find & Replace in Metadata… (Ctrl+Alt+R).").waitFor();
  assert.equal(await body.locator("ol > li").count(), 4);
});

test("a tutorial video that cannot load is told in text instead", async () => {
  const page = await browser.newPage();
  pages.push(page);
  // Nothing leaves the machine: the video service's address is refused here.
  await page.route((url) => url.hostname !== new URL(app.origin).hostname, (route) => route.abort());
  await app.open(page, "/help#blur-cull");
  const player = page.getByTestId("help-content").locator("figure.tl-video").first();
  await player.getByRole("button", { name: /^Play / }).click();
  await player.getByText(/This video didn’t load/).waitFor();
  const steps = player.getByTestId("video-in-text").locator("li");
  await steps.first().waitFor();
  assert.match(await steps.first().textContent(), /Check focus/);
});

test("Edit › Select All in Browse picks the photos, not the page's text", async () => {
  const { page } = await openShoot();
  await menu(page, "Edit", "Select All");
  await page.getByTestId("browse-footer").getByText("Selected 3 of 3").waitFor();
  assert.equal(await page.evaluate(() => String(window.getSelection())), "");
});
