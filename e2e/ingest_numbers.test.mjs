// The numbers of an ingest run come from the program: a run started while
// another one took the numbers the dialog shows is numbered past them, and a
// reservation that fails fails the run with its reason and copies nothing;
// so does a check of what is already at the destination that the program
// refuses (a card file that became a link out of its folder after the
// dialog listed it), which would otherwise copy every file again.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, renameSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { answerPath } from "./support/pages.mjs";
import { openWiredPage } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let cards;

before(async () => {
  app = await startApp();
  // A card each: the ledger knows a card's frames once they went in.
  cards = ["one", "two", "three"].map((name, k) => {
    const card = join(app.home, `card-${name}`, "DCIM", "100CAM");
    mkdirSync(card, { recursive: true });
    for (let i = 1; i <= 3; i++) makeJpeg(join(card, `IMG_000${i}.JPG`), 32, 24, 40 + 10 * k + i);
    return card;
  });
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(30000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// The dialog on `card` alone, numbering across ingests, into `dest`.
async function readyDialog(card, dest) {
  mkdirSync(dest, { recursive: true });
  await page.goto(`${app.origin}/dashboard`);
  await page.getByRole("button", { name: "Ingest from card" }).click();
  const dialog = page.getByRole("dialog", { name: "Ingest from card" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Add folder…" }).click();
  await answerPath(page, card);
  for (const other of cards.filter((c) => c !== card)) {
    const box = dialog.getByLabel(other, { exact: true });
    if ((await box.count()) > 0 && (await box.isChecked())) await box.uncheck();
  }
  await dialog.getByTestId("ingest-count").getByText("3 photos", { exact: true }).waitFor();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, dest);
  await dialog.getByTestId("ingest-dest").getByText(dest).waitFor();
  await dialog.getByLabel("Ingest pattern").fill("{name}_{seq:3}");
  await dialog.getByLabel("Numbering").selectOption("global");
  await dialog.getByTestId("ingest-preview").getByText(/^IMG_0001\.JPG → IMG_0001_\d{3}\.JPG$/).waitFor();
  return dialog;
}

test("a run whose numbers another run took meanwhile is numbered past them", async () => {
  const dest = join(app.home, "Pictures", "Numbers");
  const dialog = await readyDialog(cards[0], dest);
  await dialog.getByTestId("ingest-preview").getByText("IMG_0001.JPG → IMG_0001_001.JPG").waitFor();
  // Another dialog's run, started just before this one, takes 1 to 5.
  assert.equal(await wire.cmd("ingest_reserve_seq", { mode: "global", key: "Default", start: 1, count: 5 }), 1);
  await dialog.getByRole("button", { name: "Ingest 3 photos" }).click();
  await page.getByText("Copied 3 photos", { exact: true }).first().waitFor({ timeout: 60000 });
  assert.deepEqual(readdirSync(dest).sort(), ["IMG_0001_006.JPG", "IMG_0002_007.JPG", "IMG_0003_008.JPG"]);
  const stored = JSON.parse(await wire.cmd("settings_get", { key: "ingest_profiles" }));
  assert.equal(stored.Default.seqStart, 9);
});

test("a reservation that fails fails the run with its reason", async () => {
  const dest = join(app.home, "Pictures", "Unnumbered");
  const dialog = await readyDialog(cards[1], dest);
  await wire.cmd("settings_set", { key: "ingest_profiles", value: JSON.stringify({ Default: "not a profile" }) });
  await dialog.getByRole("button", { name: "Ingest 3 photos" }).click();
  await page.getByText(/^Ingest failed: .*Couldn't reserve sequence numbers: the stored ingest profile Default cannot be read/).first().waitFor();
  assert.deepEqual(readdirSync(dest), []);
});

test("a check of the destination that the program refuses fails the run with its reason", async () => {
  const dest = join(app.home, "Pictures", "Unchecked");
  const dialog = await readyDialog(cards[2], dest);
  // Listed as a photo, the card's first file is now a link to a file
  // elsewhere in the home folder, which no command may follow.
  const first = join(cards[2], "IMG_0001.JPG");
  const elsewhere = join(app.home, "elsewhere");
  mkdirSync(elsewhere);
  const moved = join(elsewhere, "IMG_0001.JPG");
  const bytes = readFileSync(first);
  renameSync(first, moved);
  symlinkSync(moved, first);
  await dialog.getByRole("button", { name: "Ingest 3 photos" }).click();
  const failed = page.getByText(/^Ingest failed: .*Couldn't check what is already at the destination: /).first();
  await failed.waitFor();
  const text = await failed.textContent();
  assert.ok(text.includes(`files_ingest_check\`: ${first} leads out of its folder through a link`), text);
  assert.deepEqual(readdirSync(dest), []);
  assert.deepEqual(readdirSync(cards[2]).sort(), ["IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"]);
  assert.deepEqual(readFileSync(moved), bytes);
});
