// The metadata editor's tools in Chromium against the headless program: the
// templates manager and sharing, token favourites and token sets, roster
// shortcodes clicked and typed, and rows pasted, imported and moved in a
// camera-serial set.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { bindRoster, rosterRow } from "./support/rosters.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let photo;

const toast = (text) => page.getByText(text, { exact: true }).first().waitFor();
const field = (id) => page.locator(`[data-field="${id}"]`);
// The template chooser fills once the stored templates are read.
const templateShown = (name) => page.waitForFunction((n) => document.querySelector('select[aria-label="Template"]')?.value === n, name);
const setting = async (key) => JSON.parse((await wire.cmd("settings_get", { key })) ?? "null");
const store = (key, value) => wire.cmd("settings_set", { key, value: typeof value === "string" ? value : JSON.stringify(value) });

async function openEditor() {
  // Browse stores its own selection while it is shown, so the test's one is
  // stored on a page without it.
  await page.goto(`${app.origin}/dashboard`);
  await page.evaluate((sel) => {
    for (const k of ["session", "apply", "mode", "brantleSetId"]) localStorage.removeItem(`tvl-local.metadata.${k}`);
    localStorage.setItem("tvl-local.browse.currentSelection", JSON.stringify(sel));
  }, [photo]);
  await page.goto(`${app.origin}/metadata`);
  await page.getByTestId("metadata-screen").waitFor();
}

