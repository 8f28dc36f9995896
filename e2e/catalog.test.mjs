// The catalog screens in Chromium against the headless program: a folder of
// generated JPEGs catalogued through the catalog-a-folder dialog with its
// disk-space estimate, the task tray followed to the end, search with saved
// searches in the catalog browser, the detail view, and "Find missing files"
// from its dry run to the apply after files were deleted; then previews
// regenerated at new settings, an edit written back into its file and read
// with ExifTool, and exports of a preview under names that never overwrite.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

const listCalls = [];

// Only watches the page's list calls; every command goes to the program.
function localAnswer(cmd, args) {
  if (cmd === "catalog_list") listCalls.push({ ...args.filter, at: Date.now() });
  return undefined;
}

// The estimate's size as the dialog shows it for the chosen chips.
const QUALITY_FACTOR = { 75: 0.85, 80: 1, 85: 1.3 };
function estimateText(e, edge, quality) {
  const f = (q) => QUALITY_FACTOR[q] ?? 1;
  const bytes = Math.round(e.groups * (e.avg_preview_bytes * (edge / e.preview_dim) ** 2 * (f(quality) / f(e.preview_quality)) + e.avg_thumb_bytes));
  return bytes >= 1024 ** 2 ? `${(bytes / 1024 ** 2).toFixed(1)} MB` : `${Math.round(bytes / 1024)} KB`;
}

const exiftool = (file, tag) => execFileSync("/usr/bin/exiftool", ["-s3", `-${tag}`, file]).toString().trim();

let app;
let browser;
let page;
let wire;
let shoot;

const toast = (text) => page.getByRole("alert").filter({ hasText: text }).first().waitFor();
const dialog = (title) => page.getByRole("dialog").filter({ has: page.getByText(title, { exact: true }) });

// A JPEG of its own colours (so its own content hash), made with cjpeg from
// a PPM written here.
function writeJpeg(path, seed, w = 640, h = 480) {
  const header = Buffer.from(`P6\n${w} ${h}\n255\n`);
  const body = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 3;
      body[i] = (x + seed * 37) & 255;
      body[i + 1] = (y + seed * 91) & 255;
      body[i + 2] = (x ^ y ^ seed) & 255;
    }
  writeFileSync(path, execFileSync("/usr/bin/cjpeg", ["-quality", "85"], { input: Buffer.concat([header, body]) }));
}

