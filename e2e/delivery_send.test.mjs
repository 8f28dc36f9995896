// Send to FTP and Export to ZIP from Browse in Chromium against the headless
// program: two selected photos go to a vsftpd on loopback through the send
// dialog, followed in the task tray, and the same two are archived through
// the export dialog; the files arrive and `unzip -l` lists them. A photo
// renamed while its upload runs gets the sent mark under its new name.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chownSync, copyFileSync, mkdirSync, readFileSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { destinationInput, startVsftpd } from "./support/ftpd.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { answerPath, go, showFolder } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let folder;
let ftpd;
let ftpRoot;
let port;
let watch;
let destinationId;

before(async () => {
  app = await startApp();
  // Slow enough that a large file's progress shows a rate and the time left.
  ({ root: ftpRoot, port, server: ftpd } = await startVsftpd(join(app.home, "ftpd"), { maxRate: 4000000 }));
  folder = join(app.home, "shoot", "Game 4");
  mkdirSync(folder, { recursive: true });
  makeJpeg(join(folder, "IMG_0001.jpg"), 120, 320, 240);
  makeJpeg(join(folder, "IMG_0002.jpg"), 160, 320, 240);
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 1000 }, record: ["dir_watch_subscribe"] }));
  page.setDefaultTimeout(20000);
  watch = join(app.home, "watch");
  mkdirSync(watch, { recursive: true });
  const id = await wire.cmd("ftp_destinations_create", { input: destinationInput("Loopback desk", port, { watch_folder: watch }) });
  await wire.cmd("ftp_destinations_set_password", { id, password: "guest" });
  destinationId = id;
});

after(async () => {
  await browser?.close();
  await app?.stop();
  ftpd?.kill();
});

async function selectBoth() {
  const tiles = page.getByTestId("tile");
  await tiles.nth(1).waitFor();
  await tiles.nth(0).click();
  await tiles.nth(1).click({ modifiers: ["Control"] });
  await tiles.nth(1).click({ button: "right" });
}

test("a selection is sent to a loopback FTP server and exported to a ZIP", async () => {
  await showFolder(page, app.origin, folder);
  await selectBoth();
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const dialog = page.getByRole("dialog", { name: "Send 2 files to FTP" });
  await dialog.getByText("anonymous@127.0.0.1").waitFor();
  assert.equal(await dialog.getByLabel("Folder on the server").inputValue(), "/upload");
  await screenshot(page, "browse-send-to-ftp");
  await dialog.getByRole("button", { name: "Send 2 files" }).click();
  await dialog.waitFor({ state: "detached" });
  // The task reads the result; the activity log keeps the line.
  await page.getByText("Sent 2/2 to Loopback desk", { exact: true }).first().waitFor();
  await page.getByText("FTP: sent 2/2 to Loopback desk · /upload").first().waitFor({ state: "attached" });
  // Both tiles carry the sent mark, live and then from the delivery log.
  await eventually(async () => assert.equal(await page.getByTestId("tile-sent").filter({ hasText: "Sent" }).count(), 2), 10000);
  assert.deepEqual(readdirSync(join(ftpRoot, "upload")).sort(), ["IMG_0001.jpg", "IMG_0002.jpg"]);
  assert.deepEqual(readFileSync(join(ftpRoot, "upload", "IMG_0002.jpg")), readFileSync(join(folder, "IMG_0002.jpg")));
  const [send] = await wire.cmd("ftp_sends_list", { limit: 5 });
  assert.equal(send.status, "success");
  // The last destination is remembered for the next opening.
  assert.equal(await wire.cmd("settings_get", { key: "ftp_last_destination_id" }), String(send.destination_id));

  // Sending them again offers to skip what already arrived there, by default.
  await selectBoth();
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const again = page.getByRole("dialog", { name: /to FTP$/ });
  await again.getByText("2 files of these were already delivered to Loopback desk.").waitFor();
  assert.equal(await again.getByLabel("Skip them").isChecked(), true);
  await again.getByRole("button", { name: "Send 0 files" }).waitFor();
  await again.getByLabel("Send them again under new numbers").check();
  await again.getByRole("button", { name: "Send 2 files" }).waitFor();
  await again.getByRole("button", { name: "Cancel" }).click();
  await again.waitFor({ state: "detached" });

  await selectBoth();
  await page.getByRole("menuitem", { name: "Export to ZIP…" }).click();
  const zip = page.getByRole("dialog", { name: "Export 2 photos to ZIP" });
  await zip.getByText("Nothing forces a re-encode", { exact: false }).waitFor();
  await screenshot(page, "browse-export-zip");
  await zip.getByRole("button", { name: "Choose location…" }).click();
  const out = join(app.home, "Game 4.zip");
  await answerPath(page, out);
  // The toast names the export and its archive.
  await page.locator(".tl-toast").filter({ hasText: "ZIP saved · 2 files in Game 4.zip" }).first().waitFor();
  const listing = execFileSync("unzip", ["-l", out], { encoding: "utf8" });
  assert.match(listing, /IMG_0001\.jpg/);
  assert.match(listing, /IMG_0002\.jpg/);
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.zip.lastQuality")), "92");
});

