// The process screen and the job workspace in Chromium against the headless
// program running tiny generated face models: three people enrolled from
// generated headshots, a folder of generated photos scanned into a job, faces
// found, then confirmed, rejected and reassigned in the workspace, quick
// manual tags that must all land, a stale job choice dropped at start, the
// caption panel's edits written before the next photo, common codes typed
// between delimiters, and the browse toolbar's way into the Vorlink roster.
// A step whose back-end command this build lacks is skipped by name.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { answerPath, go } from "./support/pages.mjs";
import { bindRoster, rosterRow } from "./support/rosters.mjs";
import { eventually } from "./support/eventually.mjs";
import { faceModelBinary, makePhotos, rosterJob } from "./support/faces.mjs";

const root = new URL("..", import.meta.url).pathname;
const sourceBinary = process.env.TVL_BINARY ?? join(root, "build/src/tarnsvale_local");
const work = mkdtempSync(join(join(root, "build"), "e2e-process-"));
const headshots = join(work, "headshots");
// The page may show only files under the home folder, so the shoot is made
// there once the program has started.
let photos;

function prepare() {
  const binary = faceModelBinary(root, sourceBinary, work);
  mkdirSync(headshots);
  makePhotos(headshots, [0, 1, 2].map((i) => [`h${i}.jpg`, 400, 400, [100, 100, 300, 300]]));
  return binary;
}

process.env.TVL_BINARY = prepare();
const { launchBrowser, startApp } = await import("./support/app.mjs");
const { openWiredPage, screenshot } = await import("./support/wire.mjs");

const VIEWPORT = { width: 1440, height: 900 };
let app;
let browser;
let page;
let wire;
let orgId;
let jobId;
let people = [];
const registered = new Set();

const has = (cmd) => registered.has(cmd);
const missing = (...cmds) => {
  const gone = cmds.filter((c) => !has(c));
  return gone.length ? `${gone.join(", ")} not registered in this build` : false;
};


// The job's caption template: the given targets, each enabled.
const setJobFields = (fields) =>
  wire.cmd("templates_set_job", { jobId, payload: { version: 1, joiner: "; ", fields: Object.entries(fields).map(([target, template]) => ({ target, template, enabled: true })) } });

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();

before(async () => {
  const names = join(root, "build/tests/app/tvl_command_names");
  if (existsSync(names)) for (const n of execFileSync(names, { encoding: "utf8" }).split("\n")) if (n) registered.add(n);
  app = await startApp();
  photos = join(app.home, "shoot");
  mkdirSync(photos);
  makePhotos(photos, [
    ["a_one.jpg", 960, 640, [100, 120, 300, 320]],
    ["b_two.jpg", 960, 640, [500, 200, 700, 400]],
    ["c_three.jpg", 960, 640, [300, 300, 480, 480]],
  ]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: VIEWPORT }));
  page.setDefaultTimeout(8000);
  await page.waitForFunction(() => document.querySelector("main") !== null);
  ({ orgId, people, jobId } = await rosterJob(wire, headshots, ["Ada Brook", "Ben Cole", "Cara Dunn"], photos));
  await page.reload();
  await page.getByRole("menubar").waitFor();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  rmSync(work, { recursive: true, force: true });
});

test("process: a stored job that no longer exists is dropped and its key removed", async () => {
  await page.evaluate(() => localStorage.setItem("tvl-local.process.selected-job", "987654"));
  await go(page, "/dashboard");
  await go(page, "/process");
  await page.getByText("No photos yet. Pick a job and then a folder to scan.").waitFor();
  await page.waitForFunction(() => localStorage.getItem("tvl-local.process.selected-job") === null);
  assert.equal(await page.getByLabel("Job").inputValue(), "");
});