before(async () => {
  app = await startApp();
  shoot = join(app.home, "Pictures", "Spring Finals");
  for (const game of ["Game 1", "Game 2"]) {
    mkdirSync(join(shoot, game), { recursive: true });
    for (let i = 1; i <= 6; i++) writeJpeg(join(shoot, game, `${game.replace(" ", "").toLowerCase()}_${String(i).padStart(3, "0")}.jpg`), i + (game === "Game 2" ? 50 : 0));
  }
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 }, local: localAnswer }));
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await page.goto(`${app.origin}/catalog`);
  await page.getByText("Nothing cataloged yet. Click “Catalog a Folder…” and point it at a drive — originals stay exactly where they are.").waitFor();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("a folder is catalogued through the dialog, its estimate rescaled by the chips, and the tray follows the ingest to its end", async () => {
  await page.getByRole("button", { name: "Catalog a Folder…" }).click();
  await page.getByLabel("File path").fill(shoot);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  const d = dialog("Catalog “Spring Finals”");
  const estimate = d.getByTestId("catalog-estimate");
  // The program samples the folder for real; the same files give the same sizes.
  const sampled = await wire.cmd("catalog_estimate_previews", { root: shoot });
  assert.equal(sampled.groups, 12);
  assert.equal(sampled.files_seen, 12);
  assert.equal(sampled.sampled, 12);
  await estimate.getByText(`≈ ${estimateText(sampled, 2048, 80)} of previews for 12 photos at 2048px q80`).waitFor();
  await d.getByRole("button", { name: "1600px" }).click();
  await d.getByRole("button", { name: "q85" }).click();
  // The chips rescale the sample without sampling again.
  await estimate.getByText(`≈ ${estimateText(sampled, 1600, 85)} of previews for 12 photos at 1600px q85`).waitFor();
  // The chips store their settings as they are clicked, a moment after the estimate redraws.
  await eventually(async () => assert.equal(await wire.cmd("settings_get", { key: "catalog_preview_dim" }), "1600"));
  await eventually(async () => assert.equal(await wire.cmd("settings_get", { key: "catalog_preview_quality" }), "85"));
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.catalog.lastIngestRoot")), shoot);
  await screenshot(page, "catalog-folder-dialog");

  // Every text the tray shows, as it changes.
  await page.evaluate(() => {
    window.__trayTexts = [];
    const tray = document.querySelector('[data-testid="task-tray"]');
    new MutationObserver(() => {
      const t = document.querySelector('[data-testid="task-tray"]')?.textContent ?? "";
      if (window.__trayTexts.at(-1) !== t) window.__trayTexts.push(t);
    }).observe(tray ?? document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await d.getByRole("button", { name: "Start Cataloging" }).click();
  await toast("Cataloged ");
  await page.getByRole("alert").filter({ hasText: "12 new, 0 already known" }).first().waitFor();
  const texts = await page.evaluate(() => window.__trayTexts);
  // Named, counted up towards 12 of 12 while running, then done.
  const counts = texts.map((t) => /(\d+) of 12/.exec(t)?.[1]).filter(Boolean).map(Number);
  assert.ok(texts[0].includes("Catalog · Spring Finals"), `tray never named the ingest: ${JSON.stringify(texts)}`);
  assert.ok(counts.length > 0, `tray showed no progress: ${JSON.stringify(texts)}`);
  assert.deepEqual(counts, [...counts].sort((a, b) => a - b));
  assert.match(texts.at(-1), /Catalog · Spring Finals/);
  assert.doesNotMatch(texts.at(-1), /Cancel/);
  await page.getByRole("button", { name: "Catalog a Folder…" }).waitFor();

  const volumes = await wire.cmd("catalog_volumes");
  assert.equal(volumes.length, 1);
  const card = page.getByTestId("catalog-volume");
  await card.getByText(volumes[0].label, { exact: true }).waitFor();
  await card.getByText("Spring Finals", { exact: false }).first().waitFor();
  await page.getByTestId("catalog-stats").getByText(/^12 photos · 1 volume · /).waitFor();
  const stats = await wire.cmd("catalog_stats");
  assert.equal(stats.asset_count, 12);
  await screenshot(page, "catalog-screen");
});

test("the browser searches after a quiet spell in pages of 200, saves and removes a search, and opens a photo's detail", async () => {
  await page.goto(`${app.origin}/catalog/browser`);
  const cards = page.getByTestId("catalog-card");
  await page.getByTestId("catalog-scope").getByText("Catalog · All cataloged photos").waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="catalog-card"]').length === 12);

  // A folder of the rail opens its own scope; its subfolders load on demand.
  const [top, second] = app.home.split("/").filter(Boolean);
  const rail0 = page.getByTestId("catalog-rail");
  await rail0.getByTitle("Expand folders").click();
  await rail0.getByRole("button", { name: `${top} 12`, exact: true }).click();
  await page.getByTestId("catalog-scope").getByText(`Catalog · ${top}`, { exact: true }).waitFor();
  await rail0.getByTitle("Show subfolders").first().click();
  await rail0.getByRole("button", { name: `${second} 12`, exact: true }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="catalog-card"]').length === 12);

  listCalls.length = 0;
  const search = page.getByLabel("Search catalog");
  // When the page saw each key, so that a busy machine's late key is not
  // taken for a fault of the quiet spell.
  await search.evaluate((el) => {
    window.__searchInputs = [];
    el.addEventListener("input", () => window.__searchInputs.push(performance.now()));
  });
  await search.pressSequentially("game2", { delay: 30 });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="catalog-card"]').length === 6);
  await page.waitForTimeout(400);
  const seen = await page.evaluate(() => window.__searchInputs);
  const longestGap = Math.max(...seen.slice(1).map((t, i) => t - seen[i]));
  const loads = listCalls.map((c) => [c.text, c.limit, c.offset]);
  if (longestGap < 150) {
    // Keys that fall inside one quiet spell: one load, of the whole text.
    assert.deepEqual(loads, [["game2", 200, 0]]);
  } else {
    // A key came late: a load may have started on the text so far, but the last is of the whole text.
    assert.deepEqual(loads.at(-1), ["game2", 200, 0]);
    assert.ok(loads.every(([text]) => "game2".startsWith(text)), JSON.stringify(loads));
  }
  assert.ok((await cards.allTextContents()).every((t) => t.includes("game2_")));

  await page.getByRole("button", { name: "Save search" }).click();
  const save = dialog("Save search");
  await save.getByPlaceholder("Name").fill("Second game");
  await save.getByRole("button", { name: "Save Search" }).click();
  await toast("Saved search “Second game”");
  assert.deepEqual(JSON.parse(await wire.cmd("settings_get", { key: "catalog_saved_searches" })), [{ name: "Second game", text: "game2" }]);
  const rail = page.getByTestId("saved-searches");
  await rail.getByRole("button", { name: "Second game 6" }).waitFor();
  await rail.getByRole("button", { name: "Second game 6" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Rename…" }).click();
  const rename = dialog("Rename saved search");
  await rename.getByText("Searches for “game2”").waitFor();
  await rename.getByPlaceholder("New name").fill("Game two");
  await page.keyboard.press("Enter");
  await rail.getByRole("button", { name: "Game two 6" }).waitFor();
  assert.deepEqual(JSON.parse(await wire.cmd("settings_get", { key: "catalog_saved_searches" })), [{ name: "Game two", text: "game2" }]);

  // The same text in another case finds the saved search; the filled star removes it.
  await search.fill("GAME2");
  const star = page.getByRole("button", { name: "Remove saved search “Game two”" });
  await screenshot(page, "catalog-browser-search");
  await star.click();
  await toast("Removed saved search “Game two”");
  assert.deepEqual(JSON.parse(await wire.cmd("settings_get", { key: "catalog_saved_searches" })), []);
  await rail.waitFor({ state: "detached" });

  // The card's menu acts on that card alone when it is not selected.
  await cards.filter({ hasText: "game2_001.jpg" }).click();
  await cards.filter({ hasText: "game2_003.jpg" }).click({ button: "right" });
  await page.getByRole("menu").getByText("Catalog item", { exact: true }).waitFor();
  await page.getByRole("menuitem", { name: "Remove from Catalog…" }).click();
  const removal = dialog("Remove 1 photo from the catalog?");
  await removal.getByRole("button", { name: "Cancel" }).click();
  await removal.waitFor({ state: "detached" });
  await cards.filter({ hasText: "game2_003.jpg" }).dblclick();
  const detail = page.getByTestId("catalog-detail");
  await detail.getByRole("heading", { name: "game2_003.jpg" }).waitFor();
  await detail.getByText("640 × 480").waitFor();
  const instance = detail.getByTestId("catalog-instance");
  await instance.getByText("connected", { exact: false }).first().waitFor();
  await instance.getByText(/Spring Finals › Game 2/).waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid="catalog-detail"] img');
    return img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0;
  });
  await screenshot(page, "catalog-detail");
  // The arrow keys step through the grid's order.
  const names = (await cards.allTextContents()).map((t) => t.match(/game2_\d+\.jpg/)[0]);
  const at = names.indexOf("game2_003.jpg");
  await page.keyboard.press(at + 1 < names.length ? "ArrowRight" : "ArrowLeft");
  await detail.getByRole("heading", { name: names[at + 1 < names.length ? at + 1 : at - 1] }).waitFor();
  await page.keyboard.press("Escape");
  await detail.waitFor({ state: "detached" });
});

