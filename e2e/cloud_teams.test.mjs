// The People screen's Cloud section in Chromium against the headless
// program, which talks to the fake online gallery service: the rail shows
// the signed-in account's online teams, a preview card counts a team's
// headshots, indexing links the team, a linked team is paused and checked
// with the check's summary shown, a team Cloud stops listing keeps its
// warning, the roster import stages headshots, and the team library's row
// reports the hosted function's refusal.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { launchBrowser, startApp } from "./support/app.mjs";
import { filesUnder } from "./support/files.mjs";
import { startFake } from "./support/fakeCloud.mjs";
import { eventually } from "./support/eventually.mjs";
import { rosterRow } from "./support/rosters.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let fake;
let app;
let browser;
let page;
let wire;

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();
const rail = () => page.getByTestId("cloud-teams-rail");

const TREE = [
  {
    category_id: "cat-soccer",
    name: "Soccer &amp; Co",
    subcategories: [
      { subcategory_id: "sub-u12", name: "U12", display_name: null },
      { subcategory_id: "sub-u14", name: "U14", display_name: "Under 14" },
    ],
  },
];
const PEOPLE = [
  { person_id: "p-1", name: "Ana Alder", jersey_number: "7", position: "GK", team_name: "U12", headshot_url: "people/p-1.jpg", is_indexed: null },
  { person_id: "p-2", name: "Bo &amp; Young", jersey_number: "9", position: null, team_name: "U12", headshot_url: " people/p-2.jpg ", is_indexed: null },
  { person_id: "p-3", name: "Cy Mason", jersey_number: null, position: null, team_name: "U12", headshot_url: "pending", is_indexed: null },
];

// The service's team list and people, for every team, until told otherwise.
async function scriptTeams(tree) {
  await fake.control("script", { method: "GET", path: "/api/headshots/categories", json: tree, times: -1 });
  await fake.control("script", { method: "GET", path: "/api/headshots", json: PEOPLE, times: -1 });
}

before(async () => {
  fake = await startFake();
  app = await startApp({ env: fake.env });
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 1000 } }));
  page.setDefaultTimeout(20000);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  fake?.stop();
});

test("signed out, the Cloud section says where to sign in", async () => {
  await page.goto(`${app.origin}/subjects`);
  await rail().getByText("Sign in to Tarnsvale Cloud under View ▸ Cloud (Ctrl+Alt+7) to see your Cloud teams here.").waitFor();
});

test("an online team is previewed, indexed into a linked team, paused and checked", async () => {
  await scriptTeams(TREE);
  await wire.cmd("cloud_sign_in", { input: { email: "pat@example.org", password: "secret" } });
  await page.goto(`${app.origin}/subjects`);
  await rail().getByText("Harbor Photo").waitFor();
  await rail().getByTestId("cloud-teams-status").filter({ hasText: "Open a team below and index it" }).waitFor();

  await rail().getByTestId("cloud-group").filter({ hasText: "Soccer & Co" }).click();
  await rail().getByTestId("cloud-team").filter({ hasText: "Under 14" }).waitFor();
  await rail().getByTestId("cloud-team").filter({ hasText: "U12" }).click();
  const card = page.getByTestId("cloud-team-preview");
  await card.getByText("In Cloud (Harbor Photo), not on Veverur yet.", { exact: false }).waitFor();
  await card.getByTestId("cloud-preview-counts").filter({ hasText: "3 on the team · 2 with a headshot · 1 without one wait until Cloud has it" }).waitFor();
  await card.getByTestId("cloud-preview-person").filter({ hasText: "#9 Bo & Young" }).waitFor();
  await card.getByTestId("cloud-preview-person").filter({ hasText: "No headshot in Cloud yet" }).waitFor();
  await screenshot(page, "cloud-teams-preview");

  // Without face models the run links the team, then refuses to index.
  await card.getByRole("button", { name: "Index to Veverur" }).click();
  await toast("Couldn't index from Cloud: The face models aren't loaded, so headshots can't be indexed.");
  const list = await wire.cmd("cloud_teams_list");
  assert.deepEqual(
    list.teams.map((t) => [t.name, t.category_name, t.cloud_subcategory_id, t.sync_enabled]),
    [["U12", "Soccer & Co", "sub-u12", true]],
  );
  assert.equal(list.orgs[0].cloud_client_id, "c-1");

  await page.reload();
  await rail().getByTestId("cloud-group").filter({ hasText: "Soccer & Co" }).click();
  await rail().getByTestId("cloud-team").filter({ hasText: "U12" }).click();
  const banner = page.getByTestId("cloud-team-banner");
  await banner.getByText(`Synced from Cloud · ${list.orgs[0].name}`).waitFor();
  await banner.getByTestId("cloud-team-status").filter({ hasText: "Not checked yet" }).waitFor();
  await banner.getByRole("button", { name: "Sync now" }).click();
  await toast("Couldn't check Cloud: The face models aren't loaded, so headshots can't be indexed.");

  await banner.getByRole("button", { name: "Stop syncing" }).click();
  await banner.getByTestId("cloud-team-status").filter({ hasText: "Not syncing. The people here stay as they are." }).waitFor();
  await rail().getByTestId("cloud-team").filter({ hasText: "U12" }).getByText("paused").waitFor();
  assert.equal((await wire.cmd("cloud_teams_list")).teams[0].sync_enabled, false);

  // A check with every linked team paused has nothing to report.
  await rail().getByRole("button", { name: "Sync now" }).click();
  await toast("Up to date with Cloud");
  await screenshot(page, "cloud-teams-linked");
});

