// The metadata screens in Chromium against the headless program: a template
// applied to three generated JPEGs and read back with ExifTool, a keystroke
// run undone as one step, and the camera-serial sets screen.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { go, openTagPeople } from "./support/pages.mjs";
import { bindRoster, rosterRow } from "./support/rosters.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let photos;

const toast = (text) => page.getByText(text, { exact: true }).first().waitFor();
const field = (id) => page.locator(`[data-field="${id}"]`);


function readBack(paths, tags) {
  const out = execFileSync("exiftool", ["-j", "-G1", "-struct", ...tags.map((t) => `-${t}`), ...paths], { encoding: "utf8" });
  return JSON.parse(out);
}

async function openEditor(selection) {
  // Browse stores its own selection while it is shown, so the test's one is
  // stored on a page without it.
  await page.goto(`${app.origin}/dashboard`);
  await page.evaluate((sel) => {
    for (const k of ["session", "apply", "mode", "brantleSetId"]) localStorage.removeItem(`tvl-local.metadata.${k}`);
    localStorage.setItem("tvl-local.browse.currentSelection", JSON.stringify(sel));
  }, selection);
  // In-page navigation, so that going back after a clean apply stays in the page.
  await go(page, "/metadata");
  await page.getByTestId("metadata-screen").waitFor();
}

