// Face models in the user's data folder, in Chromium against the headless
// program: with the generated models in $XDG_DATA_HOME/com.tarnsvale.local/models
// the engine runs, the diagnostics report says so, and a tight headshot
// (the face fills it) indexed on the subjects screen gets its reference face
// through the detector's scale retry; a model moved out then shows as
// missing in the settings and the report while the program keeps running.
// Without models the report says why the engine is unavailable, and the
// process screen and the headshot section say which models are missing and
// where to put them.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { go } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

const root = new URL("..", import.meta.url).pathname;
const made = mkdtempSync(join(tmpdir(), "tvl-e2e-models-"));
let browser;
const started = [];

before(async () => {
  execFileSync("/usr/bin/python3", [join(root, "tests/fixtures/make_onnx_models.py"), made]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const s of started) {
    await s.app.stop();
    rmSync(s.data, { recursive: true, force: true });
  }
  rmSync(made, { recursive: true, force: true });
});

// A program whose data folder holds `files` ("from=to" renames) in models/;
// or, given an earlier start (stopped with its home kept), the same program
// started again on its home and data folder.
async function startWithModels(files, earlier = null) {
  const data = earlier?.data ?? mkdtempSync(join(tmpdir(), "tvl-e2e-data-"));
  const models = join(data, "com.tarnsvale.local", "models");
  if (earlier === null && files.length > 0) {
    mkdirSync(models, { recursive: true, mode: 0o700 });
    for (const f of files) {
      const [from, to = from] = f.split("=");
      copyFileSync(join(made, from), join(models, to));
    }
  }
  const app = await startApp({ env: { XDG_DATA_HOME: data }, home: earlier?.app.home ?? null });
  if (earlier === null) started.push({ app, data });
  else started.find((s) => s.app === earlier.app).app = app;
  const { page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 900 } });
  return { app, page, wire, models, data };
}

async function makeTeam(wire, name) {
  const org = await wire.cmd("organizations_create", { payload: { name, org_type: null, notes: null } });
  const cat = await wire.cmd("categories_create", { payload: { organization_id: org.id, name: "Juniors", description: null } });
  const sub = await wire.cmd("subcategories_create", {
    payload: { category_id: cat.id, name: "Red", display_name: null, description: null, team_name: null, reference_base: "fm" },
  });
  return { org, cat, sub };
}

async function openTeam(page) {
  await go(page, "/subjects");
  await page.getByTestId("org-row").click();
  await page.getByTestId("category-row").click();
  await page.getByTestId("subcategory-row").click();
  return page.getByTestId("headshot-area");
}

const roleState = (report, role) => report.engine_models.models.find((m) => m.role === role);

test("face models: from the data folder the engine runs, a tight headshot gets a reference face, and a model moved out shows as missing", async () => {
  const { app, page, wire, models } = await startWithModels([
    "bright_tvl_face_det_v1_anchor_limit.onnx=tvl_face_det_v1.onnx",
    "tvl_face_rec_v0.onnx",
  ]);
  const report = await wire.cmd("diagnostics_report");
  assert.equal(report.engine_available, true, JSON.stringify(report.engine_models));
  assert.equal(report.engine_init_error, null);
  assert.deepEqual(roleState(report, "face detector"), { role: "face detector", file: "tvl_face_det_v1.onnx", folder: models, state: "loaded" });
  assert.equal(roleState(report, "face recogniser").state, "loaded");
  assert.equal(report.engine_models.line, "");

  // A 150 x 150 headshot that the face fills: the first pass finds nothing.
  const { org } = await makeTeam(wire, "Fell Runners");
  const headshot = join(app.home, "Ann_Tarr.jpg");
  makeJpeg(headshot, 240, 150, 150);
  const area = await openTeam(page);
  await area.getByText("Drop headshots into Red").waitFor();
  assert.equal(await page.getByTestId("face-engine-line").count(), 0, "no engine line while the engine runs");
  await page.getByTestId("headshot-drop").click();
  const picker = page.getByRole("dialog", { name: "Add headshots" });
  await picker.getByLabel("File paths, one a line").fill(`${headshot}\n`);
  await picker.getByRole("button", { name: "Open" }).click();
  const staged = page.getByTestId("staged-headshots");
  await staged.getByText("1 ready to index").waitFor();
  await staged.getByText("reading jersey numbers…").waitFor({ state: "detached", timeout: 15000 });
  await staged.getByRole("button", { name: "Index 1" }).click();
  await page.locator(".tl-toast").filter({ hasText: "Indexed 1" }).first().waitFor({ timeout: 15000 });
  const people = await wire.cmd("subjects_list_by_org", { organizationId: org.id });
  assert.equal(people.length, 1, JSON.stringify(people));
  const refs = await wire.cmd("processing_list_subject_embeddings", { subjectId: people[0].id });
  assert.equal(refs.length, 1, JSON.stringify(refs));
  await screenshot(page, "face-models-tight-headshot");

  // The recogniser moved out while the program runs.
  renameSync(join(models, "tvl_face_rec_v0.onnx"), join(app.home, "tvl_face_rec_v0.onnx"));
  await go(page, "/settings");
  await page.getByRole("button", { name: /Vorlink Settings/ }).click();
  const section = page.getByTestId("face-engine-section");
  const row = section.getByTestId("face-model-row").filter({ hasText: "face recogniser" });
  assert.equal(await row.getByTestId("face-model-state").textContent(), "missing");
  assert.equal(
    await section.getByTestId("face-model-row").filter({ hasText: "face detector" }).getByTestId("face-model-state").textContent(),
    "loaded",
  );
  assert.deepEqual(await section.getByTestId("face-engine-folders").locator("li").allTextContents(), report.engine_models.folders);
  await screenshot(page, "face-models-settings-missing");
  const later = await wire.cmd("diagnostics_report");
  // The indexing calibrated the organization's approval bar: the report and the settings name it.
  assert.match(later.engine_models.approval_bar, new RegExp(`^0\\.\\d{3}, .*\\(organization ${org.id}\\)$`));
  assert.equal(
    await section.getByTestId("face-engine-approval-bar").textContent(),
    `Faces are named automatically only at or above ${later.engine_models.approval_bar}; the others wait in Review.`,
  );
  assert.equal(roleState(later, "face recogniser").state, "missing");
  assert.equal(roleState(later, "face recogniser").folder, null);
  // Still running: the engine in memory, and every other command.
  assert.equal(later.engine_available, true);
  assert.equal((await wire.cmd("organizations_list")).length, 1);
});

