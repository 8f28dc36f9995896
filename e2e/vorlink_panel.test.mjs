// View › Toggle Vorlink Panel in Browse, against the headless program running
// tiny generated face models: the panel names the folder's roster with its
// teams and codes, and its Find faces scans the folder into the folder's job
// and finds the faces. The job's rows are read back and compared with the
// panel's figures and the workspace's. A folder without a job gets one from
// the panel, with its photos scanned and searched.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { join } from "node:path";
import { chooseMenu, showFolder } from "./support/pages.mjs";
import { rosterRow } from "./support/rosters.mjs";
import { eventually } from "./support/eventually.mjs";
import { faceModelBinary, makePhotos, rosterJob } from "./support/faces.mjs";

const root = new URL("..", import.meta.url).pathname;
const sourceBinary = process.env.TVL_BINARY ?? join(root, "build/src/tarnsvale_local");
const work = mkdtempSync(join(join(root, "build"), "e2e-vorlink-panel-"));
const headshots = join(work, "headshots");

process.env.TVL_BINARY = faceModelBinary(root, sourceBinary, work);
mkdirSync(headshots);
makePhotos(headshots, [0, 1].map((i) => [`h${i}.jpg`, 400, 400, [100, 100, 300, 300]]));
const { launchBrowser, startApp } = await import("./support/app.mjs");
const { openWiredPage } = await import("./support/wire.mjs");

let app;
let browser;
let page;
let wire;
let photos;
let jobId;

const menu = (top, caption) => chooseMenu(page, top, caption);

const panel = () => page.getByRole("complementary", { name: "Vorlink panel" });

async function openPanelOn(folder) {
  await showFolder(page, app.origin, folder);
  await page.getByTestId("tile").first().waitFor();
  await page.getByRole("menubar").waitFor();
  await menu("View", "Toggle Vorlink Panel");
  await panel().waitFor();
}

before(async () => {
  app = await startApp();
  photos = join(app.home, "Saturday");
  mkdirSync(photos);
  makePhotos(photos, [
    ["a_one.jpg", 960, 640, [100, 120, 300, 320]],
    ["b_two.jpg", 960, 640, [500, 200, 700, 400]],
    ["c_empty.jpg", 960, 640, null],
  ]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(15000);
  ({ jobId } = await rosterJob(wire, headshots, ["Ada Brook", "Ben Cole"], photos));
  const rosterId = await wire.cmd("rosters_create", {
    input: { name: "Kestrels v Herons", teams_json: JSON.stringify(["Kestrels", "Herons"]), source_kind: "blank", auto_update: false, shortcode_codes_json: JSON.stringify(["k", "h", "", ""]) },
  });
  await wire.cmd("roster_rows_replace", { rosterId, rows: [rosterRow({ shortcode: "k4", full_name: "Ada Brook", jersey: "4" }), rosterRow({ shortcode: "k5", full_name: "Ben Cole", jersey: "5", sort_index: 1 })] });
  await wire.cmd("roster_binding_ensure", { folderPath: photos, rosterId, cascade: false });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("the panel shows the folder's roster and finds the faces of the folder's photos", async () => {
  await openPanelOn(photos);
  const roster = panel().getByTestId("vorlink-roster");
  await roster.getByText("Kestrels v Herons · 2 players").waitFor();
  await roster.getByText("Kestrels · code k").waitFor();
  await roster.getByText("Herons · code h").waitFor();
  const processing = panel().getByTestId("vorlink-processing");
  await processing.getByText("Job Riverside Match").waitFor();
  await processing.getByText("All 0").waitFor();

  await processing.getByRole("button", { name: "Find faces in this folder" }).click();
  const summary = processing.getByTestId("vorlink-summary");
  await summary.waitFor({ timeout: 60000 });

  // The rows of the job: the folder's three photos, a face on each of the two
  // that have one and none on the empty one.
  const rows = await wire.cmd("processing_list_photos", { jobId });
  assert.deepEqual(rows.map((p) => p.file_path).sort(), ["a_one.jpg", "b_two.jpg", "c_empty.jpg"].map((n) => join(photos, n)));
  const detections = await wire.cmd("processing_list_review_queue", { jobId, sources: null, engine: null });
  assert.deepEqual([...new Set(detections.map((d) => d.photo_path))].sort(), [join(photos, "a_one.jpg"), join(photos, "b_two.jpg")]);
  assert.match(await summary.innerText(), new RegExp(`Detected ${detections.length} face\\(s\\) across 3 photo\\(s\\)`));

  // The panel's figures are the workspace's, and both come from those rows.
  const figures = async (locator) => (await locator.allInnerTexts()).map((t) => t.trim()).filter((t) => /^(All|Review|Auto|Confirmed|No Tags) \d+$/.test(t));
  const shown = await figures(processing.getByTestId("vorlink-counts").locator("li"));
  assert.equal(shown[0], "All 3");
  await processing.getByRole("button", { name: "Open workspace" }).click();
  await page.waitForURL(new RegExp(`/jobs/${jobId}/workspace`));
  const chips = page.getByRole("button", { name: /^(All|Review|Auto|Confirmed|No Tags) \d+$/ });
  await eventually(async () => assert.deepEqual(await figures(chips), shown));
});

test("a folder without a job gets one from the panel, scanned and searched", async () => {
  const sunday = join(app.home, "Sunday");
  mkdirSync(sunday);
  makePhotos(sunday, [
    ["d_one.jpg", 960, 640, [200, 120, 400, 320]],
    ["e_empty.jpg", 960, 640, null],
  ]);
  await openPanelOn(sunday);
  const processing = panel().getByTestId("vorlink-processing");
  await processing.getByRole("button", { name: "New job for this folder…" }).click();
  const dialog = page.getByRole("dialog").filter({ has: page.getByText("New Job", { exact: true }) });
  await eventually(async () => assert.equal(await dialog.getByLabel("Photo folder").inputValue(), sunday));
  await dialog.getByLabel("Job ID *").fill("SUN-1");
  await dialog.getByLabel("Name *").fill("Sunday");
  await dialog.getByRole("button", { name: "Create" }).click();
  await processing.getByTestId("vorlink-summary").waitFor({ timeout: 60000 });
  await processing.getByText("All 2").waitFor();

  const [job] = await wire.cmd("jobs_for_source_folder", { path: sunday });
  assert.equal(job.external_id, "SUN-1");
  const rows = await wire.cmd("processing_list_photos", { jobId: job.id });
  assert.deepEqual(rows.map((p) => p.file_path).sort(), [join(sunday, "d_one.jpg"), join(sunday, "e_empty.jpg")]);
  const detections = await wire.cmd("processing_list_review_queue", { jobId: job.id, sources: null, engine: null });
  assert.deepEqual([...new Set(detections.map((d) => d.photo_path))], [join(sunday, "d_one.jpg")]);

  // Nobody is assigned to the new job: the panel says so, and leads to the
  // job's people.
  await processing.getByTestId("no-match-reason").getByRole("button", { name: "Assign people…" }).click();
  await page.waitForURL(new RegExp(`/jobs/${job.id}$`));
  await showFolder(page, app.origin, sunday);
  await page.getByTestId("tile").first().waitFor();

  // The menu entry opens and closes the panel again.
  await menu("View", "Toggle Vorlink Panel");
  await panel().waitFor();
  await menu("View", "Toggle Vorlink Panel");
  await panel().waitFor({ state: "detached" });
});