test("the FTP status menu hides the sent photos and resets their marks", async () => {
  await showFolder(page, app.origin, folder);
  await eventually(async () => assert.equal(await page.getByTestId("tile-sent").count(), 2), 10000);
  assert.match(await page.getByTestId("tile-sent").first().getAttribute("title"), /^Sent to Loopback desk/);
  const status = page.getByTestId("ftp-status");
  await status.getByRole("button", { name: /^Hide sent/ }).click();
  await page.getByRole("button", { name: "Clear filters — show all 2" }).waitFor();
  await status.getByRole("button", { name: /^Sent hidden/ }).click();
  await page.getByTestId("tile").nth(1).waitFor();
  await status.getByRole("button", { name: "Show by FTP status" }).click();
  const menu = page.getByRole("menu", { name: "Show by FTP status" });
  await menu.getByRole("menuitemradio", { name: /^Not marked/ }).waitFor();
  await screenshot(page, "browse-ftp-status-menu");
  await menu.getByRole("menuitem", { name: "Reset sent marks…" }).click();
  const confirm = page.getByRole("dialog", { name: "Reset sent marks?" });
  await confirm.getByText("2 photos in this folder will lose their sent and failed marks", { exact: false }).waitFor();
  await confirm.getByRole("button", { name: "Reset marks" }).click();
  await page.locator(".tl-toast").filter({ hasText: "Sent marks reset. Your Delivery log keeps the full history." }).first().waitFor();
  await eventually(async () => assert.equal(await page.getByTestId("tile-sent").count(), 0), 10000);
  const state = await wire.cmd("ftp_delivery_state", { paths: [join(folder, "IMG_0001.jpg")] });
  assert.deepEqual(state.sent, {});
});

test("a renamed send lands in token folders with reserved numbers, and a large file shows its rate and time left", async () => {
  const second = join(app.home, "shoot", "Game 5");
  mkdirSync(second, { recursive: true });
  makeJpeg(join(second, "A.jpg"), 90, 320, 240);
  // A valid JPEG with 12 MB of trailing bytes: three seconds at the server's rate.
  writeFileSync(join(second, "B.jpg"), Buffer.concat([readFileSync(join(folder, "IMG_0001.jpg")), randomBytes(12 << 20)]));
  await showFolder(page, app.origin, second);
  await selectBoth();
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const dialog = page.getByRole("dialog", { name: "Send 2 files to FTP" });
  const year = String(new Date().getFullYear());
  await dialog.getByLabel("Folder on the server").fill("/upload/{year4}");
  await dialog.getByText(`Lands in /upload/${year}`).waitFor();
  await dialog.getByLabel("Rename", { exact: true }).fill("shot_{seq:3}");
  await dialog.getByText("Otherwise it carries on after the last number sent to that folder.").waitFor();
  await dialog.getByText("Renamed", { exact: true }).waitFor();
  await screenshot(page, "browse-send-renamed");
  await dialog.getByRole("button", { name: "Send 2 files" }).click();
  await page.getByText(/^file \d of 2 · [\d.]+ [KM]B\/s · (a few seconds left|about \d+ sec left)$/).first().waitFor();
  await page.getByTestId("last-send").getByText(/^Sent \d\/2/).waitFor();
  await screenshot(page, "browse-send-progress");
  await page.getByText("Sent 2/2 to Loopback desk", { exact: true }).first().waitFor({ timeout: 60000 });
  assert.deepEqual(readdirSync(join(ftpRoot, "upload", year)).sort(), ["shot_001.jpg", "shot_002.jpg"]);
  await page.getByTestId("last-send").getByText("Sent 2", { exact: true }).waitFor();
  // The next send to that folder carries on after the numbers used.
  assert.equal(await wire.cmd("ftp_reserve_seq", { destinationId, remoteDirs: [`/upload/${year}`], count: 1 }), 3);
});