test("Find missing files checks first, then forgets only the deleted files", async () => {
  rmSync(join(shoot, "Game 1", "game1_001.jpg"));
  rmSync(join(shoot, "Game 1", "game1_002.jpg"));
  await page.goto(`${app.origin}/catalog`);
  const [volume] = await wire.cmd("catalog_volumes");
  await page.getByRole("button", { name: "Find missing files" }).click();
  const confirm = dialog(`Forget 2 missing files on “${volume.label}”?`);
  await confirm.getByText(/^Checked 12 cataloged files; 2 are no longer on the drive/).waitFor();
  // The check alone changed nothing.
  assert.equal((await wire.cmd("catalog_stats")).asset_count, 12);
  await screenshot(page, "catalog-missing-files");
  await confirm.getByRole("button", { name: "Forget Them" }).click();
  await toast(`Forgot 2 missing files on “${volume.label}” — 2 photos left the catalog. Nothing on any drive was touched.`);
  await confirm.waitFor({ state: "detached" });
  assert.equal((await wire.cmd("catalog_stats")).asset_count, 10);
  await page.getByTestId("catalog-stats").getByText(/^10 photos · /).waitFor();

  await page.goto(`${app.origin}/catalog/browser`);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="catalog-card"]').length === 10);
  assert.equal(await page.getByTestId("catalog-card").filter({ hasText: "game1_001.jpg" }).count(), 0);
});