before(async () => {
  app = await startApp();
  const shoot = join(app.home, "shoot", "game_101");
  mkdirSync(shoot, { recursive: true });
  photos = ["IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"].map((n, i) => join(shoot, n));
  photos.forEach((p, i) => makeJpeg(p, 60 + i * 40));
  execFileSync("exiftool", ["-q", "-overwrite_original", "-XMP-dc:Subject=Team", "-XMP-dc:Subject=soccer", ...photos]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("a template with tokens is applied to three photos and read back with ExifTool", async () => {
  // The folder names the photographer through a default camera-serial set.
  const setId = await wire.cmd("brantle_sets_create", {
    input: {
      name: "Folders",
      column_count: 2,
      column_labels_json: '{"col_b":"Photographer"}',
      match_keys_json: JSON.stringify([{ source: "folder", transform: "contains", fills: ["col_b"] }]),
      description: null,
      sort_index: 0,
    },
  });
  await wire.cmd("brantle_set_rows_replace", {
    setId,
    rows: [
      { key_index: 0, match_value: "game", col_b: "Short match", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 },
      { key_index: 0, match_value: "game_101", col_b: "Ann Shooter", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 1 },
    ],
  });
  await wire.cmd("settings_set", { key: "iptc_default_brantle", value: String(setId) });

  await openEditor(photos);
  await field("headline").fill("Cup final");
  await field("keywords").fill("Soccer, {person_name}");
  await field("description").fill("{iptc_description} - {filename}");
  await field("credit").fill("{brantle_b}");
  await screenshot(page, "metadata-screen");
  await page.getByRole("button", { name: "Apply (3)" }).click();
  await toast("Wrote 4 fields to 3 photos");
  await page.waitForURL(`${app.origin}/dashboard`);

  const read = readBack(photos, ["XMP-photoshop:Headline", "XMP-dc:Subject", "XMP-dc:Description", "XMP-photoshop:Credit"]);
  assert.deepEqual(
    read.map((r) => [r["XMP-photoshop:Headline"], r["XMP-dc:Subject"], r["XMP-dc:Description"], r["XMP-photoshop:Credit"]]),
    photos.map((p) => ["Cup final", ["Team", "soccer"], `- ${p.split("/").pop()}`, "Ann Shooter"]),
  );
  // The person token is kept as the folder's template for later tagging.
  const templates = JSON.parse(await wire.cmd("settings_get", { key: "iptc_folder_templates" }));
  assert.deepEqual(templates[join(app.home, "shoot", "game_101")], { keywords: "Soccer, {person_name}" });
});

test("undo takes back a run of keystrokes as one step and redo brings it back", async () => {
  await openEditor(photos);
  const headline = field("headline");
  await headline.click();
  await page.keyboard.type("abc", { delay: 120 });
  // A pause longer than the merge window starts the next step.
  await page.waitForTimeout(900);
  await page.keyboard.type("de", { delay: 120 });
  await field("city").click();
  await page.keyboard.type("X");
  await page.keyboard.press("Control+z");
  assert.equal(await field("city").inputValue(), "");
  await page.keyboard.press("Control+z");
  assert.equal(await headline.inputValue(), "abc");
  await page.keyboard.press("Control+z");
  assert.equal(await headline.inputValue(), "");
  await page.keyboard.press("Control+Shift+z");
  assert.equal(await headline.inputValue(), "abc");
});

test("the editor opens on the values the photos hold, mixed ones marked", async () => {
  const folder = join(app.home, "shoot", "regatta");
  mkdirSync(folder, { recursive: true });
  const [first, second] = ["IMG_0301.jpg", "IMG_0302.jpg"].map((n) => join(folder, n));
  makeJpeg(first, 70);
  makeJpeg(second, 130);
  // The city only in IPTC, the headline only in XMP, the keywords in both.
  execFileSync("exiftool", ["-q", "-overwrite_original", "-IPTC:City=Bergen", "-XMP-dc:Subject=Sailing", "-IPTC:Keywords=Sailing", first, second]);
  execFileSync("exiftool", ["-q", "-overwrite_original", "-XMP-photoshop:Headline=Harbour regatta", first]);
  execFileSync("exiftool", ["-q", "-overwrite_original", "-XMP-photoshop:Headline=Prize giving", second]);

  await openEditor([first]);
  await page.locator('[data-testid="metadata-screen"][data-photo-values="loaded"]').waitFor();
  assert.equal(await field("headline").inputValue(), "Harbour regatta");
  assert.equal(await field("city").inputValue(), "Bergen");
  assert.equal(await field("keywords").inputValue(), "Sailing");
  assert.equal(await field("credit").inputValue(), "");

  await openEditor([first, second]);
  await page.locator('[data-testid="metadata-screen"][data-photo-values="loaded"]').waitFor();
  assert.equal(await field("headline").inputValue(), "<multiple>");
  assert.equal(await field("city").inputValue(), "Bergen");
  await screenshot(page, "metadata-photo-values");

  // A field set to write keeps its text when the editor opens again.
  await field("city").fill("Oslo");
  await go(page, "/dashboard");
  await page.getByTestId("metadata-screen").waitFor({ state: "detached" });
  await go(page, "/metadata");
  await page.locator('[data-testid="metadata-screen"][data-photo-values="loaded"]').waitFor();
  assert.equal(await field("city").inputValue(), "Oslo");
  assert.equal(await field("headline").inputValue(), "<multiple>");
});

test("Share on a fresh install shares the Default template rather than not finding it", async () => {
  assert.equal(await wire.cmd("settings_get", { key: "metadata_templates" }), null);
  await openEditor(photos);
  await page.getByRole("button", { name: "Share", exact: true }).click();
  // No team key on this machine: the failure says so, and names no missing template.
  await toast("Share failed: No team sharing key is stored on this machine.");
  assert.equal(await page.getByText(/not found/).count(), 0);
  const stored = JSON.parse(await wire.cmd("settings_get", { key: "metadata_templates" }));
  assert.ok(stored.Default, JSON.stringify(stored));
});

test("the camera-serial sets screen lists a set with what uses it", async () => {
  await page.goto(`${app.origin}/brantle`);
  const line = page.getByRole("listitem").filter({ hasText: "Folders" });
  await line.getByText("2 columns · 2 rows · Folder name contains").waitFor();
  await line.getByText("Used by default template").waitFor();
  await screenshot(page, "brantle-screen");
  await line.getByRole("button", { name: "Edit" }).click();
  await page.getByRole("dialog").getByText("Edit Brantle Set · Folders").waitFor();
  await screenshot(page, "brantle-editor");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await toast("Updated Folders · 2 rows");
  const rows = await wire.cmd("brantle_set_rows_list", { setId: (await wire.cmd("brantle_sets_list"))[0].id });
  assert.deepEqual(
    rows.map((r) => [r.match_value, r.col_b]),
    [
      ["game", "Short match"],
      ["game_101", "Ann Shooter"],
    ],
  );
});

test("tag people on a photo writes the names into it", async () => {
  const folder = join(app.home, "shoot", "tagging");
  mkdirSync(folder, { recursive: true });
  const photo = join(folder, "IMG_0100.jpg");
  makeJpeg(photo, 90);
  await bindRoster(wire, folder, "Kestrels", [
    rosterRow({ shortcode: "k12", first_name: "Ana", last_name: "Alder", jersey: "12" }),
    rosterRow({ shortcode: "k7", first_name: "Bo", last_name: "Young", jersey: "7", sort_index: 1 }),
  ]);
  const templates = JSON.parse((await wire.cmd("settings_get", { key: "iptc_folder_templates" })) ?? "{}");
  templates[folder] = { persons: "{person_name}" };
  await wire.cmd("settings_set", { key: "iptc_folder_templates", value: JSON.stringify(templates) });

  await page.goto(`${app.origin}/browse`);
  const dialog = await openTagPeople(page, [photo]);
  await dialog.getByText("1 photo selected").waitFor();
  await dialog.getByLabel("Search people").fill("7");
  await dialog.getByRole("button", { name: "7 Bo Young" }).click();
  await dialog.getByLabel("Search people").fill("");
  await dialog.getByRole("button", { name: "12 Ana Alder" }).click();
  await screenshot(page, "tag-people");
  await dialog.getByRole("button", { name: "Apply to 1" }).click();
  await toast("Tagged 1 photo · 1 written");
  const [read] = readBack([photo], ["XMP-iptcExt:PersonInImage"]);
  assert.deepEqual(read["XMP-iptcExt:PersonInImage"], ["Bo Young", "Ana Alder"]);
  const tags = await wire.cmd("photo_iptc_tags_list", { filePath: photo });
  assert.deepEqual(
    tags.map((t) => t.roster_code),
    ["k7", "k12"],
  );
});

test("a caption template applied after tagging names the tagged people in the file, and keeps their tags", async () => {
  const folder = join(app.home, "shoot", "tagged-first");
  mkdirSync(folder, { recursive: true });
  const photo = join(folder, "IMG_0200.jpg");
  makeJpeg(photo, 110);
  await bindRoster(wire, folder, "Owls", [
    rosterRow({ shortcode: "o7", first_name: "Sofía", last_name: "Núñez", jersey: "7", team: "Owls" }),
    rosterRow({ shortcode: "o9", first_name: "Ann", last_name: "Lee", jersey: "9", team: "Owls", sort_index: 1 }),
  ]);
  await page.goto(`${app.origin}/browse`);
  const dialog = await openTagPeople(page, [photo]);
  await dialog.getByRole("button", { name: "7 Sofía Núñez" }).click();
  await dialog.getByRole("button", { name: "9 Ann Lee" }).click();
  await dialog.getByRole("button", { name: "Apply to 1" }).click();
  await toast("Tagged 1 photo · 1 written");

  await openEditor([photo]);
  await field("persons").fill("{person_name}");
  await field("description").fill("{person_name} during the U12 league match");
  await page.getByRole("button", { name: "Apply (1)" }).click();
  await page.waitForURL(`${app.origin}/dashboard`);
  const [read] = readBack([photo], ["XMP-dc:Description", "XMP-iptcExt:PersonInImage", "IPTC:Caption-Abstract"]);
  for (const name of ["Sofía Núñez", "Ann Lee"]) {
    assert.ok(read["XMP-dc:Description"].includes(name), read["XMP-dc:Description"]);
    assert.ok(read["IPTC:Caption-Abstract"].includes(name), read["IPTC:Caption-Abstract"]);
  }
  assert.match(read["XMP-dc:Description"], / during the U12 league match$/);
  assert.deepEqual(read["XMP-iptcExt:PersonInImage"], ["Sofía Núñez", "Ann Lee"]);
  // The tags the caption drew on are still the photo's.
  const tags = await wire.cmd("photo_iptc_tags_list", { filePath: photo });
  assert.deepEqual(tags.map((t) => t.roster_code).sort(), ["o7", "o9"]);
});

test("the organization's template editor refuses a blank enabled field, then saves an override", async () => {
  await wire.cmd("organizations_create", { payload: { name: "Northside" } });
  const orgId = (await wire.cmd("organizations_list")).find((o) => o.name === "Northside").id;
  await page.goto(`${app.origin}/organizations/${orgId}`);
  const editor = page.getByTestId("template-editor");
  await editor.getByText("Inheriting from app default").waitFor();
  await editor.getByRole("button", { name: "Customize for this org" }).click();
  // The app default writes no keywords at first: the org turns the field on.
  await editor.getByRole("checkbox", { name: "IPTC Keywords" }).check();
  await editor.getByLabel("IPTC Keywords template").fill("");
  await editor.getByRole("button", { name: "Save templates" }).click();
  await toast("1 validation issue(s)");
  assert.equal(await wire.cmd("templates_get_org", { organizationId: orgId }), null);
  await editor.getByLabel("IPTC Keywords template").fill("{person_name}, {team|nosuch}");
  await editor.getByText("unknown: {team|nosuch}").first().waitFor();
  await screenshot(page, "template-editor");
  await editor.getByRole("button", { name: "Save templates" }).click();
  await toast("Templates saved");
  const own = await wire.cmd("templates_get_org", { organizationId: orgId });
  assert.equal(own.fields.find((f) => f.target === "Keywords").template, "{person_name}, {team|nosuch}");
});

test("a folder template hand-off is edited and saved without touching the session", async () => {
  const folder = join(app.home, "shoot", "handoff");
  await openEditor(photos);
  await field("headline").fill("Session value");
  await page.evaluate((f) => {
    localStorage.setItem("tvl-local.metadata.folderEditRequest", JSON.stringify({ folder: f, template: { persons: "{person_name}" }, ts: Date.now() }));
    history.pushState({}, "", "/dashboard");
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, folder);
  await page.getByTestId("metadata-screen").waitFor({ state: "detached" });
  await go(page, "/metadata");
  await page.getByTestId("template-banner").getByText("Folder Template").waitFor();
  assert.equal(await field("persons").inputValue(), "{person_name}");
  assert.equal(await field("headline").inputValue(), "");
  await field("city").fill("Oslo");
  await page.getByRole("button", { name: "Save to Folder" }).click();
  await toast("Folder template saved");
  const templates = JSON.parse(await wire.cmd("settings_get", { key: "iptc_folder_templates" }));
  assert.deepEqual(templates[folder], { persons: "{person_name}", city: "Oslo" });
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("tvl-local.metadata.session")).headline), "Session value");
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.metadata.folderEditRequest")), null);
});