before(async () => {
  app = await startApp();
  const folder = join(app.home, "shoot", "game_7");
  mkdirSync(folder, { recursive: true });
  photo = join(folder, "IMG_0001.jpg");
  const ppm = Buffer.concat([Buffer.from("P6\n32 24\n255\n"), Buffer.alloc(32 * 24 * 3, 120)]);
  writeFileSync(photo, execFileSync("cjpeg", ["-quality", "80"], { input: ppm }));
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  await store("welcome_guide_seen_v1", "2026-01-01T00:00:00Z");
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("the templates manager renames and deletes, and sharing names the missing team key", async () => {
  const t = (values, team) => ({ values, apply: Object.fromEntries(Object.keys(values).map((k) => [k, true])), mode: {}, brantleSetId: null, ...(team ? { team } : {}) });
  await store("metadata_templates", { Default: t({}), Game: t({ city: "Oslo" }), Team: t({ city: "Bergen" }, { itemKey: "k1", version: 2, locked: true }), Spare: t({}) });
  await store("metadata_active_template", "Game");
  await store("ingest_profiles", { Default: { templateName: "Game", applyXmp: true }, Night: { templateName: "Spare" } });
  await page.goto(`${app.origin}/dashboard`);
  await page.evaluate(() => localStorage.setItem("tvl-local.browse.ingestTemplateName", "Game"));
  await openEditor();
  await templateShown("Game");

  await page.getByRole("button", { name: "Manage…" }).click();
  const manager = page.getByTestId("template-manager");
  const lockedRename = manager.getByRole("listitem").filter({ hasText: "Team" }).getByRole("button", { name: "Rename" });
  assert.equal(await lockedRename.isDisabled(), true);
  assert.equal(await lockedRename.getAttribute("title"), "Locked by your team");
  await manager.getByRole("listitem").filter({ hasText: "Game" }).getByRole("button", { name: "Rename" }).click();
  await manager.getByLabel("New name for Game").fill("Spare");
  await manager.getByLabel("New name for Game").press("Enter");
  await toast('"Spare" already exists');
  await manager.getByLabel("New name for Game").fill("  Final ");
  await screenshot(page, "metadata-template-manager");
  await manager.getByLabel("New name for Game").press("Enter");
  await toast('Renamed to "Final"');
  assert.deepEqual(Object.keys(await setting("metadata_templates")), ["Default", "Final", "Team", "Spare"]);
  assert.equal(await wire.cmd("settings_get", { key: "metadata_active_template" }), "Final");
  assert.deepEqual(await setting("ingest_profiles"), { Default: { templateName: "Final", applyXmp: true }, Night: { templateName: "Spare" } });
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.browse.ingestTemplateName")), "Final");

  await manager.getByLabel("Select Team").check();
  await manager.getByLabel("Select Final").check();
  await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
  await toast('"Team" is locked by your team');
  await manager.getByLabel("Select Team").uncheck();
  await manager.getByLabel("Select Spare").check();
  await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
  await toast("Deleted 2 templates");
  assert.deepEqual(Object.keys(await setting("metadata_templates")), ["Default", "Team"]);
  assert.equal(await wire.cmd("settings_get", { key: "metadata_active_template" }), "Default");
  await page.getByRole("dialog").getByRole("button", { name: "Done" }).click();
  await templateShown("Default");

  await page.getByRole("button", { name: "Share", exact: true }).click();
  await toast("Share failed: No team sharing key is stored on this machine.");
  assert.equal((await setting("metadata_templates")).Default.team, undefined);
});

test("favourite tokens come first and token sets insert at the cursor", async () => {
  await store("token_sets", [{ id: "ts_old", name: "Sponsor", text: "Presented by Kestrel Bank", placeholder: "", fieldId: null }]);
  await openEditor();
  const panel = page.getByRole("complementary", { name: "Tokens" });
  await panel.getByLabel("Search tokens").fill("serial");
  await panel.getByRole("button", { name: "Add camera_serial to favorites" }).click();
  await panel.getByLabel("Search tokens").fill("");
  await panel.getByRole("heading", { name: "Favorites" }).waitFor();
  assert.deepEqual(await setting("token_favorites"), ["camera_serial"]);
  const firstToken = panel.locator("section").first().getByRole("button").first();
  assert.match(await firstToken.innerText(), /^\{camera_serial\}/);

  await panel.getByRole("tab", { name: "Token sets" }).click();
  await panel.getByRole("button", { name: "Sponsor", exact: true }).click();
  await toast("Click into a field first");
  await field("headline").fill("Cup final");
  await field("headline").click();
  await page.keyboard.press("End");
  await page.keyboard.type(" · ");
  await panel.getByRole("button", { name: "Sponsor", exact: true }).click();
  assert.equal(await field("headline").inputValue(), "Cup final · Presented by Kestrel Bank");

  await panel.getByRole("button", { name: "+ New token set" }).click();
  await panel.getByLabel("Token set name").fill("Coach");
  await panel.getByLabel("Token set text").fill("Coach Ann Alder");
  await panel.getByLabel("Token set placeholder").fill("{coach}");
  await panel.getByLabel("Token set field").selectOption("persons");
  await screenshot(page, "metadata-token-sets");
  await panel.getByRole("button", { name: "Save set" }).click();
  await panel.getByRole("button", { name: "Coach", exact: true }).waitFor();
  const sets = await setting("token_sets");
  assert.deepEqual(
    sets.map((s) => [s.name, s.text, s.placeholder, s.fieldId]),
    [
      ["Sponsor", "Presented by Kestrel Bank", "", null],
      ["Coach", "Coach Ann Alder", "{coach}", "persons"],
    ],
  );
  assert.match(sets[1].id, /^ts_[0-9a-z]+_[0-9a-z]{5}$/);
});

test("the Shortcodes tab inserts the folder roster's codes, clicked or typed between delimiters", async () => {
  await bindRoster(wire, join(app.home, "shoot", "game_7"), "Kestrels", [
    rosterRow({ shortcode: "k12", first_name: "Ana", last_name: "Alder", jersey: "12" }),
    rosterRow({ shortcode: "k7", first_name: "Bo", last_name: "Young", jersey: "7", sort_index: 1 }),
  ]);
  await openEditor();
  const panel = page.getByRole("complementary", { name: "Tokens" });
  await panel.getByRole("tab", { name: "Shortcodes" }).click();
  await panel.getByLabel("Filter shortcodes").fill("young");
  const bo = panel.getByRole("button", { name: /^k7/ });
  await bo.waitFor();
  assert.equal(await panel.getByRole("button", { name: /^k12/ }).count(), 0);
  await field("persons").click();
  await bo.click();
  assert.equal(await field("persons").inputValue(), "Bo Young");
  await screenshot(page, "metadata-shortcodes");

  await field("description").click();
  await page.keyboard.type("Shot of \\K12\\ and \\zz\\");
  assert.equal(await field("description").inputValue(), "Shot of Ana Alder and \\zz\\");
  assert.equal(await page.getByLabel("Apply Description").isChecked(), true);
});

test("rows are pasted and imported into a camera-serial set, and a step moves with its rows", async () => {
  const sheet = join(app.home, "bodies.tsv");
  writeFileSync(sheet, "code\tColumn B\tColumn C\nS-100\tAnn Shooter\tBody 1\ns-200\tBo Lens\t\nS-300\t\t\n");
  await page.goto(`${app.origin}/brantle`);
  await page.getByRole("button", { name: "+ New Brantle Set" }).click();
  const dialog = page.getByRole("dialog", { name: "Create Brantle Set" });
  await dialog.getByTestId("step-1-hint").getByText(/identifies the photographer holding the camera/).waitFor();
  await dialog.getByLabel("Set name").fill("Bodies and cards");
  // Cancel with a typed name asks first; staying keeps the editor as it was.
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("alertdialog", { name: "Unsaved changes" }).getByRole("button", { name: "Cancel" }).click();
  assert.equal(await dialog.getByLabel("Set name").inputValue(), "Bodies and cards");

  await dialog.getByTestId("step-1").getByRole("button", { name: "Import…" }).click();
  await page.getByRole("dialog", { name: "Import…" }).getByLabel("File path").fill(sheet);
  await page.getByRole("dialog", { name: "Import…" }).getByRole("button", { name: "Open" }).click();
  await toast("Imported 3 rows");
  assert.equal(await dialog.getByLabel("Number of columns").inputValue(), "3");
  await dialog.getByTestId("step-1").getByRole("button", { name: "Import…" }).click();
  await page.getByRole("dialog", { name: "Import…" }).getByLabel("File path").fill(sheet);
  await page.getByRole("dialog", { name: "Import…" }).getByRole("button", { name: "Open" }).click();
  await toast("All imported values are already in this step");

  await dialog.getByRole("button", { name: "+ Add another way to identify" }).click();
  const step2 = dialog.getByTestId("step-2");
  await step2.getByLabel("Step 2 source").selectOption({ label: "Folder name contains" });
  await step2.getByLabel("Step 2 fills C").check();
  await step2.getByRole("button", { name: "Paste" }).click();
  await step2.getByLabel("Rows to paste into step 2").fill("101,,First half\n102\t\tSecond half\n101, x, dup\n\n");
  await step2.getByRole("button", { name: "Add rows" }).click();
  await toast("Imported 2 rows (1 duplicate skipped)");
  // Tab out of the step's last input opens another row and moves into it.
  const matchValues = step2.getByLabel("Step 2 match value");
  assert.equal(await matchValues.count(), 3);
  await step2.getByLabel("Step 2 column C").last().press("Tab");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Step 2 match value");
  assert.equal(await matchValues.count(), 4);
  await screenshot(page, "brantle-paste");

  await step2.getByRole("button", { name: "Move step 2 up" }).click();
  await dialog.getByTestId("step-1").getByLabel("Step 1 source").waitFor();
  assert.equal(await dialog.getByTestId("step-1").getByLabel("Step 1 match value").first().inputValue(), "101");
  await dialog.getByRole("button", { name: "Create" }).click();
  await toast("Created Bodies and cards · 5 rows");

  const [set] = (await wire.cmd("brantle_sets_list")).filter((s) => s.name === "Bodies and cards");
  assert.deepEqual(
    JSON.parse(set.match_keys_json).map((k) => [k.source, k.transform, k.fills]),
    [
      ["folder", "contains", ["col_c"]],
      ["exif", "exact", ["col_b"]],
    ],
  );
  const rows = await wire.cmd("brantle_set_rows_list", { setId: set.id });
  assert.deepEqual(
    rows.map((r) => [r.key_index, r.match_value, r.col_b, r.col_c]),
    [
      [0, "101", null, "First half"],
      [0, "102", null, "Second half"],
      [1, "S-100", "Ann Shooter", "Body 1"],
      [1, "s-200", "Bo Lens", null],
      [1, "S-300", null, null],
    ],
  );
});

test("the editor's camera-serial set is bound to the folder, and the sets screen leads back", async () => {
  const [set] = (await wire.cmd("brantle_sets_list")).filter((s) => s.name === "Bodies and cards");
  await openEditor();
  const choice = page.getByTestId("brantle-choice");
  const chooser = choice.getByLabel("Brantle set");
  await chooser.locator("option", { hasText: "Bodies and cards" }).waitFor({ state: "attached" });
  await chooser.selectOption({ label: "Bodies and cards" });
  await choice.getByText("this screen only").waitFor();
  await screenshot(page, "metadata-brantle-choice");
  await choice.getByRole("button", { name: "use for this folder" }).click();
  await toast("Brantle set for this folder");
  assert.deepEqual(await setting("iptc_folder_brantle"), { [join(app.home, "shoot", "game_7")]: set.id });
  await choice.getByText("this screen only").waitFor({ state: "detached" });
  await chooser.locator("option", { hasText: 'None (the folder uses "Bodies and cards")' }).waitFor({ state: "attached" });

  await chooser.selectOption({ label: "Manage sets…" });
  await page.getByTestId("brantle-screen").waitFor();
  await page.getByRole("button", { name: "← Back to the IPTC editor" }).click();
  await page.getByTestId("metadata-screen").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.brantle.returnToEditor")), null);
  assert.equal(await chooser.inputValue(), String(set.id));

  await chooser.selectOption({ label: "Edit this set…" });
  await page.getByRole("dialog", { name: "Edit Brantle Set · Bodies and cards" }).waitFor();

  // The settings tab holds the same list.
  await page.goto(`${app.origin}/settings`);
  await page.getByRole("button", { name: /^Brantle/ }).click();
  const tab = page.getByTestId("settings-content");
  await tab.getByText("Used by game_7").waitFor();
  assert.equal(await tab.getByRole("button", { name: "+ New Brantle Set" }).count(), 1);
});
