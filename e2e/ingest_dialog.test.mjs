// The "Ingest from card" dialog in Chromium against the headless program: a
// fake card of 260 frames (one a RAW+JPEG pair) opened from the dashboard, a
// pattern saved as a profile, the disk check, the copy sent as chunks of 50
// and then 200 files, one stem for the pair, and a second run that finds
// nothing new to copy; then a card whose earlier run was cut short, taken
// up again.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { answerPath } from "./support/pages.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let card;
let dest;
// The commands the page sent, as the test saw them pass.
const sent = [];

before(async () => {
  app = await startApp();
  card = join(app.home, "card", "DCIM", "100CAM");
  dest = join(app.home, "Pictures", "Ingested");
  mkdirSync(card, { recursive: true });
  mkdirSync(dest, { recursive: true });
  const seed = join(app.home, "seed.jpg");
  makeJpeg(seed, 128, 64, 48);
  // One modification time for all, so the order is the natural name order.
  const when = new Date("2026-05-28T12:00:00Z");
  for (let i = 1; i <= 260; i++) {
    const p = join(card, `IMG_${String(i).padStart(4, "0")}.JPG`);
    copyFileSync(seed, p);
    utimesSync(p, when, when);
  }
  // A RAW stand-in of the first frame.
  copyFileSync(seed, join(card, "IMG_0001.CR2"));
  utimesSync(join(card, "IMG_0001.CR2"), when, when);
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

const calls = (name) => sent.filter((s) => s.cmd === name);

async function openFromDashboard() {
  await page.goto(`${app.origin}/dashboard`);
  await page.getByRole("button", { name: "Ingest from card" }).click();
  const dialog = page.getByRole("dialog", { name: "Ingest from card" });
  await dialog.waitFor();
  return dialog;
}

test("a card ingests in chunks of 50 and 200 under a saved profile, and a second run finds nothing new", async () => {
  let dialog = await openFromDashboard();
  await dialog.getByRole("button", { name: "Add folder…" }).click();
  await answerPath(page, card);
  await dialog.getByTestId("ingest-count").getByText("260 photos · 261 files (1 RAW + 260 JPEG)").waitFor();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, dest);
  await dialog.getByTestId("ingest-dest").getByText(dest).waitFor();

  // A pattern of its own, kept as the profile "Games".
  await dialog.getByLabel("Ingest pattern").fill("{name}_{seq:3}");
  await dialog.getByText("Unsaved changes").waitFor();
  await dialog.getByTestId("ingest-preview").getByText("IMG_0001.CR2 → IMG_0001_001.CR2").waitFor();
  await dialog.getByTestId("ingest-preview").getByText("IMG_0001.JPG → IMG_0001_001.JPG").waitFor();
  await dialog.getByTestId("ingest-preview").getByText("IMG_0002.JPG → IMG_0002_002.JPG").waitFor();
  await dialog.getByRole("button", { name: "Save As…" }).click();
  const saveAs = page.getByRole("dialog", { name: "Save profile as" });
  await saveAs.getByRole("button", { name: "Save" }).click();
  await saveAs.getByText("Name is required").waitFor();
  await saveAs.getByLabel("Profile name").fill("Games");
  await saveAs.getByRole("button", { name: "Save" }).click();
  await page.getByText("Saved profile “Games”").first().waitFor();
  const stored = JSON.parse(await wire.cmd("settings_get", { key: "ingest_profiles" }));
  assert.equal(stored.Games.pattern, "{name}_{seq:3}");
  assert.equal(stored.Games.dest, dest);
  assert.equal(await wire.cmd("settings_get", { key: "ingest_active_profile" }), "Games");

  await dialog.getByLabel("Focus check after ingest").uncheck();
  await screenshot(page, "ingest-dialog");
  await dialog.getByRole("button", { name: "Ingest 260 photos" }).click();
  await page.getByText("Copied 260 photos, 261 files", { exact: true }).first().waitFor({ timeout: 120000 });
  await dialog.waitFor({ state: "detached" });

  assert.deepEqual(
    calls("files_ingest").map((c) => c.args.paths.length),
    [50, 200, 11],
  );
  const first = calls("files_ingest")[0].args;
  assert.equal(first.dest, dest);
  assert.deepEqual(first.targetNames.slice(0, 3), ["IMG_0001_001.CR2", "IMG_0001_001.JPG", "IMG_0002_002.JPG"]);
  assert.equal(new Set(calls("files_ingest").map((c) => c.args.runId)).size, 1);
  const disk = calls("ingest_disk_free");
  assert.equal(disk.length, 1);
  assert.equal(disk[0].args.dest, dest);
  assert.ok(disk[0].args.source.startsWith(card));
  // The RAW's card name went into an XMP sidecar beside it.
  const landed = readdirSync(dest).filter((n) => !n.endsWith(".xmp"));
  assert.equal(landed.length, 261, readdirSync(dest).filter((n) => !landed.includes(n)).join(", "));
  assert.ok(existsSync(join(dest, "IMG_0001_001.xmp")), readdirSync(dest).filter((n) => !landed.includes(n)).join(", "));
  for (const name of ["IMG_0001_001.CR2", "IMG_0001_001.JPG", "IMG_0260_260.JPG"]) assert.ok(existsSync(join(dest, name)), name);
  // The program put every copy into the search index as part of the run (the
  // page asked for no indexing), the RAW's row with the card name that went
  // into its sidecar behind the copy.
  assert.equal(calls("ingest_index_paths").length, 0);
  // The copies were indexed behind the chunks' answers: the metadata written
  // behind a chunk waited for that chunk's rows, and the run's end for all.
  const runId = first.runId;
  const waits = calls("ingest_index_wait").map((c) => c.args);
  assert.ok(waits.every((w) => w.runId === runId), JSON.stringify(waits));
  assert.deepEqual(waits.filter((w) => w.through === undefined).length, 1, JSON.stringify(waits));
  assert.ok(waits.some((w) => w.through !== undefined), JSON.stringify(waits));
  const rows = await wire.cmd("index_preserved_names", { folder: dest, recursive: true });
  const indexed = new Map(rows.map((r) => [basename(r.file_path), r.preserved_name_lc]));
  assert.equal(indexed.size, 261);
  assert.equal(indexed.get("IMG_0001_001.CR2"), "img_0001.cr2");
  assert.equal(indexed.get("IMG_0001_001.JPG"), "img_0001.jpg");
  assert.equal(indexed.get("IMG_0260_260.JPG"), "img_0260.jpg");

  // Again: every frame is in the ledger, nothing is copied.
  dialog = await openFromDashboard();
  await dialog.getByTestId("ingest-count").getByText("260 photos · 261 files (1 RAW + 260 JPEG)").waitFor();
  await dialog.getByTestId("ingest-ledger-note").getByText(/^261 already ingested/).waitFor();
  await screenshot(page, "ingest-dialog-again");
  // The button counts what a run would copy.
  const none = dialog.getByRole("button", { name: "Nothing new to copy" });
  await none.waitFor();
  assert.equal(await none.isDisabled(), true);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(calls("files_ingest").length, 3);
  assert.equal(readdirSync(dest).filter((n) => !n.endsWith(".xmp")).length, 261);
});

test("a photo whose memo did not land is taken up again, and the memo lands without a second photo", async () => {
  const cut = join(app.home, "cut-card", "DCIM", "100CAM");
  const into = join(app.home, "Pictures", "Cut short");
  mkdirSync(cut, { recursive: true });
  mkdirSync(into, { recursive: true });
  makeJpeg(join(cut, "IMG_0001.JPG"), 40);
  writeFileSync(join(cut, "IMG_0001.WAV"), "memo one");
  makeJpeg(join(cut, "IMG_0002.JPG"), 60);
  // What the cut run left: the first photo's copy, without its memo.
  copyFileSync(join(cut, "IMG_0001.JPG"), join(into, "IMG_0001.JPG"));

  const dialog = await openFromDashboard();
  await dialog.getByRole("button", { name: "Add folder…" }).click();
  await answerPath(page, cut);
  // The first card is still picked from the run before: only this one goes.
  const first = dialog.getByLabel(card, { exact: true });
  if (await first.isChecked()) await first.uncheck();
  await dialog.getByTestId("ingest-count").getByText("2 photos", { exact: true }).waitFor();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, into);
  await dialog.getByTestId("ingest-dest").getByText(into).waitFor();
  await dialog.getByLabel("Rename files").uncheck();
  const focus = dialog.getByLabel("Focus check after ingest");
  if (await focus.isChecked()) await focus.uncheck();

  await dialog.getByTestId("ingest-check-note").getByText("1 companion still to copy").waitFor();
  await dialog.getByRole("button", { name: "Ingest 2 photos" }).click();
  await page.getByText("Copied 2 photos — 1 companion copied", { exact: true }).first().waitFor({ timeout: 60000 });

  const names = readdirSync(into).filter((n) => !n.startsWith(".")).sort();
  assert.deepEqual(names, ["IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG"]);
  assert.equal(readFileSync(join(into, "IMG_0001.WAV"), "utf8"), "memo one");
});
