// The Dashboard's quick actions lead to the step their labels name: "New
// roster" opens the new-roster dialog, "Run Vorlink" the processing screen,
// and a recent folder without a job opens New Job on that folder, whose
// photos are scanned as soon as the job exists.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makePhotos } from "./support/faces.mjs";
import { go } from "./support/pages.mjs";
import { openWiredPage } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let shoot;

before(async () => {
  app = await startApp();
  shoot = join(app.home, "Pictures", "Saturday");
  mkdirSync(shoot, { recursive: true });
  makePhotos(shoot, [
    ["IMG_0001.jpg", 320, 240, null],
    ["IMG_0002.jpg", 320, 240, null],
  ]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(8000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await wire.cmd("organizations_create", { payload: { name: "Riverside FC", org_type: null, notes: null } });
  await wire.cmd("settings_set", { key: "browse_recent", value: JSON.stringify([shoot]) });
  await page.reload();
  await page.getByRole("menubar").waitFor();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("dashboard: New roster opens the new-roster dialog", async () => {
  await go(page, "/dashboard");
  await page.getByRole("button", { name: "New roster", exact: true }).click();
  await page.getByRole("dialog", { name: "New roster" }).waitFor();
  assert.match(page.url(), /\/rosters$/);
});

test("dashboard: Run Vorlink opens the processing screen", async () => {
  await go(page, "/dashboard");
  await page.getByRole("button", { name: "Run Vorlink", exact: true }).click();
  await page.getByTestId("process-screen").waitFor();
});

test("dashboard: Run Vorlink on a recent folder makes its job and scans its photos", async () => {
  await go(page, "/dashboard");
  const card = page.getByTestId("recent-card").filter({ hasText: "Saturday" });
  await card.getByRole("button", { name: "Run Vorlink →" }).click();
  const dialog = page.getByRole("dialog").filter({ has: page.getByText("New Job", { exact: true }) });
  await eventually(async () => assert.equal(await dialog.getByLabel("Photo folder").inputValue(), shoot));
  await dialog.getByLabel("Job ID *").fill("SAT-1");
  await dialog.getByLabel("Name *").fill("Saturday");
  await dialog.getByRole("button", { name: "Create" }).click();
  await page.getByTestId("process-photo").nth(1).waitFor({ timeout: 30000 });
  const [job] = (await wire.cmd("jobs_list")).filter((j) => j.external_id === "SAT-1");
  assert.equal(job.source_folder, shoot);
  assert.equal((await wire.cmd("processing_list_photos", { jobId: job.id })).length, 2);
});
