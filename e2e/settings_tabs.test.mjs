// The settings tabs of the browsing, matching and caption-template
// subsystems in Chromium against the headless program: each control shows
// the stored value, writes what the back end reads, and shows it again after
// a reload.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();
const setting = (key) => wire.cmd("settings_get", { key });

// The settings screen on one tab, loaded afresh.
async function openTab(label) {
  await page.goto(`${app.origin}/settings`);
  await page.locator("aside").getByRole("button", { name: new RegExp(`^${label}`) }).click();
  return page.getByTestId("settings-content");
}

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 1000 } }));
  // A loaded machine may take its time over the first screens.
  page.setDefaultTimeout(20000);
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("Browse & Preview: the photo window's advance and the cull view's switches survive a reload", async () => {
  let tab = await openTab("Browse & Preview");
  const advance = tab.getByLabel("Move to the next photo after rating");
  await tab.getByTestId("thumbnail-cache").getByText(/files ·/).waitFor();
  // Nothing stored yet: the photo window advances.
  assert.equal(await setting("preview_auto_advance_on_rate"), null);
  await eventually(async () => assert.equal(await advance.isChecked(), true), 5000);
  await advance.uncheck();
  await eventually(async () => assert.equal(await setting("preview_auto_advance_on_rate"), "false"), 5000);
  await tab.getByLabel("Move to the next photo after a star rating").uncheck();
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.cull.advanceOnStar")), "false");
  await screenshot(page, "settings-browse-preview");

  await page.reload();
  tab = await openTab("Browse & Preview");
  await tab.getByTestId("thumbnail-cache").waitFor();
  await eventually(async () => assert.equal(await tab.getByLabel("Move to the next photo after rating").isChecked(), false), 5000);
  assert.equal(await tab.getByLabel("Move to the next photo after a star rating").isChecked(), false);
  assert.equal(await tab.getByLabel("Move to the next photo after a colour label").isChecked(), true);

  // The cache card trims through the back end and says what it did.
  await tab.getByRole("button", { name: "Reclaim now" }).click();
  await toast("Nothing to reclaim. All thumbnails match their photos.");
});

test("Vorlink Settings: scope, a threshold and a cue are stored as the runs read them", async () => {
  let tab = await openTab("Vorlink Settings");
  const scope = tab.getByLabel("Match faces against");
  const auto = tab.getByLabel("Auto-approve at similarity");
  const kit = tab.getByLabel("Team colour boost");
  // Seeded and default values as the readers take them.
  await eventually(async () => assert.equal(await auto.inputValue(), "0.35"), 5000);
  assert.equal(await scope.inputValue(), "job");
  // The detector's field fills from its own read, which may land after the others.
  const confidence = await setting("detection_quality_threshold");
  await eventually(async () => assert.equal(await tab.getByLabel("Face detector confidence").inputValue(), confidence), 5000);
  assert.equal(await kit.isChecked(), false);
  assert.equal(await tab.getByLabel("Reference guardrail").isChecked(), true);

  await scope.selectOption({ label: "Everyone indexed" });
  await eventually(async () => assert.equal(await setting("match_scope"), "global"), 5000);
  await auto.fill("0.5");
  await auto.press("Enter");
  await eventually(async () => assert.equal(await setting("auto_stamp_threshold"), "0.5"), 5000);
  // Out of range: refused, the stored value comes back.
  await auto.fill("2");
  await auto.press("Enter");
  await toast("Auto-approve at similarity: enter a number from 0 to 1.01");
  assert.equal(await auto.inputValue(), "0.5");
  assert.equal(await setting("auto_stamp_threshold"), "0.5");
  await kit.check();
  await eventually(async () => assert.equal(await setting("disable_team_color_boost_for_jobs"), "0"), 5000);
  await screenshot(page, "settings-vorlink");

  await page.reload();
  tab = await openTab("Vorlink Settings");
  await eventually(async () => assert.equal(await tab.getByLabel("Auto-approve at similarity").inputValue(), "0.5"), 5000);
  // Each setting arrives on its own answer after a reload.
  await eventually(async () => assert.equal(await tab.getByLabel("Match faces against").inputValue(), "global"), 5000);
  await eventually(async () => assert.equal(await tab.getByLabel("Team colour boost").isChecked(), true), 5000);
});

