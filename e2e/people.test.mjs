// The people, jobs and reports screens in Chromium against the headless
// program: an organization with a team and people, a CSV round trip with its
// preview, assigning a category to a job with numbered IDs, the report CSV,
// the dashboard and the organization page. Each step leaves a screenshot.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { answerPath, go } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let orgId;

const VIEWPORT = { width: 1440, height: 900 };

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: VIEWPORT }));
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("people: an organization, a category with a team, people added, edited inline, selected and moved", async () => {
  await go(page, "/subjects");
  await page.getByText("Create an organization to get started").waitFor();
  await page.getByRole("button", { name: "+ New organization" }).click();
  const orgDialog = page.getByRole("dialog", { name: "New organization" });
  await orgDialog.getByLabel("Name").fill("  Northside Volleyball ");
  await orgDialog.getByRole("button", { name: "Create" }).click();
  await toast("Northside Volleyball created");
  orgId = (await wire.cmd("organizations_list"))[0].id;

  await page.getByRole("button", { name: "+ New category" }).click();
  const form = page.getByTestId("category-form");
  // Save says what it still needs while it is off.
  const save = form.getByRole("button", { name: "Save" });
  for (const [category, subcategory, needs] of [["", "", "Category and Subcategory"], ["Varsity", "", "Subcategory"], ["", "Girls", "Category"]]) {
    await form.getByLabel("Category", { exact: true }).fill(category);
    await form.getByLabel("Subcategory").fill(subcategory);
    assert.equal(await save.isDisabled(), true);
    assert.equal(await form.getByTestId("category-form-needs").textContent(), `Fill in ${needs} to save: people are filed in a category's subcategory.`);
  }
  await form.getByLabel("Category", { exact: true }).fill("Varsity");
  await form.getByLabel("Subcategory").fill("Girls");
  assert.equal(await form.getByTestId("category-form-needs").count(), 0);
  await form.getByLabel("Team / School").fill("Northside");
  await form.getByLabel("Person ID base").fill("ns");
  await form.getByRole("button", { name: "Save" }).click();
  await toast("Category created");
  await page.getByTestId("subcategory-row").filter({ hasText: "Girls" }).click();

  // Two people through the dialog; the team scope is their default.
  for (const [pid, name, jersey] of [["ns0001", "Jane Doe", "12"], ["ns0002", "Mia Park", "2"]]) {
    await page.getByRole("button", { name: "+ Add person" }).click();
    const d = page.getByRole("dialog", { name: "New Subject" });
    await d.getByLabel("Person ID *").fill(pid);
    await d.getByLabel("Display Name *").fill(name);
    await d.getByLabel("Jersey #").fill(jersey);
    await d.getByRole("button", { name: "Create" }).click();
    await toast("Subject created");
  }
  await page.getByTestId("subject-card").nth(1).waitFor();
  const subs = await wire.cmd("subcategories_list_by_org", { organizationId: orgId });
  const people = await wire.cmd("subjects_list_by_org", { organizationId: orgId });
  assert.deepEqual(people.map((p) => [p.display_name, p.subcategory_id]), [["Jane Doe", subs[0].id], ["Mia Park", subs[0].id]]);

  // Two more people outside the team, whose Person IDs the job numbering continues after.
  for (const [pid, name, staff] of [["GP260007", "Old Timer", false], ["gp260012", "Coach Lee", true]]) {
    await wire.cmd("subjects_create", {
      payload: { external_id: pid, display_name: name, organization_id: orgId, is_staff: staff, grade_or_year: null, team_or_group: null, notes: null, category_id: null, subcategory_id: null, jersey_number: null, position: null, reference: null },
    });
  }

  // An inline edit sends the whole record; only the position changes.
  const mia = page.getByTestId("subject-card").filter({ has: page.getByText("ns0002") });
  await mia.getByLabel("Position").fill(" Setter ");
  await mia.getByLabel("Position").press("Enter");
  await page.waitForFunction(() => [...document.querySelectorAll("[aria-label=Position]")].some((e) => e.className.includes("border-green")));
  const saved = (await wire.cmd("subjects_list_by_org", { organizationId: orgId })).find((p) => p.external_id === "ns0002");
  assert.deepEqual([saved.position, saved.jersey_number, saved.display_name, saved.subcategory_id], ["Setter", "2", "Mia Park", subs[0].id]);

  // A failed inline save says so and restores the stored value.
  const jane = people[0];
  await wire.cmd("subjects_delete", { id: jane.id });
  const janeCard = page.getByTestId("subject-card").filter({ has: page.getByText("ns0001") });
  await janeCard.getByLabel("Position").fill("Libero");
  await janeCard.getByLabel("Position").press("Enter");
  await toast("Save failed:");
  assert.equal(await janeCard.getByLabel("Position").inputValue(), "");
  await wire.cmd("subjects_create", {
    payload: { external_id: "ns0001", display_name: "Jane Doe", organization_id: orgId, is_staff: false, grade_or_year: null, team_or_group: null, notes: null, category_id: subs[0].category_id, subcategory_id: subs[0].id, jersey_number: "12", position: null, reference: null },
  });

  // Shift-click selects the range from the anchor; Escape clears it.
  await page.getByTestId("org-row").click();
  await page.getByText("4 people", { exact: false }).count();
  const cards = page.getByTestId("subject-card");
  await cards.nth(3).waitFor();
  await cards.nth(0).getByRole("button", { name: /^\d+ faces?$/ }).click();
  await cards.nth(2).getByRole("button", { name: /^\d+ faces?$/ }).click({ modifiers: ["Shift"] });
  await page.getByTestId("selection-bar").getByText("3 selected").waitFor();
  await screenshot(page, "subjects");
  // Open toasts take Escape first; then it clears the selection.
  for (let i = 0; i < 8 && (await page.getByTestId("selection-bar").count()) > 0; i++) await page.keyboard.press("Escape");
  assert.equal(await page.getByTestId("selection-bar").count(), 0);

  // Dragging an unselected card moves only that card onto the team.
  await page.getByTestId("category-row").click();
  await page.getByTestId("subcategory-row").waitFor();
  await page.getByTestId("org-row").click();
  const old = cards.filter({ has: page.getByText("GP260007") });
  await old.dragTo(page.getByTestId("category-row"));
  await toast("Moved 1 person");
  const moved = (await wire.cmd("subjects_list_by_org", { organizationId: orgId })).find((p) => p.external_id === "GP260007");
  assert.deepEqual([moved.category_id, moved.subcategory_id], [subs[0].category_id, null]);
});

