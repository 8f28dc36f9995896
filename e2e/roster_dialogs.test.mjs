// The roster dialogs in Chromium against the headless program: the import
// wizard with a generated workbook, a retry after a real failure of a later
// step, the Set roster dialog in its four modes, a one-team template and
// paste into a code set. The roster feed is a fake on loopback started
// here, serving a fixed league to the program's real feed client.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

const LEAGUE = "Test League";
const SQUADS = {
  Kestrels: [
    { name: "Ana Alder", jersey: "12", position: "QB", team: "Kestrels" },
    { name: "Bo Young", jersey: "12", position: "WR", team: "Kestrels" },
    { name: "Cy Mason", position: "Head Coach", team: "Kestrels" },
  ],
  Kites: [{ name: "Ed Kerr", jersey: "5", position: "G", team: "Kites" }],
  Owls: [{ name: "Di Park", jersey: "3", position: "TE", team: "Owls" }],
};

const FEED_KEY = "e2e-feed-key";

// The roster feed's three read paths; a request without the key is refused.
function feedAnswer(url, key) {
  if (key !== FEED_KEY) return [401, {}];
  const q = url.searchParams;
  if (url.pathname === "/api/local/v1/snap/leagues") return [200, { leagues: [{ value: LEAGUE, label: LEAGUE }] }];
  if (url.pathname === "/api/local/v1/snap/teams") return [200, { teams: q.get("league") === LEAGUE ? Object.keys(SQUADS) : [] }];
  if (url.pathname === "/api/local/v1/snap/roster") {
    const teams = (q.get("teams") ?? "").split(",");
    return [200, { roster: teams.flatMap((t) => SQUADS[t] ?? []) }];
  }
  return [404, {}];
}

let feed;

let app;
let browser;
let page;
let wire;
let fixtures;

const toast = (text) => page.getByText(text, { exact: true }).first().waitFor();
const dialog = (title) => page.getByRole("dialog").filter({ has: page.getByText(title, { exact: true }) });

