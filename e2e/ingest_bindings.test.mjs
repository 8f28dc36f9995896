// The ingest dialog's bindings in Chromium against the headless program: a
// metadata template stamped while copying over the default fields and the
// destination's own entry, with the person field kept as the folder's
// template, a Vorlink scope, a roster and a camera-serial set bound to the
// folder the photos land in; then a template that needs each photo's own
// name, written after the copy.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { answerPath } from "./support/pages.mjs";
import { rosterRow } from "./support/rosters.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let card;
const sent = [];
const calls = (name) => sent.filter((s) => s.cmd === name);

before(async () => {
  app = await startApp();
  card = join(app.home, "card", "DCIM", "100CAM");
  mkdirSync(card, { recursive: true });
  for (const d of ["Club", "Frames"]) mkdirSync(join(app.home, "Pictures", d), { recursive: true });
  makeJpeg(join(card, "IMG_0001.JPG"), 90);
  makeJpeg(join(card, "IMG_0002.JPG"), 150);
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

async function openDialog() {
  await page.goto(`${app.origin}/dashboard`);
  await page.getByRole("button", { name: "Ingest from card" }).click();
  const dialog = page.getByRole("dialog", { name: "Ingest from card" });
  await dialog.waitFor();
  return dialog;
}

const pick = (s) => ({ orgId: s.orgId, categoryId: s.categoryId, subcategoryIds: s.subcategoryIds, cascade: s.cascade });

const readTags = async (folder, tags) => {
  const listed = await wire.cmd("browse_list_photos", { folder, recursive: false });
  return wire.cmd("metadata_read_for_photos", { filePaths: listed.map((f) => f.file_path), tags });
};

test("a template, a Vorlink scope, a roster and a camera set chosen in the dialog reach the folder the photos land in", async () => {
  const rosterId = await wire.cmd("rosters_create", { input: { name: "Kestrels", teams_json: "[]", source_kind: "blank", auto_update: false } });
  await wire.cmd("roster_rows_replace", { rosterId, rows: [rosterRow({ shortcode: "k7", first_name: "Ada", last_name: "Lind", jersey: "7" })] });
  const setId = await wire.cmd("brantle_sets_create", {
    input: { name: "Bodies", column_count: 2, column_labels_json: "[]", match_keys_json: "[]", description: null, sort_index: 0 },
  });
  await wire.cmd("settings_set", {
    key: "metadata_templates",
    value: JSON.stringify({
      Default: { values: {}, apply: {}, mode: {} },
      Club: { values: { credit: "Tarn Photo", persons: "{person_name}" }, apply: { credit: true, persons: true }, mode: {} },
      Frames: { values: { headline: "Frame {filename_no_ext}" }, apply: { headline: true }, mode: {} },
    }),
  });

  const org = await wire.cmd("organizations_create", { payload: { name: "Tarn FC", org_type: null, notes: null } });
  const category = await wire.cmd("categories_create", { payload: { organization_id: org.id, name: "U12", description: null } });
  const team = await wire.cmd("subcategories_create", { payload: { category_id: category.id, name: "Kestrels", display_name: null, description: null, team_name: null, reference_base: null } });

  const club = join(app.home, "Pictures", "Club");
  // The default fields and the folder's own entry lie under the chosen template.
  await wire.cmd("settings_set", { key: "iptc_default_template", value: JSON.stringify({ persons: "{person_name}", source: "Tarn Agency", credit: "House" }) });
  await wire.cmd("settings_set", { key: "iptc_folder_templates", value: JSON.stringify({ [club]: { city: "Vale" } }) });
  let dialog = await openDialog();
  await dialog.getByRole("button", { name: "Add folder…" }).click();
  await answerPath(page, card);
  await dialog.getByTestId("ingest-count").getByText("2 photos").waitFor();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, club);
  await dialog.getByLabel("Metadata template").selectOption("Club");
  await dialog.getByLabel("Roster").selectOption({ label: "Kestrels" });
  await dialog.getByLabel("Camera set").selectOption({ label: "Bodies" });
  await dialog.getByLabel("Vorlink scope").selectOption({ label: "Tarn FC › U12 › Kestrels" });
  await dialog.getByLabel("Focus check after ingest").uncheck();
  await screenshot(page, "ingest-bindings");
  await dialog.getByRole("button", { name: "Ingest 2 photos" }).click();
  await page.getByText("Copied 2 photos", { exact: true }).first().waitFor({ timeout: 60000 });
  await page.getByText("Kestrels set for this folder", { exact: true }).first().waitFor();

  // The fixed field went in with the copy; the person field waits for tagging.
  const first = calls("files_ingest")[0].args;
  const byTag = (a, b) => a.tag.localeCompare(b.tag);
  assert.deepEqual(
    [...first.stampFields].sort(byTag),
    [
      { tag: "XMP-photoshop:City", value: "Vale", list: false },
      { tag: "XMP-photoshop:Credit", value: "Tarn Photo", list: false },
      { tag: "XMP-photoshop:Source", value: "Tarn Agency", list: false },
    ],
  );
  for (const r of await readTags(club, ["XMP-photoshop:Credit", "XMP-photoshop:City", "XMP-photoshop:Source"])) {
    assert.deepEqual([r.tags["XMP-photoshop:Credit"], r.tags["XMP-photoshop:City"], r.tags["XMP-photoshop:Source"]], ["Tarn Photo", "Vale", "Tarn Agency"], r.file_path);
  }
  const folderTemplates = JSON.parse(await wire.cmd("settings_get", { key: "iptc_folder_templates" }));
  assert.deepEqual(folderTemplates[club], { city: "Vale", persons: "{person_name}" });
  // The scope is the folder's matching selection, in the page and in the setting.
  const selection = { orgId: org.id, categoryId: "", subcategoryIds: [team.id], cascade: false };
  const local = await page.evaluate((key) => localStorage.getItem(key), `tvl-local.browse.process.folder.${club}`);
  assert.deepEqual(pick(JSON.parse(local)), selection);
  const stored = JSON.parse(await wire.cmd("settings_get", { key: "vorlink_folder_selections" }));
  assert.deepEqual(pick(stored[club]), selection);
  assert.equal((await wire.cmd("roster_binding_get", { folderPath: club }))?.roster_id, rosterId);
  assert.equal(JSON.parse(await wire.cmd("settings_get", { key: "iptc_folder_brantle" }))[club], setId);

  // A field that needs each photo's own name turns stamping while copying off
  // and is written after the copy.
  const frames = join(app.home, "Pictures", "Frames");
  dialog = await openDialog();
  await dialog.getByTestId("ingest-count").getByText("2 photos").waitFor();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, frames);
  await dialog.getByLabel("Metadata template").selectOption("Frames");
  await dialog.getByLabel("Roster").selectOption("");
  await dialog.getByLabel("Camera set").selectOption("");
  await dialog.getByLabel("Ingest them again").check();
  await dialog.getByRole("button", { name: "Ingest 2 photos" }).click();
  await page.getByText("Copied 2 photos", { exact: true }).first().waitFor({ timeout: 60000 });
  await dialog.waitFor({ state: "detached" });
  assert.equal(calls("files_ingest").at(-1).args.stampFields, undefined);
  const rows = await readTags(frames, ["XMP-photoshop:Headline", "XMP-xmpMM:PreservedFileName"]);
  assert.equal(rows.length, 2);
  for (const r of rows) {
    const stem = r.file_path.split("/").pop().replace(/\.[^.]+$/, "");
    assert.equal(r.tags["XMP-photoshop:Headline"], `Frame ${stem}`);
    assert.match(r.tags["XMP-xmpMM:PreservedFileName"], /^IMG_000[12]\.JPG$/);
  }
  assert.equal(await wire.cmd("roster_binding_get", { folderPath: frames }), null);
});