test("a file landing in a watch folder is queued for review once its size settles", async () => {
  await showFolder(page, app.origin, folder);
  await page.getByTestId("tile").nth(1).waitFor();
  // Browse lists the watch folder, then watches it: a file there before the
  // watch starts counts as one that was already there. The page subscribes
  // once its list has come back, and a command of the test on the page's
  // connection is answered only after the page's earlier ones have run.
  await eventually(async () => assert.ok((await wire.sentByPage()).some((m) => m.cmd === "dir_watch_subscribe" && m.args.path === watch)), 20000);
  await wire.cmd("settings_get", { key: "theme" });
  makeJpeg(join(watch, "W_1.jpg"), 30, 320, 240);
  const queue = page.getByTestId("watch-queue");
  await queue.getByText("1 new file in watch · Loopback desk").waitFor({ timeout: 15000 });
  await screenshot(page, "browse-watch-queue");
  await queue.getByRole("button", { name: "Review & send" }).click();
  const dialog = page.getByRole("dialog", { name: "Send 1 file to FTP" });
  // A file that settles while the dialog is open waits behind it.
  makeJpeg(join(watch, "W_2.jpg"), 31, 320, 240);
  await page.waitForTimeout(4000);
  assert.equal(await queue.count(), 0);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await queue.getByText("1 new file in watch · Loopback desk").waitFor({ timeout: 15000 });
  await queue.getByRole("button", { name: "Dismiss" }).click();
  assert.equal(await queue.count(), 0);
});

test("a send is rebuilt from the delivery log exactly as it went out", async () => {
  await page.goto(`${app.origin}/settings`);
  await page.locator("aside").getByRole("button", { name: /^Delivery/ }).click();
  const tab = page.getByTestId("settings-content");
  const [newest] = await wire.cmd("ftp_sends_list", { limit: 1 });
  const row = tab.getByRole("listitem", { name: `Send ${newest.id}` });
  await row.getByText("2/2 ok", { exact: false }).waitFor();
  await row.getByText("Loopback desk").first().click();
  await row.getByText("→ shot_001.jpg", { exact: false }).or(row.getByText("→ shot_002.jpg", { exact: false })).first().waitFor();
  await screenshot(page, "settings-delivery-log");
  const out = join(app.home, "rebuilt");
  mkdirSync(out, { recursive: true });
  await row.getByRole("button", { name: "Rebuild as sent…" }).click();
  await answerPath(page, out);
  await page.locator(".tl-toast").filter({ hasText: "Rebuilt 2 files" }).first().waitFor({ timeout: 60000 });
  assert.equal(readdirSync(out, { recursive: true }).filter((n) => n.endsWith(".jpg")).length, 2);
});

test("a photo renamed while its send runs shows the sent mark under its new name", async () => {
  const third = join(app.home, "shoot", "Game 6");
  mkdirSync(third, { recursive: true });
  writeFileSync(join(third, "LONG.jpg"), Buffer.concat([readFileSync(join(folder, "IMG_0001.jpg")), randomBytes(12 << 20)]));
  await showFolder(page, app.origin, third);
  const tile = page.getByTestId("tile").first();
  await tile.click();
  await tile.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const dialog = page.getByRole("dialog", { name: "Send 1 file to FTP" });
  await dialog.getByLabel("Folder on the server").fill("/upload/renamed-mid-send");
  await dialog.getByRole("button", { name: "Send 1 file" }).click();
  // Bytes are flowing: the upload holds the file open while it is renamed.
  const progress = page.getByText(/^file 1 of 1 · [\d.]+ [KM]B\/s/).first();
  await progress.waitFor();
  await tile.getByTestId("tile-name").dblclick();
  const field = tile.getByLabel("New name");
  await field.fill("FINAL");
  await field.press("Enter");
  await tile.getByTestId("tile-name").filter({ hasText: "FINAL.jpg" }).waitFor();
  // No mark while the send still runs; on a busy machine it may already be
  // over, and the mark then shows at once. The marks are counted first, so a
  // progress line still shown afterwards means the send ran when they were.
  const marks = await tile.getByTestId("tile-sent").count();
  if (await progress.isVisible()) assert.equal(marks, 0);
  // The send's own record says when it is over: on a busy machine its tray
  // line may already have gone by the time the rename is done.
  await eventually(async () => {
    const [newest] = await wire.cmd("ftp_sends_list", { limit: 1 });
    assert.equal(newest.status, "success");
  }, 60000);
  const renamed = page.getByTestId("tile").filter({ has: page.getByTestId("tile-name").filter({ hasText: "FINAL.jpg" }) });
  await renamed.getByTestId("tile-sent").filter({ hasText: "Sent" }).waitFor({ timeout: 10000 });
  assert.deepEqual(readdirSync(join(ftpRoot, "upload", "renamed-mid-send")), ["LONG.jpg"]);
});