async function pickFile(path) {
  await page.getByLabel("File path").fill(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
}

async function openBind(folder) {
  mkdirSync(folder, { recursive: true });
  await page.evaluate((f) => window.dispatchEvent(new CustomEvent("tvl:bind-rosters-open", { detail: f })), folder);
  await page.getByTestId("set-roster").waitFor();
}

async function rostersNamed(name) {
  return (await wire.cmd("rosters_list")).filter((r) => r.name === name);
}

before(async () => {
  feed = createServer((req, res) => {
    const [status, body] = feedAnswer(new URL(req.url, "http://127.0.0.1"), req.headers["x-api-key"]);
    res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
  });
  await new Promise((resolve) => feed.listen(0, "127.0.0.1", resolve));
  app = await startApp();
  fixtures = join(app.home, "workbooks");
  mkdirSync(fixtures, { recursive: true });
  execFileSync("/usr/bin/python3", [new URL("../tests/fixtures/make_workbooks.py", import.meta.url).pathname, fixtures]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await wire.cmd("settings_set", { key: "vps_base_url", value: `http://127.0.0.1:${feed.address().port}` });
  await wire.cmd("settings_set", { key: "vps_api_key", value: FEED_KEY });
  await page.goto(`${app.origin}/rosters`);
  await page.getByText("No rosters yet. Right-click a folder in Browse → Set roster to create one.").waitFor();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  feed?.close();
});

test("the import wizard writes teams with their first-row prefixes and rows with their file positions", async () => {
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(join(fixtures, "wizard.xlsx"));
  const wizard = dialog("Import roster");
  await wizard.getByTestId("import-summary").getByText("6 (1 skipped)").waitFor();
  assert.equal(await wizard.getByLabel("Roster name").inputValue(), "wizard");
  // "Head Coach" reads like a person: unticked, it is imported as one.
  await wizard.getByText("person?").waitFor();
  await wizard.getByLabel("Common code hc").uncheck();
  await screenshot(page, "roster-import-wizard");
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await toast("Imported 5 rows (1 as common code) (skipped 1 with no shortcode)");
  await page.waitForURL(/\/rosters\/\d+$/);
  const rosterId = Number(page.url().split("/").pop());

  const teams = await wire.cmd("roster_team_settings_list", { rosterId });
  assert.deepEqual(
    teams.map((t) => [t.team_name, t.prefix, t.sort_index]),
    [
      ["Hawks", "h", 0],
      ["Vipers", "v", 1],
    ],
  );
  const rows = await wire.cmd("roster_rows_list", { rosterId });
  const byCode = Object.fromEntries(rows.map((r) => [r.shortcode, r]));
  assert.deepEqual(
    ["hp12", "hp7", "vp3", "ref", "hc"].map((c) => [c, byCode[c].sort_index, byCode[c].prefix, byCode[c].is_common_code]),
    [
      ["hp12", 0, "h", false],
      ["hp7", 2, "x", false],
      ["vp3", 3, "v", false],
      ["ref", 4, "", true],
      ["hc", 5, "h", false],
    ],
  );
  assert.equal(byCode.hp12.first_name, "Ana");
  assert.equal(byCode.hp12.last_name, "Ruiz");
  const roster = await wire.cmd("rosters_get", { id: rosterId });
  assert.equal(roster.source_kind, "xlsx");
  assert.equal(roster.source_file, join(fixtures, "wizard.xlsx"));
  await page.getByRole("button", { name: "← Rosters" }).click();
});

test("a csv is named csv, its codes list in natural order, and a file without codes cannot be imported", async () => {
  const good = join(fixtures, "evens.csv");
  writeFileSync(good, "shortcode,name,number,team\ne14,Ana Ruiz,14,Egrets\ne1,Bo Lind,1,Egrets\ne10,Cy Moss,10,Egrets\ne3,Di Park,3,Egrets\n");
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(good);
  const wizard = dialog("Import roster");
  const summary = wizard.getByTestId("import-summary");
  await summary.getByText("csv · UTF-8", { exact: true }).waitFor();
  assert.equal(await summary.getByText(/^tsv/).count(), 0);
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await toast("Imported 4 rows");
  await page.waitForURL(/\/rosters\/\d+$/);
  await page.getByRole("tab", { name: "Fields" }).click();
  const codes = page.getByTestId("rows-grid").getByLabel(/^shortcode of /);
  await codes.nth(3).waitFor();
  assert.deepEqual((await codes.evaluateAll((els) => els.map((e) => e.value))).filter(Boolean), ["e1", "e3", "e10", "e14"]);
  await screenshot(page, "roster-editor-natural-order");
  await page.getByRole("button", { name: "← Rosters" }).click();

  // Twelve people and no column the reader takes for a shortcode.
  const codeless = join(fixtures, "codeless.csv");
  const people = Array.from({ length: 12 }, (_, i) => `Player ${i + 1},${i + 1},Egrets`);
  writeFileSync(codeless, ["name,number,team", ...people].join("\n") + "\n");
  const before = (await wire.cmd("rosters_list")).length;
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(codeless);
  await summary.getByText("12 (12 skipped)").waitFor();
  await wizard
    .getByTestId("import-unusable")
    .getByText("No shortcode column detected — every row needs a shortcode in the file. Nothing can be imported from this file.")
    .waitFor();
  assert.equal(await wizard.getByRole("button", { name: "Import", exact: true }).isDisabled(), true);
  await screenshot(page, "roster-import-no-shortcodes");
  await wizard.getByRole("button", { name: "Cancel" }).click();
  assert.equal((await wire.cmd("rosters_list")).length, before);
});

test("a file with eight duplicate groups is refused naming three of them", async () => {
  const before = (await wire.cmd("rosters_list")).length;
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(join(fixtures, "dupes.xlsx"));
  const wizard = dialog("Import roster");
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await toast(
    'Duplicate shortcodes — "a1" on rows 1 and 9; "a2" on rows 2 and 10; "a3" on rows 3 and 11; and 5 more. Every code must be unique within a roster; fix the file, or give each team its own prefix so "p1" becomes "hp1" and "vp1".',
  );
  await wizard.getByRole("button", { name: "Cancel" }).click();
  assert.equal((await wire.cmd("rosters_list")).length, before);
});

test("a failure after the roster is created and a retry leave exactly one roster", async () => {
  const setId = await wire.cmd("code_sets_create", { input: { name: "Doomed", column_count: 2 } });
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(join(fixtures, "wizard.xlsx"));
  const wizard = dialog("Import roster");
  await wizard.getByLabel("Roster name").fill("Retry roster");
  await wizard.getByLabel("Doomed").check();
  // The set goes away behind the dialog's back: the assignment step fails
  // in the database after the roster, its teams and rows are written.
  await wire.cmd("code_sets_delete", { id: setId });
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await page.getByText(/^Import save failed: /).first().waitFor();
  // The roster the failure left is a draft until it is marked imported: not listed.
  assert.equal((await rostersNamed("Retry roster")).length, 0);

  await wizard.getByLabel("Roster name").fill("Retry roster 2");
  await wizard.getByLabel("Doomed").uncheck();
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await page.waitForURL(/\/rosters\/\d+$/);
  assert.equal((await rostersNamed("Retry roster")).length, 0);
  const kept = await rostersNamed("Retry roster 2");
  assert.equal(kept.length, 1);
  assert.equal(kept[0].row_count, 5);

  // Giving up after a failure takes the half-made roster away.
  const doomed = await wire.cmd("code_sets_create", { input: { name: "Doomed again", column_count: 2 } });
  await page.getByRole("button", { name: "← Rosters" }).click();
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(join(fixtures, "wizard.xlsx"));
  await wizard.getByLabel("Roster name").fill("Given up");
  await wizard.getByLabel("Doomed again").check();
  await wire.cmd("code_sets_delete", { id: doomed });
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await page.getByText(/^Import save failed: /).first().waitFor();
  await wizard.getByRole("button", { name: "Cancel" }).click();
  await wizard.waitFor({ state: "detached" });
  for (let i = 0; i < 50 && (await rostersNamed("Given up")).length > 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal((await rostersNamed("Given up")).length, 0);
});

test("a template with one team stores one default team and one slot code", async () => {
  await page.getByRole("button", { name: /^Templates/ }).click();
  await page.getByRole("button", { name: "+ New template" }).click();
  const form = dialog("New roster template");
  await form.getByLabel("Template name").fill("Kestrels home");
  await form.getByLabel("League").fill(LEAGUE);
  await form.getByRole("button", { name: "Team count 1" }).click();
  await form.getByLabel("Team HOME").fill("Kestrels");
  await form.getByLabel("Code HOME").fill("k");
  await screenshot(page, "roster-template-dialog");
  await form.getByRole("button", { name: "Save", exact: true }).click();
  await toast("Kestrels home created");
  const [t] = await wire.cmd("roster_templates_list");
  assert.equal(t.team_count, 1);
  assert.equal(t.default_teams_json, '["Kestrels"]');
  assert.equal(t.shortcode_codes_json, '["k","","",""]');
  assert.equal(t.league, LEAGUE);
  await page.getByTestId("template-line").filter({ hasText: "Kestrels home" }).waitFor();
});

test("pasting a row whose third value is the widest raises a new code set to four columns", async () => {
  await page.getByRole("button", { name: /^Custom codes/ }).click();
  await page.getByRole("button", { name: "+ New code set" }).click();
  const form = dialog("Create Code Set");
  await form.getByLabel("Code set name").fill("Actions");
  await form.getByLabel("Paste cells").fill("ref\tReferee\t\tfield\nhc,Head coach");
  await form.getByRole("button", { name: "Add rows" }).click();
  await toast("Imported 2 rows");
  await form.getByTestId("code-set-columns").getByRole("button", { name: "4", pressed: true }).waitFor();
  await form.getByRole("button", { name: "Football", exact: true }).click();
  await form.getByRole("button", { name: "tck", exact: true }).click();
  await toast('Added "tck"');
  await form.getByLabel("Paste cells").fill("REF\tagain");
  await form.getByRole("button", { name: "Add rows" }).click();
  await toast("All pasted codes are already in this set");
  await screenshot(page, "roster-code-set-dialog");
  await form.getByRole("button", { name: "Save", exact: true }).click();
  await toast("Created Actions · 3 rows");
  const set = (await wire.cmd("code_sets_list")).find((s) => s.name === "Actions");
  assert.equal(set.column_count, 4);
  const rows = await wire.cmd("code_set_rows_list", { setId: set.id });
  assert.deepEqual(
    rows.map((r) => [r.code, r.col_b, r.col_c, r.col_d]),
    [
      ["ref", "Referee", null, "field"],
      ["hc", "Head coach", null, null],
      ["tck", "tackles a player", null, null],
    ],
  );
  await page.getByRole("button", { name: /^Rosters/ }).first().click();
});

test("Set roster binds a folder to an existing roster", async () => {
  const folder = join(app.home, "shoots", "existing");
  await openBind(folder);
  await page.getByRole("tab", { name: "Existing roster", selected: true }).waitFor();
  await page.getByTestId("existing-list").getByText("Retry roster 2", { exact: true }).click();
  await screenshot(page, "roster-set-existing");
  await page.getByRole("button", { name: "Set roster", exact: true }).click();
  await toast("Roster set for this folder");
  const id = (await rostersNamed("Retry roster 2"))[0].id;
  const binding = await wire.cmd("roster_binding_get", { folderPath: folder });
  assert.equal(binding.roster_id, id);
  assert.equal(binding.cascade, true);
  assert.equal(binding.version_id, null);
});

test("Set roster builds a feed roster, and the bound folder then updates that same roster", async () => {
  const folder = join(app.home, "shoots", "game");
  await openBind(folder);
  await page.getByRole("tab", { name: "Build new" }).click();
  await page.getByLabel("League").selectOption(LEAGUE);
  const teams = page.getByTestId("team-list");
  await teams.getByText("Kestrels", { exact: true }).click();
  await page.getByTestId("preview-row").nth(2).waitFor();
  await page.getByText("2 duplicate shortcodes auto-resolved with a, b, c…. Adjust prefixes or type a code to customize.").waitFor();
  await screenshot(page, "roster-set-build-new");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await toast("Saved 3 rows for game");
  const binding = await wire.cmd("roster_binding_get", { folderPath: folder });
  const rosterId = binding.roster_id;
  assert.equal(binding.home_team, "Kestrels");
  let rows = await wire.cmd("roster_rows_list", { rosterId });
  assert.deepEqual(rows.map((r) => r.shortcode).sort(), ["k12a", "k12b", "khc"]);
  const count = (await wire.cmd("rosters_list")).length;

  await openBind(folder);
  await page.getByText("Edit roster — game", { exact: true }).waitFor();
  await page.getByRole("tab", { name: "Build new" }).click();
  await teams.getByText("Owls", { exact: true }).click();
  await page.getByTestId("preview-row").nth(3).waitFor();
  await page.getByRole("button", { name: "Update", exact: true }).click();
  await toast("Updated 4 rows for game");
  assert.equal((await wire.cmd("rosters_list")).length, count);
  assert.equal((await wire.cmd("roster_binding_get", { folderPath: folder })).roster_id, rosterId);
  rows = await wire.cmd("roster_rows_list", { rosterId });
  assert.deepEqual(rows.map((r) => r.shortcode).sort(), ["k12a", "k12b", "khc", "o3"]);
  const settings = await wire.cmd("roster_team_settings_list", { rosterId });
  assert.deepEqual(
    settings.map((s) => [s.team_name, s.prefix]),
    [
      ["Kestrels", "k"],
      ["Owls", "o"],
    ],
  );
  await openBind(folder);
  await page.getByRole("tab", { name: "Build new" }).click();
  await page.getByRole("button", { name: "Clear binding" }).click();
  await page.getByRole("dialog").filter({ hasText: "Remove this folder's roster binding?" }).last().getByRole("button", { name: "Clear binding" }).click();
  await toast("Binding cleared");
  assert.equal(await wire.cmd("roster_binding_get", { folderPath: folder }), null);
  await page.getByRole("button", { name: "Cancel", exact: true }).click();
});

test("Set roster for an unbound folder retries a failed save on the roster it created", async () => {
  const setId = await wire.cmd("code_sets_create", { input: { name: "Gone soon", column_count: 2 } });
  const folder = join(app.home, "shoots", "retried");
  await openBind(folder);
  await page.getByRole("tab", { name: "Build new" }).click();
  await page.getByLabel("League").selectOption(LEAGUE);
  await page.getByTestId("team-list").getByText("Owls", { exact: true }).click();
  await page.getByTestId("preview-row").first().waitFor();
  await page.getByTestId("set-roster").getByLabel("Gone soon").check();
  await wire.cmd("code_sets_delete", { id: setId });
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByText(/^Save failed: /).first().waitFor();
  assert.equal((await rostersNamed("retried")).length, 1);
  assert.equal(await wire.cmd("roster_binding_get", { folderPath: folder }), null);
  await page.getByTestId("set-roster").getByLabel("Gone soon").uncheck();
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await toast("Saved 1 row for retried");
  const [roster] = await rostersNamed("retried");
  assert.equal((await rostersNamed("retried")).length, 1);
  assert.equal((await wire.cmd("roster_binding_get", { folderPath: folder })).roster_id, roster.id);
});

test("Set roster from a template writes the template's team and links the template", async () => {
  const folder = join(app.home, "shoots", "templated");
  await openBind(folder);
  await page.getByRole("tab", { name: "From template" }).click();
  await page.getByLabel("Template", { exact: true }).selectOption({ label: "Kestrels home" });
  await page.getByTestId("quick-view").waitFor();
  await page.getByLabel("Opponent").selectOption("Kites");
  await screenshot(page, "roster-set-template");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await toast("Saved 4 rows for templated");
  const [template] = await wire.cmd("roster_templates_list");
  const binding = await wire.cmd("roster_binding_get", { folderPath: folder });
  assert.equal(binding.template_id, template.id);
  assert.equal(binding.home_team, "Kestrels");
  const roster = await wire.cmd("rosters_get", { id: binding.roster_id });
  assert.equal(roster.template_id, template.id);
  assert.equal(roster.teams_json, '["Kestrels","Kites"]');
  const settings = await wire.cmd("roster_team_settings_list", { rosterId: roster.id });
  assert.deepEqual(
    settings.map((s) => [s.team_name, s.prefix]),
    [
      ["Kestrels", "k"],
      ["Kites", "i"],
    ],
  );
});

test("Set roster imports a file and binds the folder to it", async () => {
  const folder = join(app.home, "shoots", "upload");
  await openBind(folder);
  await page.getByRole("tab", { name: "Import a file" }).click();
  await page.getByRole("button", { name: "Choose file…" }).click();
  await pickFile(join(fixtures, "wizard.xlsx"));
  const set = page.getByTestId("set-roster");
  await set.getByText("6 rows read").waitFor();
  assert.equal(await set.getByLabel("Roster name").inputValue(), "wizard");
  await set.getByLabel("Roster name").fill("Uploaded here");
  await screenshot(page, "roster-set-upload");
  await page.getByRole("button", { name: "Import + set", exact: true }).click();
  await toast("Imported 5 rows and set for this folder");
  const [roster] = await rostersNamed("Uploaded here");
  const binding = await wire.cmd("roster_binding_get", { folderPath: folder });
  assert.equal(binding.roster_id, roster.id);
  assert.equal(roster.row_count, 5);
  const versions = await wire.cmd("roster_versions_list", { rosterId: roster.id });
  assert.equal(versions.find((v) => v.is_current).origin, "refresh");
});

test("New roster builds a feed roster with team rows for its two slots", async () => {
  await page.goto(`${app.origin}/rosters`);
  await page.getByRole("button", { name: "+ New Roster" }).click();
  const form = dialog("New roster");
  await form.getByLabel("League").selectOption(LEAGUE);
  await form.getByLabel("Team HOME").selectOption("Kestrels");
  await form.getByLabel("Team AWAY").selectOption("Owls");
  const name = await form.getByLabel("Roster name").inputValue();
  assert.match(name, /^\d\d-\d{4} Test League: Kestrels vs Owls$/);
  await form.getByLabel("Code AWAY").fill("H");
  await form.getByRole("button", { name: "Create roster" }).click();
  await toast('Two teams share code "H" — adjust before saving');
  await form.getByLabel("Code AWAY").fill("a");
  await screenshot(page, "roster-new-dialog");
  await form.getByRole("button", { name: "Create roster" }).click();
  await toast("Created roster · 6 rows");
  await page.waitForURL(/\/rosters\/\d+$/);
  const rosterId = Number(page.url().split("/").pop());
  const roster = await wire.cmd("rosters_get", { id: rosterId });
  assert.equal(roster.name, name);
  assert.equal(roster.source_kind, "snap");
  assert.equal(roster.column_count, 4);
  assert.equal(roster.shortcode_codes_json, '["h","a","",""]');
  assert.notEqual(roster.last_fetched_at, null);
  const rows = await wire.cmd("roster_rows_list", { rosterId });
  assert.deepEqual(rows.map((r) => r.shortcode).sort(), ["a", "a3", "h", "h12a", "h12b", "hhc"]);
  const teamRow = rows.find((r) => r.shortcode === "a");
  assert.equal(teamRow.full_name, "Owls");
  assert.deepEqual(JSON.parse(teamRow.custom_json).team_row, { col_c: { kind: "blank", text: "" } });
});

test("the import wizard reads a Windows-1252 file, names its encoding and keeps the names", async () => {
  const path = join(fixtures, "ansi.csv");
  writeFileSync(path, Buffer.from("Shortcode,Name,No\r\nz1,Zo\xEB Berg,1\r\nm2,J\xFCrgen M\xFCller,2\r\n", "latin1"));
  await page.goto(`${app.origin}/rosters`);
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(path);
  const wizard = dialog("Import roster");
  await wizard.getByTestId("import-summary").getByText("csv · Windows-1252").waitFor();
  await wizard.getByLabel("Roster name").fill("Ansi roster");
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await toast("Imported 2 rows");
  const [roster] = await rostersNamed("Ansi roster");
  const rows = await wire.cmd("roster_rows_list", { rosterId: roster.id });
  assert.deepEqual(rows.map((r) => r.full_name).sort(), ["Jürgen Müller", "Zoë Berg"]);
});

test("a workbook's sheet is chosen in the wizard, and a roster of names without numbers flags no codes and lists as CSV", async () => {
  await page.goto(`${app.origin}/rosters`);
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(join(fixtures, "hidden_first.xlsx"));
  const wizard = dialog("Import roster");
  const summary = wizard.getByTestId("import-summary");
  // The hidden Lookup sheet is passed over: Varsity's one person is read.
  await summary.getByText("1 (1 skipped)").waitFor();
  const sheet = wizard.getByLabel("Sheet");
  assert.deepEqual(await sheet.locator("option").allTextContents(), ["Varsity", "JV"]);
  await sheet.selectOption("JV");
  await summary.getByText("2 (2 skipped)").waitFor();
  assert.equal(await sheet.inputValue(), "JV");
  await wizard.getByRole("button", { name: "Cancel" }).click();

  const path = join(fixtures, "names.csv");
  writeFileSync(path, "Code,Player Name,Team\r\n,,\r\nana,Ana Ruiz,Egrets\r\nbo,Bo Lind,Egrets\r\n");
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await pickFile(path);
  await summary.getByText("2", { exact: true }).first().waitFor();
  await wizard.getByTestId("common-codes").getByText("0 of 2 flagged · no number in column A").waitFor();
  await wizard.getByLabel("Roster name").fill("Names only");
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await toast("Imported 2 rows");
  const [roster] = await rostersNamed("Names only");
  const rows = await wire.cmd("roster_rows_list", { rosterId: roster.id });
  assert.deepEqual(rows.map((r) => [r.shortcode, r.full_name, r.is_common_code]).sort(), [
    ["ana", "Ana Ruiz", false],
    ["bo", "Bo Lind", false],
  ]);
  await page.goto(`${app.origin}/rosters`);
  await page.getByText("Uploaded · CSV").first().waitFor();
});