test("process: scan a folder into the job and find faces", async () => {
  await go(page, "/process");
  await page.getByLabel("Job").selectOption({ label: "Riverside Match" });
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.process.selected-job")), String(jobId));
  await page.getByRole("button", { name: "Pick folder…" }).click();
  await answerPath(page, photos);
  await toast("Scanned 3 files: 3 new, 0 already known, 0 unsupported.");
  await page.getByTestId("process-photo").nth(2).waitFor();
  await page.getByRole("button", { name: "Find faces (3)" }).click();
  await toast("Detected 3 face(s) across 3 photo(s).");
  await page.getByRole("button", { name: "Matched 3" }).waitFor();
  await screenshot(page, "process");

  // Leaving and coming back shows the stored job with its photos at once.
  await go(page, "/dashboard");
  await go(page, "/process");
  await page.getByTestId("process-photo").nth(2).waitFor();
  assert.equal(await page.getByText("No photos yet. Pick a job and then a folder to scan.").count(), 0);
  await page.getByRole("button", { name: "Matched 3" }).waitFor();
  // So does a new start of the page.
  await page.reload();
  await page.getByTestId("process-photo").nth(2).waitFor();
  await page.getByRole("button", { name: "Matched 3" }).waitFor();

  // The dashboard's review tile lists the job with its figures and opens its workspace.
  await go(page, "/dashboard");
  await page.getByRole("button", { name: /Matches pending review/ }).click();
  await page.waitForURL(`${app.origin}/review`);
  const row = page.getByTestId("review-job").filter({ hasText: "Riverside Match" });
  await row.waitFor();
  // Three photos, none with a confirmed person yet, three proposed faces to check.
  assert.deepEqual((await row.locator("td").allInnerTexts()).slice(0, 6), ["Riverside Match", "Riverside FC", "draft", "3", "0", "3"]);
  await row.getByRole("link", { name: /→$/ }).click();
  await page.waitForURL(`${app.origin}/jobs/${jobId}/workspace`);
  await go(page, "/process");

  // Shift-click selects the range from the first selected photo.
  await page.getByTestId("process-photo").nth(0).click();
  await page.getByTestId("process-photo").nth(2).click({ modifiers: ["Shift"] });
  await page.getByRole("button", { name: "Tag 3 photos…" }).waitFor();
  await page.getByRole("button", { name: "Clear selection" }).click();
  await page.getByRole("button", { name: "Tag 0 photos…" }).waitFor();
});

test("process: Find faces on a job with nobody assigned says why nothing matched, and matching against everyone finds them", async () => {
  // A folder of its own, so the other tests' job keeps its photos alone.
  const friendly = join(app.home, "friendly");
  mkdirSync(friendly, { recursive: true });
  for (const name of ["a_one.jpg", "b_two.jpg", "c_three.jpg"]) copyFileSync(join(photos, name), join(friendly, name));
  // A club of its own with nobody in it: its job has no one assigned.
  const harbor = (await wire.cmd("organizations_create", { payload: { name: "Harbor FC", org_type: null, notes: null } })).id;
  const bare = await wire.cmd("jobs_create", { payload: { external_id: "HF-1", name: "Riverside Friendly", organization_id: harbor, shoot_date: null, source_folder: friendly, notes: null } });
  assert.deepEqual(await wire.cmd("assignments_list_for_job", { jobId: bare.id }), []);
  // The screen reads the jobs when it opens.
  await go(page, "/dashboard");
  await go(page, "/process");
  await page.getByLabel("Job").selectOption({ label: "Riverside Friendly" });
  await page.getByRole("button", { name: "Pick folder…" }).click();
  await answerPath(page, friendly);
  await page.getByTestId("process-photo").nth(2).waitFor();
  await page.getByRole("button", { name: "Find faces (3)" }).click();
  const why = page.getByTestId("no-match-reason");
  await why.getByText("Nothing matched: this job matches faces only against the people assigned to it, and nobody is assigned yet.").waitFor({ timeout: 30000 });
  // The counters say what the rows say: faces were found in the three photos, but no one in them.
  const chips = page.getByRole("group", { name: "Status" });
  await chips.getByRole("button", { name: "Unmatched 3" }).waitFor();
  await chips.getByRole("button", { name: "Matched 0" }).waitFor();
  assert.deepEqual(await page.getByTestId("process-photo").locator("span.rounded").allInnerTexts(), ["unmatched", "unmatched", "unmatched"]);
  assert.deepEqual(await page.getByRole("button", { name: /^Embed metadata/ }).innerText(), "Embed metadata (0)");
  await chips.getByRole("button", { name: "Matched 0" }).click();
  assert.equal(await page.getByTestId("process-photo").count(), 0);
  await chips.getByRole("button", { name: "Total 3" }).click();
  // The job's own page counts the same rows.
  await go(page, `/jobs/${bare.id}`);
  await page.getByRole("button", { name: "3 unmatched" }).waitFor();
  await page.getByRole("button", { name: "0 matched" }).waitFor();
  // Back on the screen, the reason shows again with the next run.
  await go(page, "/process");
  await page.getByRole("button", { name: "Find faces (3)" }).click();
  await why.waitFor({ timeout: 30000 });
  await why.getByRole("button", { name: "Match against all people and find faces again" }).click();
  await why.waitFor({ state: "detached", timeout: 30000 });
  assert.equal(await wire.cmd("jobs_match_scope", { id: bare.id }), "global");
  // Against everyone, the three faces are proposed for review.
  await eventually(async () => {
    const sources = Object.fromEntries(await wire.cmd("processing_review_source_counts", { jobId: bare.id }));
    assert.equal(sources.auto, 3, JSON.stringify(sources));
  });
  // The second run over, the job is the first one again for the tests after.
  await page.getByRole("button", { name: "Find faces (3)" }).and(page.locator(":enabled")).waitFor({ timeout: 30000 });
  await page.getByLabel("Job").selectOption({ label: "Riverside Match" });
});

