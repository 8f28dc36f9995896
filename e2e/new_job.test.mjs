// New jobs made from the interface in Chromium against the headless program:
// from the organization page with a photo folder, then from the processing
// screen on the same folder, taking over the first job's roster, with photos
// scanned into it and its workspace, where faces are matched, reachable.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { answerPath, go } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let org;
let shoot;

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();
const jobDialog = () => page.getByRole("dialog").filter({ has: page.getByText("New Job", { exact: true }) });

before(async () => {
  app = await startApp();
  // The page may show only files under the home folder.
  shoot = join(app.home, "shoot");
  mkdirSync(shoot);
  makeJpeg(join(shoot, "a.jpg"), 90);
  makeJpeg(join(shoot, "b.jpg"), 160);
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  // A loaded machine may take its time over the first screens.
  page.setDefaultTimeout(20000);
  org = await wire.cmd("organizations_create", { payload: { name: "Riverside FC", org_type: null, notes: null } });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("the organization page creates a job on a photo folder and opens it", async () => {
  await page.goto(`${app.origin}/organizations/${org.id}`);
  await page.getByText("No jobs yet.").waitFor();
  await page.getByRole("button", { name: "New job" }).click();
  const dialog = jobDialog();
  // The organization is the page's own and cannot be changed.
  assert.equal(await dialog.getByLabel("Organization *").isDisabled(), true);
  // The organizations load after the dialog opens.
  await eventually(async () => assert.equal(await dialog.getByLabel("Organization *").inputValue(), String(org.id)));
  await dialog.getByRole("button", { name: "Create" }).click();
  await toast("Job ID is required");
  await dialog.getByLabel("Job ID *").fill(" RF-1 ");
  await dialog.getByLabel("Name *").fill("League match");
  await dialog.getByLabel("Event Date").fill("2026-12-12");
  await dialog.getByLabel("Notes").fill("Home game");
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, shoot);
  // The answer is granted to the program before the dialog takes it.
  await eventually(async () => assert.equal(await dialog.getByLabel("Photo folder").inputValue(), shoot));
  await screenshot(page, "new-job-dialog");
  await dialog.getByRole("button", { name: "Create" }).click();
  await toast("Job created");
  await page.waitForURL(/\/jobs\/\d+$/);
  await page.getByRole("heading", { name: "League match" }).waitFor();

  const [job] = await wire.cmd("jobs_list_by_org", { organizationId: org.id });
  assert.deepEqual(
    [job.external_id, job.name, job.shoot_date, job.source_folder, job.notes, job.status],
    ["RF-1", "League match", "2026-12-12", shoot, "Home game", "draft"],
  );
  assert.equal(page.url(), `${app.origin}/jobs/${job.id}`);
  await page.goto(`${app.origin}/organizations/${org.id}`);
  await page.getByTestId("org-counts").getByText("0 subjects · 1 job").waitFor();
  await page.getByRole("link", { name: /League match/ }).waitFor();
});

test("the processing screen creates a job, takes over the folder's roster and scans photos into it", async () => {
  const [first] = await wire.cmd("jobs_list_by_org", { organizationId: org.id });
  const ada = await wire.cmd("subjects_create", {
    payload: { organization_id: org.id, external_id: "RF7", display_name: "Ada Brook", grade_or_year: null, team_or_group: null, jersey_number: "7", position: null, reference: null, is_staff: false, notes: null, category_id: null, subcategory_id: null },
  });
  await wire.cmd("assignments_create", { payload: { job_id: first.id, subject_id: ada.id, stamp_value: "EV7", secondary_code: null } });

  await go(page, "/process");
  await page.getByTestId("process-screen").waitFor();
  await page.getByRole("button", { name: "New job" }).click();
  const dialog = jobDialog();
  // The only organization is chosen already; the folder is typed this time.
  await eventually(async () => assert.equal(await dialog.getByLabel("Organization *").inputValue(), String(org.id)));
  await dialog.getByLabel("Job ID *").fill("RF-2");
  await dialog.getByLabel("Name *").fill("Cup final");
  const inherit = dialog.getByLabel("Take over the roster of the latest job on this folder");
  assert.equal(await inherit.isDisabled(), true);
  await dialog.getByLabel("Photo folder").fill(shoot);
  assert.equal(await inherit.isChecked(), true);
  await dialog.getByRole("button", { name: "Create" }).click();
  await toast("Job created");

  const second = (await wire.cmd("jobs_list_by_org", { organizationId: org.id })).find((j) => j.external_id === "RF-2");
  assert.ok(second, "the job is stored");
  assert.equal(await page.getByLabel("Job").inputValue(), String(second.id));
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.process.selected-job")), String(second.id));
  const roster = await wire.cmd("assignments_list_for_job", { jobId: second.id });
  assert.deepEqual(
    roster.map((a) => [a.subject_id, a.stamp_value]),
    [[ada.id, "EV7"]],
  );

  // The folder the dialog asked for is scanned at once: no second pick.
  await toast("Scanned 2 files: 2 new, 0 already known, 0 unsupported.");
  await page.getByTestId("process-photo").nth(1).waitFor();
  assert.equal(await page.getByRole("dialog").filter({ has: page.getByLabel("File path") }).count(), 0);
  assert.equal((await wire.cmd("processing_list_photos", { jobId: second.id })).length, 2);
  assert.equal(await page.getByRole("button", { name: "Find faces (2)" }).isEnabled(), true);
  await screenshot(page, "process-new-job");

  // A reload keeps the new job chosen: it is in the job list the screen reads.
  await page.reload();
  await page.getByTestId("process-photo").nth(1).waitFor();
  assert.equal(await page.getByLabel("Job").inputValue(), String(second.id));
  await page.getByRole("link", { name: "Open workspace" }).click();
  await page.waitForURL(`${app.origin}/jobs/${second.id}/workspace`);
  await page.getByTestId("workspace").waitFor();
});

test("the processing screen's job dialog asks for an organization when there are several", async () => {
  const other = await wire.cmd("organizations_create", { payload: { name: "Lakeside", org_type: null, notes: null } });
  await page.goto(`${app.origin}/process`);
  await page.getByTestId("process-screen").waitFor();
  await page.getByRole("button", { name: "New job" }).click();
  const dialog = jobDialog();
  await dialog.getByLabel("Job ID *").fill("LS-1");
  await dialog.getByLabel("Name *").fill("Training");
  await dialog.getByRole("button", { name: "Create" }).click();
  await toast("Organization is required");
  await dialog.getByLabel("Organization *").selectOption({ label: "Lakeside" });
  await dialog.getByRole("button", { name: "Create" }).click();
  await toast("Job created");
  const [job] = await wire.cmd("jobs_list_by_org", { organizationId: other.id });
  assert.deepEqual([job.external_id, job.source_folder], ["LS-1", null]);
  assert.equal(await page.getByLabel("Job").inputValue(), String(job.id));
});