test("Vorlink Metadata: the default caption templates and the default XMP template are edited and stored", async () => {
  const org = await wire.cmd("organizations_create", { payload: { name: "Harbour", org_type: null, notes: null } });
  let tab = await openTab("Vorlink Metadata");
  // One default template: at first {person_name} in the person fields, so
  // the people field is on and the keywords are off.
  await eventually(async () => assert.equal(await tab.getByLabel("XMP PersonInImage template").inputValue(), "{person_name}"), 5000);
  const keywords = tab.getByLabel("IPTC Keywords template");
  assert.equal(await keywords.isDisabled(), true);
  // The default set inherits from nothing: no badge, no reset.
  assert.equal(await tab.getByText(/^Inheriting from/).count(), 0);
  assert.equal(await tab.getByRole("button", { name: "Reset to default" }).count(), 0);

  // A blank enabled field is refused by the validator and nothing is stored.
  await tab.getByRole("checkbox", { name: "IPTC Keywords" }).check();
  await tab.getByRole("button", { name: "Save templates" }).click();
  await toast("1 validation issue(s)");
  const stored = await wire.cmd("templates_app_default");
  assert.equal(stored.fields.find((f) => f.target === "Keywords").enabled, false);

  await keywords.fill("{person_name}, {team}");
  await tab.getByRole("button", { name: "Save templates" }).click();
  await toast("Templates saved");
  const saved = await wire.cmd("templates_app_default");
  assert.equal(saved.fields.find((f) => f.target === "Keywords").template, "{person_name}, {team}");
  // It is the template the photo window and the metadata editor read, shown below at once.
  assert.equal(JSON.parse(await setting("iptc_default_template")).keywords, "{person_name}, {team}");
  await tab.getByTestId("default-xmp-template").getByRole("row", { name: /^Keywords/ }).getByText("{person_name}, {team}", { exact: true }).waitFor();
  // An organization without its own set writes the new default.
  const effective = await wire.cmd("templates_effective_for_org", { organizationId: org.id });
  assert.equal(effective.source, "app_default");
  assert.equal(effective.set.fields.find((f) => f.target === "Keywords").template, "{person_name}, {team}");
  await screenshot(page, "settings-vorlink-metadata");

  await page.reload();
  tab = await openTab("Vorlink Metadata");
  await eventually(async () => assert.equal(await tab.getByLabel("IPTC Keywords template").inputValue(), "{person_name}, {team}"), 5000);

  // The default XMP template is edited in the metadata editor and stored there.
  const xmp = tab.getByTestId("default-xmp-template");
  await xmp.getByRole("row", { name: /^Title object name/ }).getByText("{person_name}", { exact: true }).waitFor();
  await tab.getByRole("button", { name: "Edit in the metadata editor…" }).click();
  await page.waitForURL(`${app.origin}/metadata`);
  await page.getByTestId("template-banner").getByText("Default XMP Template").waitFor();
  await page.getByLabel("Title object name", { exact: true }).fill("{person_name} · {team}");
  await page.getByLabel("Description", { exact: true }).fill("{sequence} at the park");
  await page.getByRole("button", { name: "Save as Default" }).click();
  await toast("Default XMP template saved");
  await eventually(async () => assert.equal(JSON.parse(await setting("iptc_default_template")).title_object_name, "{person_name} · {team}"), 5000);
  tab = await openTab("Vorlink Metadata");
  await tab.getByTestId("default-xmp-template").getByText("{person_name} · {team}", { exact: true }).waitFor();
  // The caption saved there is the one the editor above shows and a job without a set of its own writes.
  await eventually(async () => assert.equal(await tab.getByLabel("IPTC Caption-Abstract template").inputValue(), "{sequence} at the park"), 5000);
  const job = await wire.cmd("jobs_create", { payload: { external_id: "F-1", name: "Final", organization_id: org.id, shoot_date: null, source_folder: null, notes: null } });
  const forJob = await wire.cmd("templates_effective_for_job", { jobId: job.id });
  assert.equal(forJob.source, "app_default");
  assert.equal(forJob.set.fields.find((f) => f.target === "Caption-Abstract").template, "{sequence} at the park");
});