test("process: tag one photo by hand", async (t) => {
  const why = missing("processing_set_photo_subjects", "processing_list_photo_subjects");
  if (why) return t.skip(why);
  await go(page, "/process");
  await page.getByTestId("process-photo").nth(1).click();
  await page.getByRole("button", { name: "Tag 1 photo…" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByLabel("Filter subjects").fill("cara");
  await dialog.getByRole("checkbox").first().check();
  await dialog.getByRole("button", { name: /^Save \(\d+\)$/ }).click();
  await toast("Assigned");
  await page.getByTestId("process-photo").nth(1).getByText(/subj$/).waitFor();
});

// The workspace's detections and everything after them.
const workspaceNeeds = ["processing_list_review_queue", "processing_list_photo_subjects", "processing_set_photo_subjects"];

// Browse opened afresh, on the stored tabs and with no window left open: the
// dashboard shows in between, so Browse is left before it opens again.
async function reopenBrowse() {
  await go(page, "/dashboard");
  await page.getByRole("heading", { name: "Quick actions" }).waitFor();
  await go(page, "/browse");
}

async function openWorkspace() {
  await go(page, `/jobs/${jobId}/workspace`);
  await page.getByTestId("workspace").waitFor();
  await page.getByTestId("workspace-footer").waitFor();
}

const detectionsOf = async (photoPath) => (await wire.cmd("processing_list_review_queue", { jobId, sources: null, engine: null })).filter((d) => d.photo_path === photoPath);

test("workspace: confirm, reject and reassign faces", async (t) => {
  const why = missing(...workspaceNeeds);
  if (why) return t.skip(why);
  await openWorkspace();
  await page.getByRole("button", { name: "Review 3" }).waitFor();
  await screenshot(page, "workspace");
  // Auto-advance off keeps a decided photo in the Review list.
  await page.getByLabel("Auto-advance").uncheck();
  await page.getByRole("button", { name: "Review 3" }).click();

  const first = join(photos, "a_one.jpg");
  const card = page.getByTestId("face-list").getByTestId("face-card").first();
  await card.hover();
  await card.getByTitle("Approve match").click();
  // Confirmed in the back end, then tagged on the file.
  await eventually(async () => {
    const confirmed = (await detectionsOf(first)).find((d) => d.match_source === "confirmed");
    assert.ok(confirmed, "the face is confirmed");
    const ledger = await wire.cmd("photo_iptc_tags_list", { filePath: first });
    assert.ok(ledger.some((x) => x.tag_kind === "vorlink_subject" && x.subject_id === confirmed.matched_subject_id));
  });
  await page.getByTestId("workspace-footer").getByText(/^1 \/ 3$/).waitFor();

  // Reject on the second photo.
  await page.getByRole("button", { name: "Next →" }).click();
  const second = join(photos, "b_two.jpg");
  await page.getByTestId("workspace-footer").getByText("b_two.jpg").waitFor();
  const card2 = page.getByTestId("face-list").getByTestId("face-card").first();
  // The footer moves before the face list does: wait for the second photo's
  // cards, not the first photo's confirmed one.
  const secondIds = new Set((await detectionsOf(second)).map((d) => d.matched_subject_id));
  await eventually(async () => {
    assert.notEqual(await card2.getAttribute("data-source"), "confirmed");
    assert.ok(secondIds.has(Number(await card2.getAttribute("data-subject"))));
  });
  const rejectedSubject = Number(await card2.getAttribute("data-subject"));
  await card2.hover();
  await card2.getByTitle("Reject match").click();
  // The rejection is written to the file before the list shows it, which
  // takes longer on a busy machine.
  await page.getByTestId("rejected-here").getByText(people.find((p) => p.id === rejectedSubject).display_name).waitFor({ timeout: 30000 });
  assert.ok((await detectionsOf(second)).every((d) => d.match_source === "rejected"));
  const secondLedger = await wire.cmd("photo_iptc_tags_list", { filePath: second });
  assert.ok(secondLedger.some((x) => x.tag_kind === "rejected_subject" && x.subject_id === rejectedSubject));
  await screenshot(page, "workspace-rejected");

  // Reassign on the third: pin the face, then pick another person's card.
  await page.getByRole("button", { name: "Next →" }).click();
  const third = join(photos, "c_three.jpg");
  await page.getByTestId("workspace-footer").getByText("c_three.jpg").waitFor();
  const before = (await detectionsOf(third))[0];
  const other = people.find((p) => p.id !== before.matched_subject_id);
  await page.getByTestId("face-box").first().click();
  await page.getByTestId("roster-card").and(page.locator(`[data-subject="${other.id}"]`)).click();
  await eventually(async () => {
    const after = (await detectionsOf(third))[0];
    assert.deepEqual([after.match_source, after.matched_subject_id], ["reassigned", other.id]);
    const thirdLedger = await wire.cmd("photo_iptc_tags_list", { filePath: third });
    assert.ok(thirdLedger.some((x) => x.tag_kind === "vorlink_subject" && x.subject_id === other.id));
    assert.ok(thirdLedger.some((x) => x.tag_kind === "rejected_subject" && x.subject_id === before.matched_subject_id));
  });
});

test("workspace: quick successive manual tags all land", async (t) => {
  const why = missing(...workspaceNeeds);
  if (why) return t.skip(why);
  await openWorkspace();
  await page.getByRole("button", { name: "All 3" }).click();
  await page.getByTestId("workspace-footer").getByText("a_one.jpg").waitFor();
  const photo = (await wire.cmd("processing_list_photos", { jobId })).find((p) => p.file_path.endsWith("a_one.jpg"));
  const start = (await wire.cmd("processing_list_photo_subjects", { photoId: photo.id })).map((s) => s.subject_id);
  const accepted = (await detectionsOf(photo.file_path)).filter((d) => ["auto_approved", "confirmed", "reassigned"].includes(d.match_source)).map((d) => d.matched_subject_id);
  const untagged = people.filter((p) => !start.includes(p.id) && !accepted.includes(p.id));
  assert.ok(untagged.length >= 2, "two people left to tag");
  // Away from any face, two clicks in the same moment: each reads, changes
  // and writes the photo's subject list, so without the queue the second
  // would lose the first.
  await page.mouse.move(5, 5);
  await page.evaluate((ids) => {
    for (const id of ids) document.querySelector(`[data-testid="roster-card"][data-subject="${id}"]`).click();
  }, [untagged[0].id, untagged[1].id]);
  await eventually(async () => {
    const after = (await wire.cmd("processing_list_photo_subjects", { photoId: photo.id })).map((s) => s.subject_id).sort();
    assert.deepEqual(after, [...new Set([...start, untagged[0].id, untagged[1].id])].sort());
  });
});

test("workspace: Reprocess with auto-approval tags every accepted match on its file", async (t) => {
  const why = missing(...workspaceNeeds);
  if (why) return t.skip(why);
  await wire.cmd("settings_set", { key: "auto_stamp_threshold", value: "0.35" });
  // The start-up heal (8 s after launch) computes every missing reference
  // from its person's thumbnail: references taken away before it has run
  // come back, and no face could be told apart.
  await eventually(async () => assert.match(app.stderr(), /embedding heal complete/));
  // The fixture recogniser gives every face the same embedding, so the three
  // people are exact look-alikes and none can be told apart to approve
  // without review: only the first keeps its references.
  for (const p of people.slice(1)) {
    for (const e of await wire.cmd("processing_list_subject_embeddings", { subjectId: p.id })) {
      await wire.cmd("processing_delete_subject_embedding", { embeddingId: e.id });
    }
  }
  await openWorkspace();
  await page.getByRole("button", { name: "Reprocess" }).click();
  await toast("Detected 3 face(s) across 3 photo(s).");
  // The same toast may still stand from the first detection run, so the
  // run's outcome is awaited rather than read once.
  await eventually(async () => {
    const auto = (await wire.cmd("processing_list_review_queue", { jobId, sources: null, engine: null })).filter((d) => d.match_source === "auto_approved");
    assert.ok(auto.length > 0, "some match is auto-approved");
    for (const d of auto) {
      const ledger = await wire.cmd("photo_iptc_tags_list", { filePath: d.photo_path });
      assert.ok(ledger.some((x) => x.tag_kind === "vorlink_subject" && x.subject_id === d.matched_subject_id), d.photo_path);
    }
  });
  await screenshot(page, "workspace-auto");
});

test("process: embed metadata into the photos that have people", async (t) => {
  const why = missing("processing_embed_job");
  if (why) return t.skip(why);
  await go(page, "/process");
  const button = page.getByRole("button", { name: /^Embed metadata \([1-9]\d*\)$/ });
  await button.waitFor();
  // The job writes every photo with a person linked, whatever its status.
  const photos = await wire.cmd("processing_list_photos", { jobId });
  let linked = 0;
  const people = new Map();
  for (const p of photos) {
    const subjects = await wire.cmd("processing_list_photo_subjects", { photoId: p.id });
    if (subjects.length === 0) continue;
    linked++;
    people.set(p.file_path, subjects.map((s) => s.subject_display_name));
  }
  // A caption of the tagged people in tag order, and keywords they share.
  await setJobFields({ "Caption-Abstract": "{sequence} at {job_name}, {shoot_date_iso}", Keywords: "{person_name}, {organization}" });
  await button.click();
  const ask = page.getByRole("dialog", { name: "Embed metadata?" });
  const count = `${linked} ${linked === 1 ? "photo" : "photos"}`;
  await ask.getByText(`ExifTool will write metadata into every photo that has at least one person linked (${count}).`, { exact: false }).waitFor();
  await screenshot(page, "process-embed");
  await ask.getByRole("button", { name: "Embed now" }).click();
  // ExifTool writes every photo: slower than a screen's wait on a busy machine.
  await page.locator(".tl-toast").filter({ hasText: /^✓?Embedded metadata in [1-9]\d* of [1-9]\d* \(0 errored\)\./ }).first().waitFor({ timeout: 30000 });
  await page.getByRole("button", { name: /^Embedded [1-9]/ }).waitFor();
  assert.ok(people.size > 0);
  for (const [path, names] of people) {
    const [tags] = JSON.parse(execFileSync("exiftool", ["-j", "-IPTC:Caption-Abstract", "-IPTC:Keywords", "--", path], { encoding: "utf8" }));
    const caption = String(tags["Caption-Abstract"]);
    assert.ok(caption.endsWith(" at Riverside Match,"), `${path}: ${caption}`);
    for (const name of names) assert.equal(caption.split(name).length - 1, 1, `${path}: ${name} once in ${caption}`);
    const keywords = [].concat(tags.Keywords ?? []).map(String);
    assert.equal(new Set(keywords.map((k) => k.toLowerCase())).size, keywords.length, `${path}: ${keywords}`);
    for (const name of names) assert.ok(keywords.includes(name), `${path}: ${name} in ${keywords}`);
  }
});

test("workspace: a face that adds nothing to its person's references is not offered as one", async (t) => {
  const why = missing(...workspaceNeeds, "processing_promote_face_as_reference", "labs_status", "labs_reference_eligibility");
  if (why) return t.skip(why);
  // The fixture recogniser gives every face the same embedding, so each
  // face is nearly identical to its person's references: the program says
  // so, and the cards offer no Reference button. Promotion itself is
  // covered against the real store by the command tests.
  await openWorkspace();
  const card = page.getByTestId("face-list").getByTestId("face-card").first();
  await card.waitFor();
  const queue = await wire.cmd("processing_list_review_queue", { jobId, sources: null, engine: null });
  const verdicts = await wire.cmd("labs_reference_eligibility", { detectionIds: queue.map((d) => d.id) });
  assert.ok(verdicts.length > 0);
  for (const v of verdicts) assert.equal(v.eligible, false, JSON.stringify(v));
  await card.hover();
  assert.equal(await card.getByRole("button", { name: /^Reference\??$/ }).count(), 0);
  const refused = await wire.cmd("processing_promote_face_as_reference", { detectionId: queue[0].id, autoEvict: false }).then(
    () => "",
    (e) => String(e.message ?? e),
  );
  assert.match(refused, /Already covered: this face is nearly identical to one of this person's references/);
  // The next test opens the workspace afresh, as it does after the embed.
  await go(page, "/process");
});

test("workspace: a caption edit is written before the next photo, and leaving with one asks first", async (t) => {
  const why = missing(...workspaceNeeds, "metadata_apply", "metadata_read_for_photos");
  if (why) return t.skip(why);
  await wire.cmd("settings_set", { key: "iptc_default_template", value: JSON.stringify({ description: "{person_name} at the match" }) });
  await openWorkspace();
  await page.getByRole("button", { name: "All 3" }).click();
  await page.getByTestId("workspace-footer").getByText("a_one.jpg").waitFor();
  const description = async (name) => (await wire.cmd("metadata_read_for_photos", { filePaths: [join(photos, name)], tags: ["XMP-dc:Description"] }))[0].tags["XMP-dc:Description"] ?? "";
  const field = page.getByTestId("caption-panel").locator('[data-field="description"]');
  // The opening's tag sync writes the accepted matches' caption first, and the panel shows it.
  await eventually(async () => assert.match(await field.inputValue(), / at the match$/));
  await field.fill("Derby day at the river");
  // From inside the field: the edit is written, and the next photo's panel takes the focus.
  await field.press("Control+n");
  await page.getByTestId("workspace-footer").getByText("b_two.jpg").waitFor();
  await eventually(async () => assert.equal(await description("a_one.jpg"), "Derby day at the river"));
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-field")), "description"));

  const before = await description("b_two.jpg");
  await field.fill("Not kept");
  await page.getByRole("button", { name: "← Back" }).click();
  const ask = page.getByRole("dialog", { name: "Unsaved changes" });
  await ask.getByText("This photo has edits that haven't been written to the file yet.").waitFor();
  await screenshot(page, "workspace-unsaved");
  await ask.getByRole("button", { name: "Discard" }).click();
  await page.waitForURL(/\/browse$/);
  assert.equal(await description("b_two.jpg"), before);
});

test("photo window: Who is this? asks for the folder's roster, then matches the photo", async (t) => {
  const why = missing("processing_match_photo", "processing_auto_threshold", "processing_subject_embedding_counts", "processing_list_review_queue");
  if (why) return t.skip(why);
  await page.evaluate((f) => {
    localStorage.setItem("tvl-local.browse.tabs", JSON.stringify([{ id: "t1", kind: "folder", folder: f }]));
    localStorage.setItem("tvl-local.browse.activeTab", "t1");
    localStorage.setItem("tvl-local.browse.sortKey", "name");
    for (const k of Object.keys(localStorage)) if (k.startsWith("tvl-local.browse.process.folder.")) localStorage.removeItem(k);
  }, photos);
  await reopenBrowse();
  await page.getByTestId("tile").first().dblclick();
  const panel = page.getByTestId("faces-panel");
  await panel.waitFor();
  // The folder belongs to the job: its own detections come first.
  await panel.getByText(/^Folder Vorlink run/).waitFor();
  await page.getByTestId("window-face-box").first().waitFor();
  // The caption panel beside it shows the IPTC roster: none yet.
  const noRoster = page.getByTestId("caption-panel").getByTestId("no-roster");
  await noRoster.getByText("No roster is set for this folder.").waitFor();
  await panel.getByRole("button", { name: "Who is this?" }).click();
  const picker = page.getByRole("dialog", { name: "Pick a Vorlink roster for this folder" });
  await picker.getByLabel("Blue").check();
  await screenshot(page, "photo-roster-picker");
  await picker.getByRole("button", { name: "Save roster" }).click();
  // The match starts by itself once the roster is saved.
  await panel.getByTestId("faces-summary").filter({ hasText: "1 face detected" }).waitFor();
  // The folder has a roster now, a Vorlink one: the caption panel no longer says it has none.
  await noRoster.getByText("This folder has a Vorlink roster but no IPTC roster file.").waitFor();
  assert.equal(await page.getByText("No roster is set for this folder.").count(), 0);
  assert.equal(await noRoster.getByRole("button").textContent(), "Set IPTC roster…");
  const stored = JSON.parse(await wire.cmd("settings_get", { key: "vorlink_folder_selections" }));
  assert.equal(stored[photos].cascade, false);
  assert.equal(stored[photos].subcategoryIds.length, 1);
  await page.getByRole("button", { name: "Run again" }).waitFor();
  // The matched face is boxed over the photo.
  await page.getByTestId("window-face-box").first().waitFor();
  await screenshot(page, "photo-faces");

  // A chip of the folder's job narrows the window's stepping to its photos.
  const chips = panel.getByRole("group", { name: "Job filter" }).getByRole("button");
  const counts = await chips.allTextContents();
  const pick = counts.findIndex((c) => /^(Review|Auto|Confirmed|No Tags) [12]$/.test(c));
  assert.ok(pick >= 0, counts.join(", "));
  const n = /(\d+)$/.exec(counts[pick])[1];
  await chips.nth(pick).click();
  await page.getByTestId("photo-window").getByText(new RegExp(`^\\d / ${n}$`)).waitFor();
  await panel.getByRole("button", { name: "All 3" }).click();
  await page.getByTestId("photo-window").getByText(/^\d \/ 3$/).waitFor();
});

test("browse: the job match button opens the photo window on the Vorlink roster", async (t) => {
  const why = missing("jobs_for_source_folder", "processing_list_review_queue");
  if (why) return t.skip(why);
  await reopenBrowse();
  const button = page.getByTestId("job-match");
  await button.getByText(/^Vorlink · \d+\/3 photos with people$/).waitFor();
  await button.click();
  await page.getByTestId("photo-window").waitFor();
  const vorlink = page.getByTestId("caption-panel").getByRole("radio", { name: "Vorlink roster" });
  await eventually(async () => assert.equal(await vorlink.getAttribute("aria-checked"), "true"));
  await screenshot(page, "photo-window-vorlink");
  await page.keyboard.press("Escape");
});

test("workspace: a common code typed between the set delimiters is tagged, and typed again taken off", async (t) => {
  const why = missing(...workspaceNeeds, "code_sets_create", "code_set_rows_replace", "vorlink_code_sets_replace_for_scope", "vorlink_code_sets_for_scope");
  if (why) return t.skip(why);
  await wire.cmd("settings_set", { key: "shortcode_delimiter", value: "/" });
  const setId = await wire.cmd("code_sets_create", { input: { name: "Plays", column_count: 2, description: null, source: "local" } });
  await wire.cmd("code_set_rows_replace", { setId, rows: [{ code: "hnd", col_b: "hands off the ball", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 }] });
  await wire.cmd("vorlink_code_sets_replace_for_scope", { scopeKind: "subcategory", scopeId: people[0].subcategory_id, setIds: [setId] });
  await openWorkspace();
  await page.getByRole("button", { name: "All 3" }).click();
  await page.getByTestId("workspace-footer").getByText("a_one.jpg").waitFor();
  const first = join(photos, "a_one.jpg");
  const codes = async () => (await wire.cmd("photo_iptc_tags_list", { filePath: first })).filter((x) => x.tag_kind === "common_code").map((x) => [x.roster_code, x.frozen_json]);
  const box = page.getByLabel("Tag a person");
  // The scope's codes reach the workspace after it opens; a code typed
  // before them stays in the box as text (and toggles nothing), so it is
  // typed again until the box takes it.
  await eventually(async () => {
    await box.fill("");
    await box.pressSequentially("/hnd/");
    assert.equal(await box.inputValue(), "");
  });
  await eventually(async () => assert.deepEqual(await codes(), [["hnd", JSON.stringify(["hands off the ball", "", "", "", ""])]]));
  // The second toggle goes by the tags the panel shows, so it waits for them.
  await page.getByTestId("caption-panel").getByTestId("tag-badge").filter({ hasText: "hnd" }).first().waitFor();
  await box.pressSequentially("/hnd/");
  await eventually(async () => assert.deepEqual(await codes(), []));
  await wire.cmd("settings_set", { key: "shortcode_delimiter", value: "\\" });
});

test("journey: a person tagged by hand, then Find faces and Embed, is written once in every field", async (t) => {
  const why = missing("processing_embed_job", "processing_list_photo_subjects");
  if (why) return t.skip(why);
  await setJobFields({ "Caption-Abstract": "{sequence}", Keywords: "{person_name}", PersonInImage: "{person_name}" });
  const file = join(photos, "c_three.jpg");
  // Tagged by hand in the photo window, on the job's Vorlink roster.
  await page.evaluate((f) => {
    localStorage.setItem("tvl-local.browse.tabs", JSON.stringify([{ id: "t1", kind: "folder", folder: f }]));
    localStorage.setItem("tvl-local.browse.activeTab", "t1");
    localStorage.setItem("tvl-local.browse.sortKey", "name");
  }, photos);
  await reopenBrowse();
  await page.locator(`[data-testid=tile][data-path="${file}"]`).dblclick();
  const panel = page.getByTestId("caption-panel");
  await panel.getByRole("radio", { name: "Vorlink roster" }).click();
  const hand = people.find((p) => p.display_name === "Ada Brook");
  const card = panel.getByTestId("vorlink-cards").getByRole("button", { name: /Ada Brook/ });
  if ((await card.getAttribute("aria-pressed")) !== "true") await card.click();
  await eventually(async () => {
    const tags = await wire.cmd("photo_iptc_tags_list", { filePath: file });
    assert.ok(tags.some((x) => x.subject_id === hand.id), JSON.stringify(tags));
  });
  // And a player of the folder's roster file, tagged the same way.
  await bindRoster(wire, photos, "Riverside roster", [rosterRow({ shortcode: "lh", full_name: "Leonard Hofstadter", jersey: "7" })]);
  await page.keyboard.press("Escape");
  await page.locator(`[data-testid=tile][data-path="${file}"]`).dblclick();
  await panel.getByRole("radio", { name: "IPTC roster" }).click();
  await panel.getByTitle(/^Tag Leonard Hofstadter/).click();
  await eventually(async () => {
    const tags = await wire.cmd("photo_iptc_tags_list", { filePath: file });
    assert.ok(tags.some((x) => x.tag_kind === "csv_roster" && x.roster_code === "lh"), JSON.stringify(tags));
  });
  await page.keyboard.press("Escape");

  // Find faces again, then Embed.
  await go(page, "/process");
  await page.getByRole("button", { name: "Find faces (3)" }).click({ timeout: 30000 });
  await toast("Detected 3 face(s) across 3 photo(s).");
  const photo = (await wire.cmd("processing_list_photos", { jobId })).find((p) => p.file_path === file);
  const linked = (await wire.cmd("processing_list_photo_subjects", { photoId: photo.id })).map((s) => s.subject_display_name);
  const expected = [...new Set(["Leonard Hofstadter", "Ada Brook", ...linked])];
  await page.getByRole("button", { name: /^Embed metadata \([1-9]\d*\)$/ }).click();
  await page.getByRole("dialog", { name: "Embed metadata?" }).getByRole("button", { name: "Embed now" }).click();
  await page.locator(".tl-toast").filter({ hasText: /^✓?Embedded metadata in [1-9]\d* of [1-9]\d* \(0 errored\)\./ }).first().waitFor({ timeout: 30000 });

  const [tags] = JSON.parse(execFileSync("exiftool", ["-j", "-XMP-iptcExt:PersonInImage", "-IPTC:Caption-Abstract", "-IPTC:Keywords", "--", file], { encoding: "utf8" }));
  const list = (v) => [].concat(v ?? []).map(String);
  assert.deepEqual(list(tags.PersonInImage).sort(), [...expected].sort(), JSON.stringify(tags));
  assert.deepEqual(list(tags.Keywords).sort(), [...expected].sort(), JSON.stringify(tags));
  const caption = String(tags["Caption-Abstract"]);
  for (const name of expected) assert.equal(caption.split(name).length - 1, 1, `${name} once in ${caption}`);
  // People are told apart in the sequence.
  assert.equal(caption.split("; ").length, expected.length, caption);
});
