// Photos against files on every screen that counts them: a folder of six
// photos in eight files (two RAW+JPEG pairs, a RAW with a preview and one
// without, two JPEGs) is run through Processing, the workspace, Face review,
// Embed, Browse with its focus chips, the ZIP dialog and the search sidebar.
// Every number that says photos is six (or the photos it names), the job's
// counts of files say files, and the focus chips add up to the photos.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { answerPath, go, showFolder } from "./support/pages.mjs";
import { openWiredPage } from "./support/wire.mjs";

const raw = (name) => new URL(`../tests/fixtures/raw/${name}`, import.meta.url);
const PHOTOS = 6;
const FILES = 8;

let app;
let browser;
let page;
let wire;
let parent;
let folder;
let jobId;
let subjectId;

// 68 bytes; IPTC keeps the words that fit in 64.
const LONG_KEYWORD = "Ålesund Håndballklubb på sesongåpningen ved Sjøfronten i Ørsta";
const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor({ timeout: 30000 });
const tile = (name) => page.locator(`[data-testid=tile][data-path="${join(folder, name)}"]`);

before(async () => {
  app = await startApp();
  parent = join(app.home, "Pictures", "club");
  folder = join(parent, "harbourside");
  mkdirSync(folder, { recursive: true });
  const jpeg = (name, pattern) => execFileSync("convert", ["-size", "900x600", pattern, "-quality", "90", join(folder, name)]);
  jpeg("p1.jpg", "pattern:checkerboard");
  copyFileSync(raw("exiftool_Nikon.nef"), join(folder, "p1.nef")); // no readable preview
  jpeg("p2.jpg", "pattern:checkerboard");
  copyFileSync(raw("Exiv2_Canon-R6-pruned.CR3"), join(folder, "p2.cr3"));
  copyFileSync(raw("exiftool_Nikon.nef"), join(folder, "r3.nef")); // a RAW alone, no preview
  copyFileSync(raw("Exiv2_Canon-R6-pruned.CR3"), join(folder, "r4.cr3")); // a RAW alone with its preview
  jpeg("j5.jpg", "pattern:checkerboard");
  jpeg("j6.jpg", "gradient:red-blue");

  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(20000);
  await page.waitForFunction(() => document.querySelector("main") !== null);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  // The caption template Embed writes: three fields of it, a blank one it
  // skips, and two it leaves to the photo window's Save. One keyword is longer
  // than IPTC's 64 bytes.
  await wire.cmd("settings_set", {
    key: "iptc_default_template",
    value: JSON.stringify({ persons: "{person_name}", keywords: `{person_name}, Harbour, ${LONG_KEYWORD}`, description: "{person_name} at the quay", user_comment: "  ", title_object_name: "{person_name}", personality: "{person_name}" }),
  });
  const orgId = (await wire.cmd("organizations_create", { payload: { name: "Harbour RFC", org_type: null, notes: null } })).id;
  subjectId = (
    await wire.cmd("subjects_create", {
      payload: { external_id: "H1", display_name: "Ada Brook", organization_id: orgId, grade_or_year: null, team_or_group: null, is_staff: false, notes: null, category_id: null, subcategory_id: null, jersey_number: "4", position: null, reference: null },
    })
  ).id;
  jobId = (await wire.cmd("jobs_create", { payload: { external_id: "HR-1", name: "Harbourside", organization_id: orgId, shoot_date: null, source_folder: folder, notes: null } })).id;
  await page.reload();
  await page.getByRole("menubar").waitFor();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("the job's screens count photos, say files where they count files, and Embed writes the fields it names", async () => {
  await go(page, "/process");
  await page.getByLabel("Job").selectOption({ label: "Harbourside" });
  await page.getByRole("button", { name: "Pick folder…" }).click();
  await answerPath(page, folder);
  await toast(`Scanned ${FILES} files: ${FILES} new, 0 already known, 0 unsupported.`);
  await page.getByRole("button", { name: `Find faces (${PHOTOS} photos, ${FILES} files)` }).waitFor();

  // Ada is on both files of the first pair and on one JPEG: two photos, three files.
  const rows = await wire.cmd("processing_list_photos", { jobId });
  const id = (name) => rows.find((r) => r.file_path === join(folder, name)).id;
  await wire.cmd("processing_set_photo_subjects_bulk", { photoIds: [id("p1.jpg"), id("p1.nef"), id("j5.jpg")], subjectIds: [subjectId] });
  await page.reload();
  await page.getByRole("menubar").waitFor();
  await page.getByLabel("Job").selectOption({ label: "Harbourside" });
  const chips = page.getByRole("group", { name: "Status" });
  await chips.getByRole("button", { name: `Total ${FILES} files`, exact: true }).waitFor();
  await chips.getByRole("button", { name: "Matched 3 files", exact: true }).waitFor();
  const embed = page.getByRole("button", { name: "Embed metadata (2 photos, 3 files)", exact: true });
  await embed.waitFor();
  const templates = await page.getByText(/^Templates resolving from: app default · \d+ enabled fields?/).innerText();
  const [, enabled, named] = templates.match(/(\d+) enabled fields?(?: \((.+)\))?$/);
  assert.equal(enabled, "3", templates);
  await page.getByText("Title and Personality of the caption template are written by the photo window's Save, not by Embed", { exact: true }).waitFor();

  await go(page, `/jobs/${jobId}/workspace`);
  const filters = page.getByRole("group", { name: "Filter" });
  await filters.getByRole("button", { name: `All ${FILES} files`, exact: true }).waitFor();
  await page.getByTestId("workspace-footer").getByText(`1 / ${FILES} files`, { exact: true }).waitFor();

  await go(page, "/review");
  const row = page.getByTestId("review-job").filter({ hasText: "Harbourside" });
  await eventually(async () => assert.deepEqual((await row.locator("td").allInnerTexts()).slice(3, 5), [String(PHOTOS), "2"]));
  await page.getByTestId("review-jobs").getByRole("columnheader", { name: "With people" }).waitFor();

  await go(page, "/process");
  await page.getByLabel("Job").selectOption({ label: "Harbourside" });
  await embed.click();
  const ask = page.getByRole("dialog", { name: "Embed metadata?" });
  await ask.getByText("at least one person linked (2 photos, 3 files)", { exact: false }).waitFor();
  await ask.getByRole("button", { name: "Embed now" }).click();
  await toast("Embedded metadata in 3 of 3 (0 errored). IPTC Keywords is shortened to fit IPTC's limit on 2 photos.");

  // The fields the line counted and named are the fields in the file.
  const names = { UserComment: "User comment", Keywords: "Keywords", "Caption-Abstract": "Description", PersonInImage: "Persons" };
  const [read] = JSON.parse(execFileSync("exiftool", ["-j", "-EXIF:UserComment", "-IPTC:Keywords", "-IPTC:Caption-Abstract", "-XMP-iptcExt:PersonInImage", join(folder, "j5.jpg")]).toString());
  const written = Object.keys(names).filter((t) => read[t] !== undefined && read[t] !== "");
  assert.equal(written.length, Number(enabled), `line said ${templates}, the file holds ${written.join(", ")}`);
  assert.equal(named, written.map((t) => names[t]).join(", "));
  assert.ok(written.includes("PersonInImage"), JSON.stringify(read));
  // The long keyword ends at a word, as valid UTF-8.
  assert.ok(read.Keywords.includes("Ålesund Håndballklubb på sesongåpningen ved Sjøfronten i"), JSON.stringify(read));
  assert.ok(!read.Keywords.includes(LONG_KEYWORD), JSON.stringify(read));
});

test("Browse, its focus chips, the ZIP dialog and the search sidebar count photos", async () => {
  await showFolder(page, app.origin, folder);
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), PHOTOS));
  // The job's button counts what Face review counts, and its photo window steps and counts photos.
  await page.getByTestId("job-match").getByText(`Vorlink · 2/${PHOTOS} photos with people`, { exact: true }).waitFor();
  await page.getByTestId("job-match").click();
  const window = page.getByTestId("photo-window");
  await window.getByText(new RegExp(`^\\d / ${PHOTOS}$`)).waitFor();
  const jobChips = window.getByRole("group", { name: "Job filter" });
  await jobChips.getByRole("button", { name: `All ${PHOTOS}`, exact: true }).waitFor();
  const chipNumbers = (await jobChips.getByRole("button").allTextContents()).map((t) => Number(t.match(/(\d+)$/)[1]));
  assert.equal(chipNumbers.slice(1).reduce((a, b) => a + b, 0), PHOTOS, "the job's chips add up to its photos");
  await page.keyboard.press("Escape");
  await window.waitFor({ state: "detached" });

  const check = page.getByTestId("focus-check");
  await eventually(async () => assert.equal(await check.textContent(), `Check focus · ${PHOTOS} left`));
  await check.click();
  // Only the RAW alone without a preview has none: the pair's JPEG was checked.
  await eventually(async () => assert.equal(await check.textContent(), "Focus checked · 1 no preview"), 30000);
  const chipCount = async (id) => Number((await page.getByTestId(id).textContent()).match(/(\d+)/)?.[1] ?? 0);
  const soft = await chipCount("soft-chip");
  const sharp = await chipCount("sharp-chip");
  assert.equal(soft + sharp + 1, PHOTOS, `Soft ${soft} + Sharp ${sharp} + 1 no preview`);
  assert.ok(soft >= 1, "the gradient is soft");

  // The Sharp view shows the photos its chip counts, and the RAW without a preview is not one.
  await page.getByTestId("sharp-chip").click();
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), sharp));
  assert.equal(await tile("r3.nef").count(), 0);
  await page.getByTestId("browse-footer").getByText(new RegExp(`^Selected \\d+ of ${sharp} \\(${PHOTOS} total\\)`)).waitFor();
  await page.getByTestId("sharp-chip").click();
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), PHOTOS));

  await page.getByTestId("tile").first().click();
  await page.keyboard.press("Control+a");
  await page.getByTestId("browse-footer").getByText(`Selected ${PHOTOS} of ${PHOTOS}`).waitFor();
  await page.keyboard.press("Control+Shift+U");
  await page.getByRole("dialog", { name: `Export ${PHOTOS} photos, ${FILES} files to ZIP` }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });

  // A root promoted before anything was indexed under it counts what is there now.
  await wire.cmd("index_promote_root", { rootPath: parent });
  await page.goto(`${app.origin}/search`);
  const panel = page.getByTestId("search-panel");
  await panel.getByRole("button", { name: "Index a folder" }).click();
  await answerPath(page, folder);
  // The embed already indexed the files it wrote.
  await panel.getByText(/^Indexed \d+ new, \d+ unchanged\.$/).waitFor({ timeout: 30000 });
  await panel.getByTestId("index-status").getByText(`${PHOTOS} photos indexed (${FILES} files)`, { exact: true }).waitFor();
  await panel.getByText(`${folder} (${PHOTOS})`, { exact: true }).waitFor();
  await panel.getByText(`${parent} (${PHOTOS})`, { exact: true }).waitFor();

  // The focus rows behind the chips: the pair's RAW has no preview, its JPEG a score.
  const scores = await wire.cmd("blur_status_for_paths", { paths: ["p1.jpg", "p1.nef", "r3.nef"].map((n) => join(folder, n)) });
  const byName = Object.fromEntries(scores.map((r) => [r.file_path.slice(folder.length + 1), [r.frame_score !== null, r.no_preview]]));
  assert.deepEqual(byName, { "p1.jpg": [true, false], "p1.nef": [false, true], "r3.nef": [false, true] });
});