test("a linked team Cloud no longer lists keeps its place with a warning", async () => {
  await fake.control("reset");
  await wire.cmd("cloud_sign_in", { input: { email: "pat@example.org", password: "secret" } });
  await scriptTeams([{ category_id: "cat-soccer", name: "Soccer", subcategories: [{ subcategory_id: "sub-u14", name: "U14", display_name: null }] }]);
  const [team] = (await wire.cmd("cloud_teams_list")).teams;
  await wire.cmd("cloud_teams_set_sync", { subcategoryId: team.subcategory_id, enabled: true });
  await page.goto(`${app.origin}/subjects`);
  await rail().getByTestId("cloud-group").filter({ hasText: "Soccer" }).click();
  const row = rail().getByTestId("cloud-team").filter({ hasText: "U12" });
  await row.getByTestId("cloud-team-warning").waitFor();
  assert.equal(await row.getByTestId("cloud-team-warning").getAttribute("title"), "Cloud doesn't show this team to this account any more. Kept as it is.");
  await screenshot(page, "cloud-teams-missing");
});

test("the roster import stages the picked people's headshots on the team", async () => {
  await fake.control("state", { files: { "/people/p-1.jpg": "jpeg-one", "/people/p-2.jpg": "jpeg-two" } });
  await page.goto(`${app.origin}/subjects`);
  await rail().getByTestId("cloud-group").filter({ hasText: "Soccer" }).click();
  await rail().getByTestId("cloud-team").filter({ hasText: "U12" }).click();
  // The import lands in the team's local record, which loads after the click;
  // until then the button asks for a team to be picked.
  await page.getByTestId("headshot-area").waitFor();
  await page.getByRole("button", { name: "Import from Cloud…" }).click();
  const dialog = page.getByRole("dialog", { name: "Import roster from Cloud" });
  await dialog.getByRole("checkbox", { name: "Ana Alder" }).waitFor();
  assert.equal(await dialog.getByRole("checkbox", { name: "Cy Mason" }).isDisabled(), true);
  await dialog.getByPlaceholder("Filter by name or jersey #").fill("9");
  await dialog.getByRole("button", { name: "Deselect shown" }).click();
  await dialog.getByPlaceholder("Filter by name or jersey #").fill("");
  await dialog.getByRole("button", { name: "Import 1 →" }).click();
  await toast("Staged 1 person — review the cards, then Index");
  await page.getByTestId("staged-headshots").getByText("1 ready to index").waitFor();
  const fetched = (await fake.control("log")).filter((r) => r.path.startsWith("/people/"));
  assert.deepEqual(
    fetched.map((r) => r.path),
    ["/people/p-1.jpg"],
  );
  await screenshot(page, "cloud-roster-import");
});

test("the team sharing row reports the hosted function's refusal", async () => {
  await page.goto(`${app.origin}/settings`);
  await page.locator("aside").getByRole("button", { name: /^Delivery/ }).click();
  const content = page.getByTestId("settings-content");
  await content.getByTestId("team-sharing-status").filter({ hasText: "Not synced yet" }).waitFor();
  await content.getByRole("button", { name: "Sync now" }).click();
  await toast("Team sync failed: ");
  assert.equal(await wire.cmd("settings_get", { key: "team_last_sync_at" }), null);
});

test("a code set the team locked shows its badge and stays read-only; sharing names the missing key", async () => {
  const shared = await wire.cmd("code_sets_create", { input: { name: "Team codes", column_count: 2 } });
  await wire.cmd("code_sets_create", { input: { name: "My codes", column_count: 2 } });
  await wire.cmd("settings_set", {
    key: "team_items",
    value: JSON.stringify({ "3f2b8c1e-0000-4000-8000-000000000001": { type: "code_set", local_id: shared, version: 2, name: "Team codes", locked: true } }),
  });
  await page.goto(`${app.origin}/rosters`);
  await page.getByRole("button", { name: /^Custom codes/ }).click();
  const lockedLine = page.getByTestId("code-set-line").filter({ hasText: "Team codes" });
  await lockedLine.getByTestId("team-badge").filter({ hasText: "Team · locked" }).waitFor();
  assert.equal(await lockedLine.getByRole("button", { name: "Edit" }).isDisabled(), true);
  assert.equal(await lockedLine.getByRole("button", { name: "Delete" }).getAttribute("title"), "Locked by your team");
  const myLine = page.getByTestId("code-set-line").filter({ hasText: "My codes" });
  assert.equal(await myLine.getByTestId("team-badge").count(), 0);
  await myLine.getByRole("button", { name: "Share" }).click();
  await toast("Share failed: No team sharing key is stored on this machine.");
  await screenshot(page, "team-code-sets");
});

