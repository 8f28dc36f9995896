// The "Ingest from card" dialog against the headless program after a run
// that was cut short: a photo already at the destination whose voice memo
// never landed. The check names the memo still to copy, the photo is not
// skipped, and the run brings in the memo without a second copy of the
// photo.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { answerPath } from "./support/pages.mjs";
import { openWiredPage } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let card;
let dest;

before(async () => {
  app = await startApp();
  card = join(app.home, "card", "DCIM", "100CAM");
  dest = join(app.home, "Pictures", "Ingested");
  mkdirSync(card, { recursive: true });
  mkdirSync(dest, { recursive: true });
  makeJpeg(join(card, "IMG_0001.JPG"), 40);
  writeFileSync(join(card, "IMG_0001.WAV"), "memo one");
  makeJpeg(join(card, "IMG_0002.JPG"), 60);
  // What the cut run left: the first photo's copy, without its memo.
  copyFileSync(join(card, "IMG_0001.JPG"), join(dest, "IMG_0001.JPG"));
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(30000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("a photo whose memo did not land is taken up again, and the memo lands without a second photo", async () => {
  await page.goto(`${app.origin}/dashboard`);
  await page.getByRole("button", { name: "Ingest from card" }).click();
  const dialog = page.getByRole("dialog", { name: "Ingest from card" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Add folder…" }).click();
  await answerPath(page, card);
  await dialog.getByTestId("ingest-count").getByText("2 photos").waitFor();
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, dest);
  await dialog.getByTestId("ingest-dest").getByText(dest).waitFor();
  await dialog.getByLabel("Rename files").uncheck();
  await dialog.getByLabel("Focus check after ingest").uncheck();

  await dialog.getByTestId("ingest-check-note").getByText("1 companion still to copy").waitFor();
  await dialog.getByRole("button", { name: "Ingest 2 photos" }).click();
  await page.getByText("Copied 2 photos — 1 companion copied", { exact: true }).first().waitFor({ timeout: 60000 });

  const names = readdirSync(dest).filter((n) => !n.startsWith(".")).sort();
  assert.deepEqual(names, ["IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG"]);
  assert.equal(readFileSync(join(dest, "IMG_0001.WAV"), "utf8"), "memo one");
});
