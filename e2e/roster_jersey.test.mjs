// A roster imported from a CSV and from a workbook through the import wizard
// in Chromium against the headless program, set on a folder: typing a jersey
// number in the photo window's tag box finds the player wearing it, the
// cards show the numbers, and the tag lands in the photo's tag ledger.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { showFolder } from "./support/pages.mjs";
import { openWiredPage } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let files;

// Codes without numbers, the numbers in a "#" column.
const PEOPLE = [
  ["sc", "Sheldon", "Cooper", 7],
  ["lh", "Leonard", "Hofstadter", 1],
  ["hw", "Howard", "Wolowitz", 8],
  ["rk", "Raj", "Koothrappali", 3],
];

before(async () => {
  app = await startApp();
  files = join(app.home, "rosters");
  mkdirSync(files, { recursive: true });
  writeFileSync(join(files, "raj.csv"), ["Shortcode,First Name,Last Name,#", ...PEOPLE.map((p) => p.join(","))].join("\r\n") + "\r\n");
  const py = `import openpyxl, sys, json
book = openpyxl.Workbook()
sheet = book.active
sheet.append(["Shortcode", "First Name", "Last Name", "#"])
for row in json.loads(sys.argv[2]):
    sheet.append(row)
book.save(sys.argv[1])`;
  execFileSync("/usr/bin/python3", ["-c", py, join(files, "raj.xlsx"), JSON.stringify(PEOPLE)]);
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(20000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

async function importRoster(file) {
  await page.goto(`${app.origin}/rosters`);
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await page.getByLabel("File path").fill(file);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  const wizard = page.getByRole("dialog").filter({ has: page.getByText("Import roster", { exact: true }) });
  await wizard.getByTestId("import-summary").waitFor();
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await page.waitForURL(/\/rosters\/\d+$/);
  return Number(page.url().split("/").pop());
}

for (const kind of ["csv", "xlsx"]) {
  test(`a jersey number typed in the tag box finds the player of a roster imported from ${kind}`, async () => {
    const rosterId = await importRoster(join(files, `raj.${kind}`));
    const folder = join(app.home, "shoot", kind);
    mkdirSync(folder, { recursive: true });
    const photo = join(folder, "IMG_0007.jpg");
    makeJpeg(photo, 120, 320, 240);
    await wire.cmd("roster_binding_ensure", { folderPath: folder, rosterId, cascade: false });

    await showFolder(page, app.origin, folder);
    await page.getByTestId("tile").first().dblclick();
    const panel = page.getByTestId("caption-panel");
    await panel.waitFor();
    // The cards carry their numbers.
    await panel.getByTestId("roster-cards").getByTestId("card-number").filter({ hasText: "#7" }).waitFor();
    const box = panel.getByLabel("Tag box");
    await box.fill("7");
    const first = panel.getByRole("listbox", { name: "Tag suggestions" }).getByRole("option").first();
    await first.getByText("Sheldon Cooper").waitFor();
    await box.press("Enter");
    await panel.getByTestId("tag-badge").filter({ hasText: "Sheldon Cooper" }).waitFor();
    await eventually(async () => {
      const tags = await wire.cmd("photo_iptc_tags_list", { filePath: photo });
      assert.deepEqual(
        tags.map((t) => [t.tag_kind, t.roster_id, t.roster_code]),
        [["csv_roster", rosterId, "sc"]],
      );
    });
    await page.keyboard.press("Escape");
  });
}

test("a UTF-8 roster with one Windows-1252 row reads each row as written, names the row, and skips an unclosed quote with its reason", async () => {
  const path = join(files, "mixed.csv");
  writeFileSync(
    path,
    Buffer.concat([
      Buffer.from("Shortcode,Name,#\nao,Åsa Öberg,1\n", "utf8"),
      Buffer.from("zm,Zo\xeb M\xfcller,2\n", "latin1"),
      Buffer.from('ab,"Anna Berg,3\nbl,Bo Lind,4\n', "utf8"),
    ]),
  );
  await page.goto(`${app.origin}/rosters`);
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await page.getByLabel("File path").fill(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  const wizard = page.getByRole("dialog").filter({ has: page.getByText("Import roster", { exact: true }) });
  await wizard.getByTestId("import-summary").getByText("csv · UTF-8", { exact: true }).waitFor();
  await wizard.getByTestId("import-windows-1252").getByText("Line 3 was not saved as UTF-8 and was read as Windows-1252", { exact: false }).waitFor();
  await wizard.getByTestId("import-skipped").getByText("Line 4: unclosed quote: a field opens with a double quote that never closes", { exact: true }).waitFor();
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await page.waitForURL(/\/rosters\/\d+$/);
  const rows = await wire.cmd("roster_rows_list", { rosterId: Number(page.url().split("/").pop()) });
  assert.deepEqual(
    rows.map((r) => [r.shortcode, r.full_name]),
    [
      ["ao", "Åsa Öberg"],
      ["zm", "Zoë Müller"],
      ["bl", "Bo Lind"],
    ],
  );
});