test("a key typed in the team sharing row lets a code set be shared, and stays out of the data folder", async () => {
  const typed = "team-key-e2e-5Kd";
  await page.goto(`${app.origin}/settings`);
  await page.locator("aside").getByRole("button", { name: /^Delivery/ }).click();
  const content = page.getByTestId("settings-content");
  await content.getByLabel("Team sharing key").fill(typed);
  await content.getByRole("button", { name: "Save key" }).click();
  await toast("Team sharing key saved");
  assert.equal(await wire.cmd("settings_get", { key: "team_license_key" }), "");

  await fake.control("script", { method: "POST", path: "/functions/v1/local-team-sync", json: { version: 1, config_version: 4 } });
  await page.goto(`${app.origin}/rosters`);
  await page.getByRole("button", { name: /^Custom codes/ }).click();
  const myLine = page.getByTestId("code-set-line").filter({ hasText: "My codes" });
  await myLine.getByRole("button", { name: "Share" }).click();
  await toast("My codes shared with the team.");
  const log = await fake.control("log");
  const sent = log.filter((e) => e.path === "/functions/v1/local-team-sync").at(-1);
  assert.equal(sent.body.license_key, typed);
  assert.equal(sent.body.action, "publish");
  assert.equal(await wire.cmd("settings_get", { key: "team_config_version" }), "4");
  for (const file of filesUnder(app.home)) assert.equal(readFileSync(file).includes(typed), false, file);
});

test("a roster the team locked cannot be saved here, and its local copy opens ready to edit", async () => {
  const rosterId = await wire.cmd("rosters_create", { input: { name: "Kestrels 2026", teams_json: '["Kestrels"]', source_kind: "blank", auto_update: false } });
  await wire.cmd("roster_team_settings_replace", { rosterId, settings: [{ team_name: "Kestrels", prefix: "k", suffix: "", sort_index: 0 }] });
  await wire.cmd("roster_rows_replace", { rosterId, rows: [rosterRow({ shortcode: "k7", first_name: "Ana", last_name: "Alder", jersey: "7" })] });
  const [set] = await wire.cmd("code_sets_list");
  await wire.cmd("roster_code_set_assignments_replace_for_roster", { rosterId, setIds: [set.id] });
  await wire.cmd("settings_set", {
    key: "team_items",
    value: JSON.stringify({ "3f2b8c1e-0000-4000-8000-000000000002": { type: "roster", local_id: rosterId, version: 3, name: "Kestrels 2026", locked: true } }),
  });
  await page.goto(`${app.origin}/rosters/${rosterId}`);
  const banner = page.getByTestId("team-locked-banner");
  await banner.getByText("Shared by your team and locked. Edits here are replaced at the next sync.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Update team copy" }).getAttribute("title"), "Shared with the team (v3). Push the saved roster again as a new version.");
  assert.equal(await page.getByRole("button", { name: "Save", exact: true }).getAttribute("title"), "Locked by your team — copy it to edit locally");
  await screenshot(page, "team-locked-roster");

  await banner.getByRole("button", { name: "Copy to edit locally" }).click();
  await toast("Local copy made. You're now editing the copy.");
  await eventually(async () => assert.equal(await page.getByRole("textbox", { name: "Roster name" }).inputValue(), "Kestrels 2026 (local copy)"));
  assert.equal(await page.getByTestId("team-locked-banner").count(), 0);
  const copy = (await wire.cmd("rosters_list")).find((r) => r.name === "Kestrels 2026 (local copy)");
  assert.equal(page.url().endsWith(`/rosters/${copy.id}`), true);
  const rows = await wire.cmd("roster_rows_list", { rosterId: copy.id });
  assert.deepEqual(rows.map((r) => [r.shortcode, r.full_name, r.jersey]), [["k7", "Ana Alder", "7"]]);
  assert.deepEqual(await wire.cmd("roster_code_set_assignments_for_roster", { rosterId: copy.id }), [set.id]);
  assert.deepEqual((await wire.cmd("roster_team_settings_list", { rosterId: copy.id })).map((t) => [t.team_name, t.prefix]), [["Kestrels", "k"]]);
});