test("Preview Size & Quality keeps the automatic-sync setting and starts a metadata sync through the tray", async () => {
  await page.goto(`${app.origin}/catalog`);
  await page.getByRole("button", { name: "Preview Quality…" }).click();
  const d = dialog("Preview Size & Quality");
  // The chips show the settings stored by the catalog-a-folder dialog.
  await d.getByRole("button", { name: "1600px", pressed: true }).waitFor();
  await d.getByRole("button", { name: "q85", pressed: true }).waitFor();
  const auto = d.getByLabel("Sync automatically when a cataloged drive connects");
  assert.equal(await auto.isChecked(), true);
  await auto.uncheck();
  let stored = null;
  for (let i = 0; i < 100 && stored !== "0"; i++) {
    stored = await wire.cmd("settings_get", { key: "catalog_auto_sync" });
    if (stored !== "0") await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(stored, "0");
  await d.getByLabel("Re-read every photo, even ones unchanged since the last sync").check();
  await d.getByRole("button", { name: "Sync Search Metadata" }).click();
  await d.waitFor({ state: "detached" });
  await toast("Metadata sync — ");
  await page.getByTestId("task-tray").getByText("Catalog · syncing metadata").waitFor();
});

test("previews regenerate at new settings, an edit is written into its file, and a preview exports with it", async () => {
  await page.goto(`${app.origin}/catalog`);
  await page.getByRole("button", { name: "Preview Quality…" }).click();
  const d = dialog("Preview Size & Quality");
  const card = d.getByTestId("catalog-regenerate");
  await card.getByText("10 of 10 existing previews already match 1600px q85.").waitFor();
  await d.getByRole("button", { name: "2048px" }).click();
  await card.getByText("0 of 10 existing previews already match 2048px q85.").waitFor();
  await screenshot(page, "catalog-preview-quality");
  await card.getByRole("button", { name: "Regenerate Previews" }).click();
  await d.waitFor({ state: "detached" });
  await toast("Regenerated 10 previews at 2048px q85");
  assert.deepEqual(await wire.cmd("catalog_preview_stats"), { total: 10, matching: 10, preview_dim: 2048, preview_quality: 85 });

  // The store card tells where the previews are.
  await page.getByRole("button", { name: "Storage & Backup…" }).click();
  const storage = dialog("Storage & Backup").getByTestId("catalog-preview-store");
  const info = await wire.cmd("catalog_store_info");
  await storage.getByText(info.dir, { exact: true }).waitFor();
  await storage.getByText(/^20 files · .* · default location$/).waitFor();
  await page.keyboard.press("Escape");

  // An edit in the detail view lands in the catalog and, the drive being
  // connected, in the file a moment later.
  await page.goto(`${app.origin}/catalog/browser`);
  const cards = page.getByTestId("catalog-card");
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="catalog-card"]').length === 10);
  await cards.filter({ hasText: "game2_004.jpg" }).dblclick();
  const detail = page.getByTestId("catalog-detail");
  await detail.getByRole("heading", { name: "game2_004.jpg" }).waitFor();
  await detail.getByRole("button", { name: "Edit metadata" }).click();
  const editor = detail.getByTestId("catalog-editor");
  await editor.getByLabel("Description / Caption").fill("Winning goal in the last minute");
  await editor.getByLabel("Keywords").fill("Final, Gold");
  await screenshot(page, "catalog-metadata-editor");
  await editor.getByRole("button", { name: "Save" }).click();
  await toast("Saved 2 fields — queued for write-back");
  await toast("Wrote 2 edits to 1 photo");
  const file = join(shoot, "Game 2", "game2_004.jpg");
  assert.equal(exiftool(file, "XMP-dc:Description"), "Winning goal in the last minute");
  assert.equal(exiftool(file, "XMP-dc:Subject"), "Final, Gold");
  assert.deepEqual(await wire.cmd("catalog_pending_count"), { waiting: 0, conflicts: 0, failed: 0 });
  await page.keyboard.press("Escape");
  await detail.waitFor({ state: "detached" });

  // The selection exports as HD previews carrying the photo's metadata; a
  // second export into the same folder takes the next name.
  const out = join(app.home, "Deliveries");
  mkdirSync(out, { recursive: true });
  await cards.filter({ hasText: "game2_004.jpg" }).click();
  for (const name of ["game2_004_preview.jpg", "game2_004_preview 2.jpg"]) {
    if (name !== "game2_004_preview.jpg") await cards.filter({ hasText: "game2_004.jpg" }).click({ button: "right" });
    await (name === "game2_004_preview.jpg" ? page.getByRole("button", { name: "Export (1)…" }) : page.getByRole("menuitem", { name: "Export…" })).click();
    const exp = dialog("Export 1 photo");
    await exp.getByRole("button", { name: /Export HD Previews/ }).click();
    await page.getByLabel("File path").fill(out);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await toast("Exported 1 file");
    await exp.waitFor({ state: "detached" });
    assert.equal(exiftool(join(out, name), "XMP-dc:Description"), "Winning goal in the last minute");
  }
  await screenshot(page, "catalog-exported");
});