test("subject CSV: export the team, edit a cell, preview the change and apply it", async () => {
  await page.getByTestId("subcategory-row").filter({ hasText: "Girls" }).click();
  await page.getByRole("button", { name: "More actions ▾" }).click();
  await page.getByRole("menuitem", { name: "Edit in CSV…" }).click();
  await page.getByTestId("csv-scope").filter({ hasText: "Northside Volleyball › Varsity › Girls" }).waitFor();

  const exported = join(app.home, "team.csv");
  await page.getByRole("button", { name: "Export CSV…" }).click();
  assert.equal(await page.getByLabel("File path").inputValue(), "northside_volleyball_subjects.csv");
  await answerPath(page, exported);
  await toast("Exported 2 subjects.");

  const text = readFileSync(exported, "utf8");
  assert.match(text, /Jane Doe/);
  const edited = join(app.home, "edited.csv");
  writeFileSync(edited, text.replace(/(ns0001,Jane Doe,[^\r\n]*?),12,/, "$1,21,"));
  assert.notEqual(readFileSync(edited, "utf8"), text, "the jersey cell was found");

  await page.getByRole("button", { name: "Choose CSV file…" }).click();
  await answerPath(page, edited);
  const preview = page.getByTestId("csv-preview");
  await preview.waitFor();
  assert.equal(await page.getByTestId("figure-Changes").locator("div").first().innerText(), "1");
  await preview.getByText("jersey_number").waitFor();
  await screenshot(page, "subjects-csv");
  await preview.getByRole("button", { name: "Apply 1 change" }).click();
  await toast("Applied 1 update.");
  await preview.getByText("No changes detected — the CSV matches the database.").waitFor();
  const jane = (await wire.cmd("subjects_list_by_org", { organizationId: orgId })).find((p) => p.external_id === "ns0001");
  assert.equal(jane.jersey_number, "21");
});

