// The caption panel of the photo window in Chromium against the headless
// program: a roster card and a new common code tag a generated JPEG, the
// folder template's fields compose from the tags and Save writes them (read
// back with ExifTool), and Clear Fields purges the ledger.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { openTagPeople, showFolder } from "./support/pages.mjs";
import { bindRoster, rosterRow } from "./support/rosters.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let folder;
let photo;

const toast = (text) => page.getByText(text, { exact: true }).first().waitFor();

before(async () => {
  app = await startApp();
  folder = join(app.home, "shoot", "match_7");
  mkdirSync(folder, { recursive: true });
  photo = join(folder, "IMG_0101.jpg");
  makeJpeg(photo, 120, 320, 240);
  makeJpeg(join(folder, "IMG_0102.jpg"), 160, 320, 240);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await bindRoster(wire, folder, "Kestrels", [
    rosterRow({ shortcode: "k12", full_name: "Ana Alder", jersey: "12", position: "Midfield" }),
    rosterRow({ shortcode: "k7", full_name: "Bo Young", jersey: "7", position: "Midfield", sort_index: 1 }),
  ]);
  await wire.cmd("settings_set", { key: "iptc_folder_templates", value: JSON.stringify({ [folder]: { persons: "{person_name}", headline: "{person_name} {common_code}" } }) });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("a roster card and a new common code tag the photo, Save writes the composed fields, Clear Fields purges the tags", async () => {
  await showFolder(page, app.origin, folder);
  await page.getByTestId("tile").first().dblclick();
  const panel = page.getByTestId("caption-panel");
  await panel.waitFor();

  await panel.getByTitle(/^Tag Ana Alder/).click();
  await panel.getByTestId("tag-badge").filter({ hasText: "Ana Alder" }).waitFor();
  await page.waitForFunction(() => document.querySelector('textarea[aria-label="Persons"]')?.value === "Ana Alder");
  await screenshot(page, "caption-panel-roster");

  await panel.getByRole("tab", { name: /^Common/ }).click();
  await panel.getByRole("button", { name: "New code…" }).click();
  const dialog = page.getByRole("dialog", { name: "New common code" });
  await dialog.getByPlaceholder("hnd").fill("fk");
  await dialog.getByPlaceholder("hands off the ball").fill("free kick");
  await dialog.getByRole("button", { name: "Add and tag" }).click();
  await toast('Added "fk" to Quick codes · Kestrels');
  await panel.getByTestId("tag-badge").filter({ hasText: "fk" }).waitFor();
  await page.waitForFunction(() => document.querySelector('textarea[aria-label="Headline"]')?.value === "Ana Alder free kick");
  await screenshot(page, "caption-panel");

  // A hand edit of the composed headline survives the next tag.
  await panel.getByRole("textbox", { name: "Headline" }).fill("Ana Alder free kick at the far post");
  await panel.getByRole("tab", { name: /^People/ }).click();
  await panel.getByTitle(/^Tag Bo Young/).click();
  await page.waitForFunction(() => document.querySelector('textarea[aria-label="Headline"]')?.value === "Ana Alder and Bo Young free kick at the far post");

  await panel.getByRole("button", { name: "Save" }).click();
  await toast("Saved");
  const [read] = JSON.parse(execFileSync("exiftool", ["-j", "-G1", "-XMP-iptcExt:PersonInImage", "-XMP-photoshop:Headline", "-IPTC:Headline", photo], { encoding: "utf8" }));
  assert.deepEqual([read["XMP-iptcExt:PersonInImage"]].flat(), ["Ana Alder", "Bo Young"]);
  assert.equal(read["XMP-photoshop:Headline"] ?? read["IPTC:Headline"], "Ana Alder and Bo Young free kick at the far post");
  const tags = await wire.cmd("photo_iptc_tags_list", { filePath: photo });
  assert.deepEqual(
    tags.map((t) => [t.tag_kind, t.roster_code]),
    [
      ["csv_roster", "k12"],
      ["common_code", "fk"],
      ["csv_roster", "k7"],
    ],
  );
  const set = (await wire.cmd("code_sets_list")).find((s) => s.name === "Quick codes · Kestrels");
  assert.deepEqual(
    (await wire.cmd("code_set_rows_list", { setId: set.id })).map((r) => [r.code, r.col_b]),
    [["fk", "free kick"]],
  );

  await panel.getByRole("button", { name: "Clear Fields" }).click();
  await page.getByRole("dialog", { name: "Clear this photo's fields?" }).getByRole("button", { name: "Clear Fields" }).click();
  await toast("Tags cleared (v3): 3 removed · Fields cleared — Save to write");
  assert.equal(await panel.getByRole("textbox", { name: "Persons" }).inputValue(), "");
  assert.deepEqual(await wire.cmd("photo_iptc_tags_list", { filePath: photo }), []);
});

test("Tag people lists the folder's Vorlink scope, shows thumbnails, and writes a subject's name into the photo, the ledger and its job photo", async () => {
  const scoped = join(app.home, "shoot", "scoped");
  mkdirSync(scoped, { recursive: true });
  const shot = join(scoped, "IMG_0201.jpg");
  makeJpeg(shot, 90, 320, 240);
  const org = await wire.cmd("organizations_create", { payload: { name: "Lakeside", org_type: null, notes: null } });
  const cat = await wire.cmd("categories_create", { payload: { organization_id: org.id, name: "Varsity", description: null } });
  const team = await wire.cmd("subcategories_create", { payload: { category_id: cat.id, name: "Herons", display_name: null, description: null, team_name: null, reference_base: null } });
  const subject = (external_id, display_name, jersey_number) => ({
    organization_id: org.id,
    external_id,
    display_name,
    grade_or_year: null,
    team_or_group: "Herons",
    jersey_number,
    position: null,
    reference: null,
    is_staff: false,
    notes: null,
    category_id: cat.id,
    subcategory_id: team.id,
  });
  const cy = await wire.cmd("subjects_create", { payload: subject("H5", "Cy Dunn", "5") });
  await wire.cmd("subjects_create", { payload: subject("H7", "Dee Ek", "07") });
  // The folder is a job's source folder: its photo records the subject too.
  const job = await wire.cmd("jobs_create", { payload: { external_id: "J1", name: "Herons at home", organization_id: org.id, shoot_date: null, source_folder: scoped, notes: null } });
  await wire.cmd("processing_scan_paths", { jobId: job.id, paths: [shot] });
  const [jobPhoto] = await wire.cmd("processing_list_photos", { jobId: job.id });
  await page.evaluate(
    ([f, sub]) => localStorage.setItem(`tvl-local.browse.process.folder.${f}`, JSON.stringify({ orgId: 1, categoryId: "", subcategoryIds: [sub], cascade: false, teamSlots: {}, codeSetIds: [], confidence: null })),
    [scoped, team.id],
  );
  await page.goto(`${app.origin}/browse`);
  const dialog = await openTagPeople(page, [shot]);
  // No roster is bound, so the Vorlink list is the list.
  await dialog.getByText("Vorlink · 2").waitFor();
  await dialog.getByPlaceholder("Name, number or ID — ↑↓ and Enter").fill("7");
  await dialog.getByRole("option", { name: /Dee Ek/ }).waitFor();
  await dialog.getByPlaceholder("Name, number or ID — ↑↓ and Enter").fill("");
  await dialog.getByRole("button", { name: "5 Cy Dunn" }).click();
  const thumb = dialog.getByTitle("Hover to enlarge · click to include or leave out");
  await page.waitForFunction(() => [...document.querySelectorAll('[role=dialog] button[title^="Hover"] img')].some((i) => i.complete && i.naturalWidth > 0));
  await thumb.hover();
  await page.getByTestId("thumb-preview").waitFor();
  await screenshot(page, "tag-people-vorlink");
  await page.mouse.move(0, 0);
  await dialog.getByRole("button", { name: "Apply to 1" }).click();
  await toast("Tagged 1 photo · 1 written");
  const [read] = JSON.parse(execFileSync("exiftool", ["-j", "-G1", "-XMP-iptcExt:PersonInImage", shot], { encoding: "utf8" }));
  assert.deepEqual([read["XMP-iptcExt:PersonInImage"]].flat(), ["Cy Dunn"]);
  const tags = await wire.cmd("photo_iptc_tags_list", { filePath: shot });
  assert.deepEqual(
    tags.map((t) => [t.tag_kind, t.subject_id, t.source]),
    [["vorlink_subject", cy.id, "vorlink_confirm"]],
  );
  assert.deepEqual(
    (await wire.cmd("processing_list_photo_subjects", { photoId: jobPhoto.id })).map((l) => l.subject_id),
    [cy.id],
  );
});

test("on a job photo the Vorlink roster's card tags a subject on the job photo and the ledger, and a second click takes it off", async () => {
  const jobFolder = join(app.home, "shoot", "job_9");
  mkdirSync(jobFolder, { recursive: true });
  const shot = join(jobFolder, "IMG_0301.jpg");
  makeJpeg(shot, 70, 320, 240);
  const org = await wire.cmd("organizations_create", { payload: { name: "Hillcrest", org_type: null, notes: null } });
  const subject = await wire.cmd("subjects_create", {
    payload: { organization_id: org.id, external_id: "E3", display_name: "Eli Fox", grade_or_year: null, team_or_group: null, jersey_number: "3", position: null, reference: null, is_staff: false, notes: null, category_id: null, subcategory_id: null },
  });
  const job = await wire.cmd("jobs_create", { payload: { external_id: "J9", name: "Game 9", organization_id: org.id, shoot_date: null, source_folder: jobFolder, notes: null } });
  await wire.cmd("processing_scan_paths", { jobId: job.id, paths: [shot] });
  await wire.cmd("assignments_create", { payload: { job_id: job.id, subject_id: subject.id, stamp_value: "", secondary_code: null } });
  const [jobPhoto] = await wire.cmd("processing_list_photos", { jobId: job.id });
  const templates = JSON.parse(await wire.cmd("settings_get", { key: "iptc_folder_templates" }));
  templates[jobFolder] = { persons: "{person_name}" };
  await wire.cmd("settings_set", { key: "iptc_folder_templates", value: JSON.stringify(templates) });

  await showFolder(page, app.origin, jobFolder);
  await page.getByTestId("tile").first().dblclick();
  const panel = page.getByTestId("caption-panel");
  await panel.getByRole("radio", { name: "Vorlink roster" }).click();
  await panel.getByTitle("Tag Eli Fox").click();
  await panel.getByTestId("tag-badge").filter({ hasText: "Eli Fox" }).waitFor();
  await page.waitForFunction(() => document.querySelector('textarea[aria-label="Persons"]')?.value === "Eli Fox");
  await screenshot(page, "caption-panel-vorlink");
  const links = await wire.cmd("processing_list_photo_subjects", { photoId: jobPhoto.id });
  assert.deepEqual(
    links.map((l) => l.subject_id),
    [subject.id],
  );
  assert.deepEqual(
    (await wire.cmd("photo_iptc_tags_list", { filePath: shot })).map((t) => [t.tag_kind, t.subject_id, t.source]),
    [["vorlink_subject", subject.id, "vorlink_confirm"]],
  );

  await panel.getByTitle("Tagged — click to remove from this photo").click();
  await panel.getByText("Nothing tagged yet — people and codes appear here in caption order.").waitFor();
  assert.deepEqual(await wire.cmd("processing_list_photo_subjects", { photoId: jobPhoto.id }), []);
  assert.deepEqual(
    (await wire.cmd("photo_iptc_tags_list", { filePath: shot })).map((t) => t.tag_kind),
    ["rejected_subject"],
  );
});

test("a title longer than IPTC's 64 bytes: IPTC ObjectName ends at a whole name and is valid UTF-8, XMP Title is whole, and the panel says so", async () => {
  const long = join(app.home, "shoot", "long_title");
  mkdirSync(long, { recursive: true });
  const shot = join(long, "IMG_0301.jpg");
  makeJpeg(shot, 140, 320, 240);
  await wire.cmd("settings_set", { key: "iptc_folder_templates", value: JSON.stringify({ [long]: { title_object_name: "{person_name}" } }) });
  // 81 bytes: byte 64 falls inside "Hofstadter".
  const title = "Zoë Ørsted, Sheldon Cooper, Raj Koothrappali, Leonard Hofstadter, Åse Åström";
  await showFolder(page, app.origin, long);
  await page.getByTestId("tile").first().dblclick();
  const panel = page.getByTestId("caption-panel");
  await panel.getByRole("textbox", { name: "Title object name" }).fill(title);
  // Said under the field while the title is longer than IPTC holds, before Save and after.
  const note = panel.getByRole("note").filter({ hasText: "IPTC ObjectName is shortened to fit IPTC's limit; XMP Title holds it whole" });
  await note.waitFor();
  await panel.getByRole("button", { name: "Save" }).click();
  await toast("Saved. IPTC ObjectName is shortened to fit IPTC's limit; XMP Title holds it whole");
  assert.ok(await note.isVisible());
  const bytes = execFileSync("exiftool", ["-b", "-IPTC:ObjectName", shot]);
  // A cut inside a character would not decode.
  const iptc = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  assert.equal(iptc, "Zoë Ørsted, Sheldon Cooper, Raj Koothrappali");
  assert.ok(bytes.length <= 64, String(bytes.length));
  assert.equal(execFileSync("exiftool", ["-b", "-XMP-dc:Title", shot], { encoding: "utf8" }), title);
});
