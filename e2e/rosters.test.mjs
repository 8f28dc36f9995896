// The roster library and editor in Chromium against the headless program:
// create, edit rows and teams, save, reorder, export to TSV and read it back,
// archive and restore, and the refresh without a roster feed.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { wirePage } from "./support/wire.mjs";

const shots = new URL("../build/screenshots/", import.meta.url).pathname;
let app;
let browser;
let page;
let wire;
let rosterId;

// The page's own bridge connection, which the test's commands share.
async function openPage() {
  const p = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  return { p, w: await wirePage(p) };
}

const shoot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
const toast = (text) => page.getByText(text, { exact: true }).first().waitFor();
async function save(message) {
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await toast(message);
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  app = await startApp();
  browser = await launchBrowser();
  ({ p: page, w: wire } = await openPage());
  await page.goto(app.url);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await page.goto(`${app.origin}/rosters`);
  await page.getByText("No rosters yet. Right-click a folder in Browse → Set roster to create one.").waitFor();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("a new roster gets teams and rows, saves them and keeps a chosen order", async () => {
  await shoot("rosters-library-empty");
  // A blank roster, as a file import or the feed would start one.
  rosterId = await wire.cmd("rosters_create", {
    input: { name: "Kestrels Varsity", teams_json: "[]", source_kind: "blank", auto_update: false },
  });
  await page.goto(`${app.origin}/rosters/${rosterId}`);

  await page.getByRole("button", { name: "+ Add team" }).click();
  await page.getByLabel("Team 1").fill("Kestrels");
  await page.getByLabel("Prefix of Kestrels").fill("k");
  for (const [code, jersey, first, last, pos] of [
    ["k12", "12", "Ana", "Alder", "QB"],
    ["k7", "7", "Bo", "Young", "WR"],
    ["k3", "3", "Cy", "Mason", "TE"],
  ]) {
    await page.getByRole("button", { name: "+ Add row" }).click();
    const row = page.getByTestId("roster-row").last();
    const cells = row.locator("input.tl-input");
    await cells.nth(1).fill(jersey);
    await cells.nth(2).fill(first);
    await cells.nth(3).fill(last);
    await cells.nth(5).fill(pos);
    await cells.nth(0).fill(code);
  }
  // Five export columns, B to F.
  await page.getByRole("button", { name: "6", exact: true }).click();
  for (const [letter, preset] of [
    ["B", "name"],
    ["C", "long2"],
    ["D", "number2"],
    ["E", "team"],
    ["F", "pos1"],
  ]) {
    await page.getByLabel(`Column ${letter}`, { exact: true }).selectOption(preset);
  }
  await shoot("roster-editor-fields");
  await save("Saved 3 rows");

  const teams = await wire.cmd("roster_team_settings_list", { rosterId });
  assert.deepEqual(
    teams.map((t) => [t.team_name, t.prefix, t.sort_index]),
    [["Kestrels", "k", 0]],
  );
  let rows = await wire.cmd("roster_rows_list", { rosterId });
  assert.deepEqual(
    rows.map((r) => [r.shortcode, r.full_name, r.jersey, r.team, r.sort_index]),
    [
      ["k3", "Cy Mason", "3", "Kestrels", 0],
      ["k7", "Bo Young", "7", "Kestrels", 1],
      ["k12", "Ana Alder", "12", "Kestrels", 2],
    ],
  );

  // Shown in team-then-code order (k12, k3, k7); numbers descending is a
  // third order, written as the new sort indexes.
  await page.getByLabel("Order by").selectOption("jersey");
  await page.getByTitle("Reverse the order").click();
  await save("Saved 3 rows");
  // An earlier toast with the same text may still be up: the back end's rows
  // are what tells that the save is done.
  await eventually(async () => {
    rows = await wire.cmd("roster_rows_list", { rosterId });
    assert.deepEqual(
      rows.map((r) => [r.shortcode, r.sort_index]),
      [
        ["k12", 0],
        ["k7", 1],
        ["k3", 2],
      ],
    );
  });
  await page.getByRole("button", { name: "Save", exact: true }).and(page.locator(":disabled")).waitFor();
  await page.getByRole("tab", { name: "Output" }).click();
  await page.getByTestId("output-table").getByText("Ana Alder #12 of the Kestrels").waitFor();
  await shoot("roster-editor-output");
});

test("a TSV export reads back through the importer with columns B to F intact", async () => {
  const path = join(app.home, "kestrels.tsv");
  await page.getByRole("button", { name: "Export TSV" }).click();
  await page.getByLabel("Save as (full path)").fill(path);
  await shoot("roster-export-path");
  await page.getByRole("button", { name: "Save", exact: true }).last().click();
  await toast("Exported 3 rows");
  const read = await wire.cmd("roster_import_read", { path });
  assert.equal(read.source_kind, "tsv");
  assert.deepEqual(read.headers, ["shortcode", "full name", "long form 2", "number → #12", "team name", "pos. → qb"]);
  assert.deepEqual(
    read.rows.map((r) => [r.shortcode, r.cols]),
    [
      ["k12", ["Ana Alder", "Ana Alder #12 of the Kestrels", "#12", "Kestrels", "QB"]],
      ["k7", ["Bo Young", "Bo Young #7 of the Kestrels", "#7", "Kestrels", "WR"]],
      ["k3", ["Cy Mason", "Cy Mason #3 of the Kestrels", "#3", "Kestrels", "TE"]],
    ],
  );
});

test("archive hides a roster until shown, restore brings it back", async () => {
  await page.getByRole("button", { name: "← Rosters" }).click();
  const line = page.getByTestId("roster-line").filter({ hasText: "Kestrels Varsity" });
  await line.getByText("3 rows", { exact: false }).waitFor();
  await shoot("rosters-library");
  await line.getByRole("button", { name: "Archive" }).click();
  await toast("Kestrels Varsity archived. Still linked to its folder and photos.");
  await line.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Show archived (1)" }).click();
  await line.getByText("Archived", { exact: true }).waitFor();
  await line.getByRole("button", { name: "Restore" }).click();
  await toast("Kestrels Varsity restored");
  assert.equal((await wire.cmd("rosters_get", { id: rosterId })).archived_at, null);
});

test("refreshing a feed roster without a roster feed reports the feed's error and changes nothing", async () => {
  const id = await wire.cmd("rosters_create", {
    input: { name: "Feed roster", league: "NFL", teams_json: '["Kestrels"]', source_kind: "snap", auto_update: false },
  });
  await page.getByRole("button", { name: "Refresh list" }).click();
  const line = page.getByTestId("roster-line").filter({ hasText: "Feed roster" });
  await line.getByRole("button", { name: "Refresh" }).click();
  await toast("Refresh failed: Roster feed API key not configured — paste it in Settings");
  await line.getByRole("button", { name: "Edit" }).click();
  await page.getByRole("button", { name: "Refresh Roster" }).click();
  await toast("Refresh failed: Roster feed API key not configured — paste it in Settings");
  await shoot("roster-editor-feed");
  const roster = await wire.cmd("rosters_get", { id });
  assert.equal(roster.last_fetched_at, null);
  assert.equal(roster.row_count, 0);
});