test("JPEG only sends just the JPEGs, into the per-year folders the dialog named", async () => {
  const card = join(app.home, "shoot", "Game 1");
  mkdirSync(card, { recursive: true });
  const shots = [
    ["IMG_0101.jpg", "2004:05:01 10:00:00"],
    ["IMG_0102.jpg", "2005:06:02 11:00:00"],
    ["IMG_0103.jpg", "2005:06:02 11:05:00"],
  ];
  for (const [name, when] of shots) {
    makeJpeg(join(card, name), 100, 320, 240);
    execFileSync("exiftool", ["-q", "-overwrite_original", `-DateTimeOriginal=${when}`, join(card, name)]);
  }
  // A lone RAW with its sidecar: neither belongs to a JPEG-only send.
  copyFileSync(join(card, "IMG_0101.jpg"), join(card, "IMG_0200.CR2"));
  writeFileSync(join(card, "IMG_0200.xmp"), '<x:xmpmeta xmlns:x="adobe:ns:meta/"></x:xmpmeta>\n');
  await showFolder(page, app.origin, card);
  const tiles = page.getByTestId("tile");
  await tiles.nth(3).waitFor();
  await tiles.nth(0).click();
  await page.keyboard.press("Control+a");
  await page.getByText("Selected 4 of 4", { exact: false }).waitFor();

  // The ZIP dialog counts each kind.
  await tiles.nth(0).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Export to ZIP…" }).click();
  const zip = page.getByRole("dialog", { name: /to ZIP$/ });
  for (const label of ["Export Both (4)", "Export JPEG only (3)", "Export RAW only (1)"]) await zip.getByText(label, { exact: true }).waitFor();
  await zip.getByRole("button", { name: "Cancel" }).click();
  await zip.waitFor({ state: "detached" });

  await tiles.nth(0).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const dialog = page.getByRole("dialog", { name: /to FTP$/ });
  await dialog.getByText("anonymous@127.0.0.1").waitFor();
  for (const label of ["Send Both (4)", "Send JPEG only (3)", "Send RAW only (1)"]) await dialog.getByText(label, { exact: true }).waitFor();
  await dialog.getByLabel("Send JPEG only (3)").check();
  await dialog.getByLabel("Folder on the server").fill("/upload/{year4}/Game1");
  await dialog.getByText("Lands in 2 folders: /upload/2004/Game1, /upload/2005/Game1", { exact: true }).waitFor();
  await dialog.getByRole("button", { name: "Send 3 files" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByText("Sent 3/3 to Loopback desk", { exact: true }).first().waitFor({ timeout: 60000 });
  // The server's folders hold exactly the chosen JPEGs, where the dialog said.
  assert.deepEqual(readdirSync(join(ftpRoot, "upload", "2004")), ["Game1"]);
  assert.deepEqual(readdirSync(join(ftpRoot, "upload", "2004", "Game1")).sort(), ["IMG_0101.jpg"]);
  assert.deepEqual(readdirSync(join(ftpRoot, "upload", "2005", "Game1")).sort(), ["IMG_0102.jpg", "IMG_0103.jpg"]);
});

test("a send where some files fail: the Activity line names the send and counts what the delivery log and the server hold", async () => {
  const card = join(app.home, "shoot", "Game 2");
  mkdirSync(card, { recursive: true });
  const shots = [
    ["IMG_0301.jpg", "2004:05:01 10:00:00"],
    ["IMG_0302.jpg", "2005:06:02 11:00:00"],
    ["IMG_0303.jpg", "2005:06:02 11:05:00"],
  ];
  for (const [name, when] of shots) {
    makeJpeg(join(card, name), 90, 320, 240);
    execFileSync("exiftool", ["-q", "-overwrite_original", `-DateTimeOriginal=${when}`, join(card, name)]);
  }
  // The server refuses the 2005 folder: it is there, but not the FTP user's.
  const base = join(ftpRoot, "upload", "Game2");
  mkdirSync(join(base, "2005"), { recursive: true, mode: 0o755 });
  chownSync(base, Number(execFileSync("id", ["-u", "ftp"], { encoding: "utf8" }).trim()), -1);
  await showFolder(page, app.origin, card);
  const tiles = page.getByTestId("tile");
  await tiles.nth(2).waitFor();
  await tiles.nth(0).click();
  await page.keyboard.press("Control+a");
  await tiles.nth(0).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const dialog = page.getByRole("dialog", { name: /to FTP$/ });
  await dialog.getByText("anonymous@127.0.0.1").waitFor();
  await dialog.getByLabel("Folder on the server").fill("/upload/Game2/{year4}");
  await dialog.getByRole("button", { name: "Send 3 files" }).click();
  await dialog.waitFor({ state: "detached" });

  const panel = page.getByTestId("activity-panel");
  const lines = panel.locator("p").filter({ hasText: "FTP: sent " }).filter({ hasText: "to Loopback desk · 2 folders" });
  await eventually(async () => {
    if ((await lines.count()) === 0) {
      const open = await panel.getByRole("button", { name: "Activity" }).getAttribute("title");
      if (open === "Show the activity log") await panel.getByRole("button", { name: "Activity" }).click();
    }
    assert.equal(await lines.count(), 1);
  }, 60000);
  const line = (await lines.innerText()).trim();

  // The server holds what the line says arrived; the log's row counts the same.
  assert.deepEqual(readdirSync(join(base, "2004")), ["IMG_0301.jpg"]);
  assert.deepEqual(readdirSync(join(base, "2005")), []);
  const [send] = await wire.cmd("ftp_sends_list", { limit: 1 });
  assert.deepEqual([send.status, send.file_count, send.success_count, send.failure_count], ["partial", 3, 1, 2]);
  assert.match(line, /^FTP: sent 1\/3 to Loopback desk · 2 folders · 2 failed( · |$)/);

  await go(page, "/settings");
  await page.locator("aside").getByRole("button", { name: /^Delivery/ }).click();
  const row = page.getByRole("listitem", { name: `Send ${send.id}`, exact: true });
  const head = (await row.locator("div").first().innerText()).replace(/\s+/g, " ");
  assert.match(head, /Loopback desk Partial .* · 1\/3 ok · 2 failed · /);
});

test("unfinished files an earlier send left on the server are removed, and the send and its record say how many", async () => {
  const card = join(app.home, "shoot", "Game 7");
  mkdirSync(card, { recursive: true });
  makeJpeg(join(card, "IMG_0701.jpg"), 90, 320, 240);
  // What a send cut off mid-file leaves: this program's hidden temporary, an hour old; and a file that is not ours.
  const stale = join(ftpRoot, "upload", "stale");
  mkdirSync(stale, { recursive: true });
  chownSync(stale, Number(execFileSync("id", ["-u", "ftp"], { encoding: "utf8" }).trim()), -1);
  const left = ".IMG_0701.jpg.0123456789abcdef.part";
  writeFileSync(join(stale, left), randomBytes(5000));
  writeFileSync(join(stale, ".theirs.part"), "kept");
  const hourAgo = new Date(Date.now() - 3600 * 1000);
  for (const n of [left, ".theirs.part"]) utimesSync(join(stale, n), hourAgo, hourAgo);

  await showFolder(page, app.origin, card);
  const tile = page.getByTestId("tile").first();
  await tile.click();
  await tile.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const dialog = page.getByRole("dialog", { name: "Send 1 file to FTP" });
  await dialog.getByText("anonymous@127.0.0.1").waitFor();
  await dialog.getByLabel("Folder on the server").fill("/upload/stale");
  await dialog.getByRole("button", { name: "Send 1 file" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByText("Sent 1/1 to Loopback desk", { exact: true }).first().waitFor({ timeout: 60000 });
  await page.getByText("FTP: removed 1 unfinished file that earlier sends left on Loopback desk").first().waitFor({ state: "attached" });

  await page.goto(`${app.origin}/settings`);
  await page.locator("aside").getByRole("button", { name: /^Delivery/ }).click();
  const [newest] = await wire.cmd("ftp_sends_list", { limit: 1 });
  const row = page.getByTestId("settings-content").getByRole("listitem", { name: `Send ${newest.id}` });
  await row.getByText("Loopback desk").first().click();
  await row.getByText("Removed 1 unfinished file that earlier sends left on the server.").waitFor();
  // The server's folder: the photo whole, the temporary gone, the other file kept.
  assert.deepEqual(readdirSync(stale).sort(), [".theirs.part", "IMG_0701.jpg"]);
  assert.deepEqual(readFileSync(join(stale, "IMG_0701.jpg")), readFileSync(join(card, "IMG_0701.jpg")));
});