test("the Pending Edits panel holds an edit whose file changed, writes it once approved, and discards another", async () => {
  const file = join(shoot, "Game 2", "game2_005.jpg");
  const rows = await wire.cmd("catalog_list", { filter: { text: "game2_005", volume_id: null, folder_volume_id: null, folder: null, person: null, keyword: null, caption: null, place: null, filename: null, title: null, creator: null, event: null, date_from: null, date_to: null, limit: 10, offset: 0 } });
  const id = rows[0].asset_id;
  // Queued on the program's own command, so no automatic write-back starts.
  await wire.cmd("catalog_save_edits", {
    assetId: id,
    edits: [
      { field_id: "headline", label: "Headline", tag: "XMP-photoshop:Headline", value: "Cup final", is_list: false },
      { field_id: "city", label: "City", tag: "XMP-photoshop:City", value: "Oslo", is_list: false },
    ],
  });
  // Another program writes the file afterwards.
  execFileSync("/usr/bin/exiftool", ["-overwrite_original", "-q", "-XMP-photoshop:Credit=Someone else", file]);
  execFileSync("/usr/bin/touch", ["-d", "2030-01-01 00:00:00", file]);

  await page.goto(`${app.origin}/catalog`);
  await page.getByRole("button", { name: "Pending Edits (2)" }).click();
  let panel = page.getByTestId("pending-edits");
  await panel.getByRole("button", { name: "Apply Now" }).click();
  await toast("Edits on 1 photo need your review — Pending Edits on the Catalog page");
  await page.getByRole("button", { name: "Pending Edits (2)" }).click();
  panel = page.getByTestId("pending-edits");
  const conflict = panel.getByTestId("pending-conflict");
  await conflict.getByText("game2_005.jpg").waitFor();
  await conflict.getByText("Headline: Cup final").waitFor();
  await screenshot(page, "catalog-pending-edits");
  await conflict.getByRole("button", { name: "Apply My Edits" }).click();
  await toast("Approved — your edits write on the next flush.");
  // Approval starts the write-back by itself a moment later.
  await toast("Wrote 2 edits to 1 photo");
  assert.equal(exiftool(file, "XMP-photoshop:Headline"), "Cup final");
  assert.equal(exiftool(file, "XMP-photoshop:Credit"), "Someone else");
  await panel.getByText("Queue is empty — every edit has been written to its original.").waitFor();

  // A queued edit can be dropped without touching the file.
  await wire.cmd("catalog_save_edits", { assetId: id, edits: [{ field_id: "event", label: "Event", tag: "XMP-iptcExt:Event", value: "Spring Cup", is_list: false }] });
  await page.keyboard.press("Escape");
  await page.reload();
  await page.getByRole("button", { name: "Pending Edits (1)" }).click();
  const queue = page.getByTestId("pending-queue");
  await queue.getByText("Event: Spring Cup").waitFor();
  await queue.getByRole("button", { name: "Discard" }).click();
  await page.getByTestId("pending-edits").getByText("Queue is empty — every edit has been written to its original.").waitFor();
  assert.deepEqual(await wire.cmd("catalog_pending_count"), { waiting: 0, conflicts: 0, failed: 0 });
  assert.equal(exiftool(file, "XMP-iptcExt:Event"), "");
});

test("the preview store moves to an empty folder and the catalog follows it", async () => {
  const before = await wire.cmd("catalog_store_info");
  const dest = join(app.home, "Bigger Drive", "Previews");
  mkdirSync(dest, { recursive: true });
  await page.goto(`${app.origin}/catalog`);
  await page.getByRole("button", { name: "Storage & Backup…" }).click();
  const storage = dialog("Storage & Backup").getByTestId("catalog-preview-store");
  await storage.getByText(before.dir, { exact: true }).waitFor();
  await storage.getByRole("button", { name: "Move Store" }).click();
  await page.getByLabel("File path").fill(dest);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await toast(`Preview store moved — ${before.files} files (0.0 GB) now at ${dest}`);
  const after = await wire.cmd("catalog_store_info");
  assert.deepEqual({ ...after }, { dir: dest, is_default: false, exists: true, files: before.files, bytes: before.bytes });
  // The grid's thumbnails come from the new folder.
  await page.goto(`${app.origin}/catalog/browser`);
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('[data-testid="catalog-card"] img')];
    return imgs.length === 10 && imgs.every((i) => i instanceof HTMLImageElement && i.complete && i.naturalWidth > 0);
  });
});
