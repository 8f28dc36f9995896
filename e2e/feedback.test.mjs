// Actions that used to end in silence, against the real program: Reveal
// where no file manager is installed, the dashboard's hosted-service link,
// Copy report of the diagnostics screen, and Remove key with no key stored.
// The machine's own desktop is kept out: no session bus, and an xdg-open on
// PATH that, like the real one on a machine without a file manager, finds
// nothing to open folders with.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { standInOpener } from "./support/opener.mjs";
import { showFolder } from "./support/pages.mjs";
import { openAnsweredPage } from "./support/wire.mjs";

let app;
let browser;
let page;
let asked;
let opener;

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();

before(async () => {
  // No file manager installed: the opener notes what it was asked and fails.
  opener = standInOpener((dir) => {
    asked = join(dir, "asked.txt");
    return `printf '%s\\n' "$@" >> "${asked}"\necho "xdg-open: no method available for opening '$1'" >&2\nexit 3\n`;
  });
  app = await startApp({ env: opener.env });
  browser = await launchBrowser();
  ({ page } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
});

after(async () => {
  await browser?.close();
  await app?.stop();
  opener?.remove();
});

test("Reveal in File Manager with no file manager installed says so", async () => {
  const shoot = join(app.home, "Reveal shoot");
  mkdirSync(shoot, { recursive: true });
  makeJpeg(join(shoot, "IMG_0001.jpg"), 80);
  await showFolder(page, app.origin, shoot);
  await page.getByTestId("tile").first().click();
  await eventually(async () => {
    await page.getByRole("menubar").getByRole("button", { name: "Image", exact: true }).click();
    const item = page.getByRole("menu", { name: "Image" }).getByRole("menuitem", { name: /^Reveal in File Manager/ });
    if (await item.isEnabled()) return item.click();
    await page.keyboard.press("Escape");
    throw new Error("Reveal in File Manager is disabled");
  }, 10000);
  await toast(`Reveal failed: No file manager could show ${shoot}`);
  assert.match(readFileSync(asked, "utf8"), /Reveal shoot/);
});

test("Try Tarnsvale hosted. says it is opening the site", async () => {
  await page.goto(`${app.origin}/dashboard`);
  await page.getByText("Try Tarnsvale hosted.", { exact: true }).click();
  await toast("Opening https://tarnsvale.cloud in your web browser…");
  await eventually(() => assert.match(existsSync(asked) ? readFileSync(asked, "utf8") : "", /^https:\/\/tarnsvale\.cloud$/m));
});

test("Copy report says it copied, and the clipboard holds the report", async () => {
  await page.goto(`${app.origin}/diagnostics`);
  const copy = page.getByRole("button", { name: "Copy report" });
  await eventually(async () => assert.equal(await copy.isEnabled(), true));
  await copy.click();
  await toast("Report copied to the clipboard");
  await page.getByRole("button", { name: "Copied!" }).waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(copied.length > 100, copied);
});

test("Remove key with no key stored says there was none", async () => {
  await page.goto(`${app.origin}/settings`);
  await page.locator("aside").getByRole("button", { name: /^Delivery/ }).click();
  await page.getByRole("button", { name: "Remove key" }).click();
  await toast("No team sharing key is stored on this machine, so there was none to remove.");
  assert.equal(await page.getByText("Team sharing key removed from this machine.").count(), 0);
});