test("job: assigning a category by base continues after the existing Person IDs", async () => {
  const job = await wire.cmd("jobs_create", {
    payload: { external_id: "SPR26", name: "Spring Day", organization_id: orgId, shoot_date: "2026-04-01", source_folder: null, notes: null },
  });
  await go(page, `/jobs/${job.id}`);
  await page.getByTestId("screen-title").filter({ hasText: "Spring Day" }).waitFor();
  await page.getByText("Add a folder to the job via the Workspace.").waitFor();
  await screenshot(page, "job");
  await page.getByRole("button", { name: "Settings" }).click();
  const settings = page.getByRole("dialog", { name: "Settings — Spring Day" });
  await settings.getByTestId("assigned-line").filter({ hasText: "0 of 4 subjects assigned." }).waitFor();
  await settings.getByRole("button", { name: "+ Assign by category…" }).click();

  const bulk = page.getByRole("dialog", { name: "Assign by category — step 1 of 2" });
  await bulk.getByLabel("Category *").selectOption({ label: "Varsity — 3 subjects" });
  await bulk.getByLabel("Subcategory (optional)").selectOption({ label: "Girls" });
  await bulk.getByLabel("Use each subject's Person ID as the Person-Event ID").uncheck();
  await bulk.getByLabel("Base Person-Event ID").fill("GP26");
  await bulk.getByTestId("first-id").filter({ hasText: "First ID will be GP260013 (12 existing IDs with this prefix)" }).waitFor();
  await bulk.getByRole("button", { name: "Next: review subjects" }).click();

  const step2 = page.getByRole("dialog", { name: "Assign by category — step 2 of 2: Varsity · Girls" });
  await step2.getByText("2 subjects ready to assign.", { exact: false }).waitFor();
  assert.equal(await step2.getByLabel("Person-Event ID for Jane Doe").inputValue(), "GP260013");
  assert.equal(await step2.getByLabel("Person-Event ID for Mia Park").inputValue(), "GP260014");
  await step2.getByLabel("Secondary Code for Mia Park").fill(" ACC-9 ");
  await screenshot(page, "job-assign-by-category");
  await step2.getByRole("button", { name: "Assign 2" }).click();
  await toast("Created 2");
  await settings.getByTestId("assigned-line").filter({ hasText: "2 of 4 subjects assigned." }).waitFor();
  await screenshot(page, "job-settings");

  const rows = await wire.cmd("assignments_list_for_job", { jobId: job.id });
  assert.deepEqual(
    rows.map((r) => [r.subject_display_name, r.stamp_value, r.secondary_code]),
    [["Jane Doe", "GP260013", null], ["Mia Park", "GP260014", "ACC-9"]],
  );
  await settings.getByRole("button", { name: "Close" }).last().click();
});

test("reports: the visible table is written as CSV with its filters", async () => {
  await go(page, "/reports");
  await page.getByText("No rows match the current filters.").waitFor();
  await page.getByLabel("Hide subjects with 0 photos").uncheck();
  await page.getByTestId("report-totals").filter({ hasText: "0 people · 0 photos (showing 3 rows)" }).waitFor();
  await page.getByLabel("Include staff").check();
  await page.getByTestId("report-totals").filter({ hasText: "(showing 4 rows)" }).waitFor();
  await screenshot(page, "reports");

  const target = join(app.home, "report.csv");
  await page.getByRole("button", { name: "Export CSV" }).click();
  assert.match(await page.getByLabel("File path").inputValue(), /^northside-volleyball-photos-per-person-\d{4}-\d{2}-\d{2}\.csv$/);
  await answerPath(page, target);
  await toast("Exported 4 rows");
  const lines = readFileSync(target, "utf8").trimEnd().split("\r\n");
  assert.equal(lines[0], "Person ID,Name,Jersey #,Team / Group,Staff,Photos,Jobs,Last seen");
  assert.deepEqual(lines.slice(1).sort(), [
    "GP260007,Old Timer,,,,0,0,",
    "gp260012,Coach Lee,,,yes,0,0,",
    "ns0001,Jane Doe,21,,,0,0,",
    "ns0002,Mia Park,2,,,0,0,",
  ]);
  // Reloading the screen keeps the two check boxes.
  await page.reload();
  await page.getByTestId("report-totals").filter({ hasText: "(showing 4 rows)" }).waitFor();
});

