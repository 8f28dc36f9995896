// The ingest dialog against a mount table of the test's own: a FAT card in
// it is offered and picked, the machine's own cards never are; "Open the
// destination" shows the copied folder in Browse, and the button counts only
// the photos a run would copy.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { answerPath } from "./support/pages.mjs";
import { answerWelcome } from "./support/wire.mjs";

let app;
let browser;
let tables;
let card;
let dest;

// The line of the machine's root, as the kernel writes it, and a FAT card
// at `point` (a device that does not exist, so no identity is read from it).
function mountTable(point) {
  const root = readFileSync("/proc/self/mountinfo", "utf8")
    .split("\n")
    .find((l) => l.split(" ")[4] === "/");
  return `${root}\n9001 1 8:177 / ${point.replace(/ /g, "\\040")} rw,relatime - vfat /dev/tvl-test-card rw\n`;
}

before(async () => {
  tables = mkdtempSync(join(tmpdir(), "tvl-e2e-table-"));
  const table = join(tables, "mountinfo");
  writeFileSync(table, mountTable("/nonexistent"));
  app = await startApp({ env: { TVL_TEST_MOUNTINFO: table } });
  const point = join(app.home, "EOS card");
  card = join(point, "DCIM", "100EOS5D");
  dest = join(app.home, "Pictures", "Game 1");
  mkdirSync(card, { recursive: true });
  mkdirSync(dest, { recursive: true });
  for (let i = 1; i <= 3; i++) makeJpeg(join(card, `IMG_000${i}.JPG`), 50 * i);
  // The program reads the table afresh on each listing.
  writeFileSync(table, mountTable(point));
  browser = await launchBrowser();
  await answerWelcome(browser, app);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  rmSync(tables, { recursive: true, force: true });
});

async function openIngest(page) {
  await page.goto(`${app.origin}/dashboard`);
  await page.getByRole("button", { name: "Ingest from card" }).click();
  const dialog = page.getByRole("dialog", { name: "Ingest from card" });
  await dialog.waitFor();
  return dialog;
}

test("the card of the test's mount table is the one source; Open the destination shows the copy; a second run has nothing to copy", async () => {
  const page = await browser.newPage();
  page.setDefaultTimeout(30000);
  await app.open(page, "/dashboard");
  let dialog = await openIngest(page);
  // Picked as a card by its DCIM folder; the count is its photos alone.
  await dialog.getByText("EOS card", { exact: true }).waitFor();
  await dialog.getByTestId("ingest-count").getByText("3 photos").waitFor();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, dest);
  await dialog.getByTestId("ingest-dest").getByText(dest).waitFor();
  await dialog.getByLabel("Focus check after ingest").uncheck();
  await dialog.getByLabel("Open the destination").check();
  await dialog.getByRole("button", { name: "Ingest 3 photos" }).click();
  await dialog.waitFor({ state: "detached", timeout: 60000 });
  await page.waitForURL(`${app.origin}/browse`);
  await page.getByRole("tab", { name: /Game 1/ }).waitFor();
  await page.getByTestId("tile").nth(2).waitFor();
  assert.equal(await page.getByTestId("tile").count(), 3);

  dialog = await openIngest(page);
  await dialog.getByTestId("ingest-count").getByText("3 photos").waitFor();
  const none = dialog.getByRole("button", { name: "Nothing new to copy" });
  await none.waitFor();
  assert.equal(await none.isDisabled(), true);
  await page.close();
});