test("face models: without models the report says why, and the screens say which models are missing and where to put them", async () => {
  const { page, wire, models } = await startWithModels([]);
  const report = await wire.cmd("diagnostics_report");
  assert.equal(report.engine_available, false);
  assert.equal(report.engine_recognizer, "(unavailable)");
  assert.match(report.engine_init_error, /^model files not found — no models folder at /);
  const line = `The face detector and face recogniser models are missing — put tvl_face_det_v1.onnx and tvl_face_rec_v0.onnx in ${models}, then restart Tarnsvale Veverur.`;
  assert.equal(report.engine_models.line, line);
  assert.equal(roleState(report, "face detector").state, "missing");

  await go(page, "/process");
  assert.equal(await page.getByTestId("process-screen").getByTestId("face-engine-line").textContent(), line);
  await makeTeam(wire, "Lake Swimmers");
  const area = await openTeam(page);
  assert.equal(await area.getByTestId("face-engine-line").textContent(), line);
  await screenshot(page, "face-models-missing-line");
});

test("face models: after a restart the settings name the last indexing's bar, with a worn number as the only confirmation", async () => {
  const first = await startWithModels(["bright_tvl_face_det_v1_anchor_limit.onnx=tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"]);
  const { org, cat, sub } = await makeTeam(first.wire, "Tarn Harriers");
  const headshot = join(first.app.home, "Bo_Fell.jpg");
  makeJpeg(headshot, 240, 150, 150);
  const indexed = await first.wire.cmd("processing_index_headshots", {
    organizationId: org.id,
    categoryId: cat.id,
    subcategoryId: sub.id,
    items: [{ file_path: headshot, display_name: "Bo Fell", external_id: "BF1", jersey_number: "9", position: null }],
  });
  assert.equal(indexed.created, 1, JSON.stringify(indexed));
  const bar = (await first.wire.cmd("diagnostics_report")).engine_models.approval_bar;
  await first.page.close();
  await first.app.stop({ keepHome: true });

  const again = await startWithModels([], first);
  // Computed from the stored references once the engine is up.
  const restored = await eventually(async () => {
    const now = (await again.wire.cmd("diagnostics_report")).engine_models.approval_bar;
    assert.notEqual(now, null);
    return now;
  });
  assert.equal(restored, bar);
  // The bars, where they came from, the recogniser by its file and id, and
  // a worn number as the only confirmation between the floor and the sure bar.
  assert.match(
    restored,
    new RegExp(
      "^0\\.430, or 0\\.390 with a worn number confirming — nothing else confirms while team colour boosting is off " +
        "\\(floor 0\\.390 and sure bar 0\\.430 of the recogniser tvl_face_rec_v0\\.onnx \\(model id adaface_ir101_ft_v5\\): " +
        `its impostor tail .*; auto threshold 0\\.350; .*\\(organization ${org.id}\\)$`,
    ),
  );
  assert.doesNotMatch(restored, /kit colour/);
  await go(again.page, "/settings");
  await again.page.getByRole("button", { name: /Vorlink Settings/ }).click();
  assert.equal(
    await again.page.getByTestId("face-engine-section").getByTestId("face-engine-approval-bar").textContent(),
    `Faces are named automatically only at or above ${restored}; the others wait in Review.`,
  );
  await screenshot(again.page, "face-models-bar-after-restart");
});
