// Headshots on a team in Chromium against the headless program: two generated
// JPEGs are picked, staged with names and Person IDs from their file names
// and the team's base, and indexed. Without face models on this machine the
// program answers every item with which models are missing and where they
// go: the screen must say so, create nobody and keep both cards staged.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { go } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("headshots: two picked JPEGs are staged on a team and the index reports the missing face engine per person", async () => {
  const org = await wire.cmd("organizations_create", { payload: { name: "Harbour Gulls", org_type: null, notes: null } });
  const cat = await wire.cmd("categories_create", { payload: { organization_id: org.id, name: "Beach", description: null } });
  const sub = await wire.cmd("subcategories_create", {
    payload: { category_id: cat.id, name: "Varsity", display_name: null, description: null, team_name: "Gulls", reference_base: "hg" },
  });
  // An earlier person of the team: new Person IDs continue after hg0003.
  await wire.cmd("subjects_create", {
    payload: { external_id: "HG0003", display_name: "Old Timer", organization_id: org.id, is_staff: false, grade_or_year: null, team_or_group: null, notes: null, category_id: cat.id, subcategory_id: sub.id, jersey_number: null, position: null, reference: null },
  });
  const jane = join(app.home, "12_Jane_Doe.jpg");
  const mia = join(app.home, "Mia_7.jpg");
  makeJpeg(jane, 90, 160, 200);
  makeJpeg(mia, 160, 160, 200);

  await go(page, "/subjects");
  await page.getByTestId("org-row").click();
  await page.getByTestId("category-row").click();
  await page.getByTestId("subcategory-row").click();
  const area = page.getByTestId("headshot-area");
  await area.getByText("Drop headshots into Varsity").waitFor();
  await area.getByText(/^or click to browse — JPG/).waitFor();
  await area.getByText("Person IDs continue from hg0004 · Team: Gulls").waitFor();

  // The headless program has no native picker: the page asks for the paths.
  await page.getByTestId("headshot-drop").click();
  const picker = page.getByRole("dialog", { name: "Add headshots" });
  await picker.getByLabel("File paths, one a line").fill(`${jane}\n${mia}\n`);
  await picker.getByRole("button", { name: "Open" }).click();

  const staged = page.getByTestId("staged-headshots");
  await staged.getByText("2 ready to index").waitFor();
  await staged.getByText("reading jersey numbers…").waitFor({ state: "detached", timeout: 15000 });
  const values = (label) => staged.getByLabel(label, { exact: true }).evaluateAll((els) => els.map((e) => e.value));
  assert.deepEqual(await values("Name"), ["Jane Doe", "Mia"]);
  assert.deepEqual(await values("#"), ["", "7"]);
  assert.deepEqual(await staged.getByTestId("staged-person-id").allTextContents(), ["hg0004", "hg0005"]);
  await screenshot(page, "headshots-staged");

  await staged.getByRole("button", { name: "Index 2" }).click();
  const report = page.locator(".tl-toast").filter({ hasText: "Indexed 0; 2 need attention" });
  await report.waitFor({ timeout: 15000 });
  // The answer names the missing models and the folder they go in.
  const models = join(app.home, ".local/share/com.tarnsvale.local/models");
  const why = `Jane Doe, Mia: The face detector and face recogniser models are missing — put tvl_face_det_v1.onnx and tvl_face_rec_v0.onnx in ${models}, then restart Tarnsvale Veverur`;
  const text = await report.first().textContent();
  assert.equal(text.includes(why), true, text);
  // Nothing was created and both cards stay for another try.
  await staged.getByRole("button", { name: "Index 2" }).waitFor();
  assert.equal(await page.getByTestId("staged-card").count(), 2);
  const people = await wire.cmd("subjects_list_by_org", { organizationId: org.id });
  assert.deepEqual(people.map((p) => p.external_id), ["HG0003"]);
  await screenshot(page, "headshots-index-report");
});