test("dashboard counts and the organization page's details", async () => {
  await wire.cmd("settings_set", { key: "browse_recent", value: JSON.stringify(["/shoots/spring", "/shoots/fall"]) });
  await go(page, "/dashboard");
  const tile = (label) => page.getByRole("button").filter({ hasText: label });
  await tile("Vorlink jobs total").getByText("1", { exact: true }).waitFor();
  await tile("Recent folders without a job").getByText("2", { exact: true }).waitFor();
  await tile("Vorlink People").getByText("4", { exact: true }).waitFor();
  await page.getByTestId("recent-card").filter({ hasText: "spring" }).getByText("Not run yet").waitFor();
  await screenshot(page, "dashboard");

  await go(page, `/organizations/${orgId}`);
  await page.getByTestId("org-counts").filter({ hasText: "4 subjects · 1 job" }).waitFor();
  await page.getByLabel("Type").fill("club");
  await page.getByRole("button", { name: "Save details" }).click();
  await toast("Saved");
  assert.equal((await wire.cmd("organizations_get", { id: orgId })).org_type, "club");
  // Clearing the type stores null, not an empty text.
  await page.getByLabel("Type").fill("  ");
  await page.getByRole("button", { name: "Save details" }).click();
  await page.waitForFunction(() => [...document.querySelectorAll(".tl-toast")].filter((t) => t.textContent.includes("Saved")).length === 2);
  await screenshot(page, "organization");
  assert.equal((await wire.cmd("organizations_get", { id: orgId })).org_type, null);
});

test("people sidebar: delete guard, a team change applied, the move dialog and deleting the filtered people", async () => {
  await go(page, "/subjects");
  const category = page.getByTestId("category-row").filter({ hasText: "Varsity" });
  await category.click();
  await category.hover();
  await category.getByTitle("Delete").click();
  await toast("Can't delete Varsity — 3 subjects still inside. Move them first.");

  const team = page.getByTestId("subcategory-row").filter({ hasText: "Girls" });
  await team.hover();
  await team.getByTitle("Edit name, team and Person ID base").click();
  const form = page.getByTestId("subcategory-form");
  await form.getByLabel("Team / School").fill("Eagles");
  await form.getByText('Save applies "Eagles" to everyone here whose team is empty or still "Northside". People with their own team keep it.').waitFor();
  await screenshot(page, "subjects-team-form");
  await form.getByRole("button", { name: "Save" }).click();
  await toast("Saved — team applied to 2 people");
  const teams = (await wire.cmd("subjects_list_by_org", { organizationId: orgId })).map((p) => [p.external_id, p.team_or_group]);
  assert.deepEqual(teams.filter(([, t]) => t === "Eagles").map(([id]) => id).sort(), ["ns0001", "ns0002"]);

  await page.getByTestId("org-row").click();
  const old = page.getByTestId("subject-card").filter({ has: page.getByText("GP260007") });
  await old.getByRole("button", { name: /^\d+ faces?$/ }).click();
  await page.getByRole("button", { name: "Move to org / team…" }).click();
  const move = page.getByRole("dialog", { name: "Move 1 person" });
  await move.getByLabel("Category", { exact: true }).selectOption({ label: "(uncategorized)" });
  await move.getByRole("button", { name: "Move" }).click();
  await toast("Moved 1 person");
  await page.getByText("Uncategorized").first().waitFor();

  await page.getByLabel("Filter").fill("old");
  await page.getByRole("button", { name: "Delete 1 visible" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete subjects?" });
  await confirm.getByText("About to remove 1 subject from All subjects matching “old”.").waitFor();
  await confirm.getByRole("button", { name: "Delete 1" }).click();
  await toast("1 subject deleted");
  assert.equal((await wire.cmd("subjects_list_by_org", { organizationId: orgId })).length, 3);
});
