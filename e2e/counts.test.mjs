// The figures of the processing screens against the rows they count: a job
// of three photos with a face and two without, run through the tiny
// generated face models with one person on the roster. Every count on the
// Dashboard, the processing screen, the job's workspace and its face badges
// is compared with what the job's rows say.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { answerPath, go } from "./support/pages.mjs";
import { eventually } from "./support/eventually.mjs";
import { faceModelBinary, makePhotos, rosterJob } from "./support/faces.mjs";

const root = new URL("..", import.meta.url).pathname;
const sourceBinary = process.env.TVL_BINARY ?? join(root, "build/src/tarnsvale_local");
const work = mkdtempSync(join(join(root, "build"), "e2e-counts-"));
const headshots = join(work, "headshots");

process.env.TVL_BINARY = faceModelBinary(root, sourceBinary, work);
mkdirSync(headshots);
makePhotos(headshots, [["h0.jpg", 400, 400, [100, 100, 300, 300]]]);
const { launchBrowser, startApp } = await import("./support/app.mjs");
const { openWiredPage } = await import("./support/wire.mjs");

let app;
let browser;
let page;
let wire;
let jobId;
let photos;

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();

before(async () => {
  app = await startApp();
  photos = join(app.home, "shoot");
  mkdirSync(photos);
  makePhotos(photos, [
    ["a_one.jpg", 960, 640, [100, 120, 300, 320]],
    ["b_two.jpg", 960, 640, [500, 200, 700, 400]],
    ["c_three.jpg", 960, 640, [300, 300, 480, 480]],
    ["d_crowd_back.jpg", 960, 640, null],
    ["e_empty_field.jpg", 960, 640, null],
  ]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(8000);
  await page.waitForFunction(() => document.querySelector("main") !== null);
  // One person on the roster: nobody looks like anyone else.
  ({ jobId } = await rosterJob(wire, headshots, ["Ada Brook"], photos));
  await page.reload();
  await page.getByRole("menubar").waitFor();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  rmSync(work, { recursive: true, force: true });
});

// What the rows say, by photo.
async function rows() {
  const list = await wire.cmd("processing_list_photos", { jobId });
  const detections = await wire.cmd("processing_list_review_queue", { jobId, sources: null, engine: null });
  const auto = await wire.cmd("jobs_auto_threshold", { id: jobId });
  const idsWith = (pred) => new Set(detections.filter((d) => d.matched_subject_id !== null && pred(d)).map((d) => d.photo_id));
  const isReview = (d) => (["auto", "auto_approved"].includes(d.match_source) && d.match_confidence < auto) || d.match_source === "ocr_only";
  const isAuto = (d) => ["auto", "auto_approved"].includes(d.match_source) && d.match_confidence >= auto;
  // Each photo is in one chip: a face to review first, then an approval, then a confirmation.
  const reviewIds = idsWith(isReview);
  const autoIds = new Set([...idsWith(isAuto)].filter((id) => !reviewIds.has(id)));
  const photosWith = (pred) => [...idsWith(pred)].filter((id) => !reviewIds.has(id) && !autoIds.has(id)).length;
  let linked = 0;
  for (const p of list) if ((await wire.cmd("processing_list_photo_subjects", { photoId: p.id })).length > 0) linked++;
  return {
    total: list.length,
    pending: list.filter((p) => p.status === "pending").length,
    confirmed: photosWith((d) => d.match_source === "confirmed" || d.match_source === "reassigned"),
    auto: autoIds.size,
    review: reviewIds.size,
    linked,
    detections,
  };
}

async function findFaces() {
  await go(page, "/process");
  await page.getByLabel("Job").selectOption({ label: "Riverside Match" });
  const button = page.getByRole("button", { name: "Find faces (5)" });
  await button.and(page.locator(":enabled")).waitFor({ timeout: 30000 });
  await button.click();
  await toast("Detected 3 face(s) across 5 photo(s).");
  await button.and(page.locator(":enabled")).waitFor({ timeout: 30000 });
}

// The Dashboard's review tile, the workspace's filters and the badges on
// every photo's faces, each against the rows.
async function screensAgreeWith(r) {
  await go(page, "/dashboard");
  const tile = page.getByRole("button", { name: /Matches pending review/ });
  // The tile counts photos and says so; Face review counts faces.
  await eventually(async () => assert.equal((await tile.innerText()).split("\n")[0], `${r.review} ${r.review === 1 ? "photo" : "photos"}`));

  await go(page, `/jobs/${jobId}/workspace`);
  await page.getByTestId("workspace-footer").waitFor();
  const filters = page.getByRole("group", { name: "Filter" });
  const noTags = r.total - r.review - r.auto - r.confirmed;
  for (const [label, n] of [["All", r.total], ["Review", r.review], ["Auto", r.auto], ["Confirmed", r.confirmed], ["No Tags", noTags]]) {
    await filters.getByRole("button", { name: `${label} ${n}`, exact: true }).waitFor();
  }
  // Each photo's badges: one "Confirmed" badge per confirmed face, and so on.
  await filters.getByRole("button", { name: /^All / }).click();
  const badges = { Confirmed: 0, Auto: 0, Review: 0 };
  for (let i = 0; i < r.total; i++) {
    const footer = page.getByTestId("workspace-footer");
    await footer.getByText(new RegExp(`^${i + 1} / ${r.total}$`)).waitFor();
    const name = (await footer.innerText()).match(/[a-z_]+\.jpg/)[0];
    const want = r.detections.filter((d) => d.photo_path.endsWith(`/${name}`) && d.matched_subject_id !== null).length;
    const cards = page.getByTestId("face-list").getByTestId("face-card");
    await eventually(async () => assert.equal(await cards.count(), want, name));
    for (const text of await cards.allInnerTexts()) for (const b of Object.keys(badges)) if (text.split("\n").includes(b)) badges[b]++;
    if (i + 1 < r.total) await page.getByRole("button", { name: "Next →" }).click();
  }
  assert.deepEqual(badges, { Confirmed: r.confirmed, Auto: r.auto, Review: r.review });

  // The processing screen: nothing pending after the run, and Embed counts
  // the photos the embed writes, as its dialog does.
  await go(page, "/process");
  const chips = page.getByRole("group", { name: "Status" });
  await chips.getByRole("button", { name: `Pending ${r.pending}`, exact: true }).waitFor();
  await chips.getByRole("button", { name: `Total ${r.total}`, exact: true }).waitFor();
  await page.getByRole("button", { name: `Embed metadata (${r.linked})`, exact: true }).waitFor();
  if (r.linked > 0) {
    await page.getByRole("button", { name: `Embed metadata (${r.linked})` }).click();
    const ask = page.getByRole("dialog", { name: "Embed metadata?" });
    await ask.getByText(`at least one person linked (${r.linked} ${r.linked === 1 ? "photo" : "photos"})`, { exact: false }).waitFor();
    await ask.getByRole("button", { name: "Cancel" }).click();
  }
}

test("counts: after a run that leaves every face for review, each screen counts the rows", async () => {
  await page.getByRole("menubar").waitFor();
  await go(page, "/process");
  await page.getByLabel("Job").selectOption({ label: "Riverside Match" });
  await page.getByRole("button", { name: "Pick folder…" }).click();
  await answerPath(page, photos);
  await toast("Scanned 5 files: 5 new, 0 already known, 0 unsupported.");
  await findFaces();
  const r = await rows();
  assert.deepEqual([r.total, r.pending, r.review, r.auto, r.confirmed, r.linked], [5, 0, 3, 0, 0, 0], JSON.stringify(r));
  const summary = await wire.cmd("processing_job_match_summary", { jobId });
  assert.equal(summary.pending_photos, 0);
  await screensAgreeWith(r);
});

test("counts: after a run that approves every face, the badges and filters count the same faces", async () => {
  await wire.cmd("settings_set", { key: "auto_stamp_threshold", value: "0.35" });
  await findFaces();
  const r = await rows();
  assert.deepEqual([r.total, r.pending, r.review, r.auto, r.confirmed, r.linked], [5, 0, 0, 3, 0, 3], JSON.stringify(r));
  await screensAgreeWith(r);
});
