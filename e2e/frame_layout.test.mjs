// The frame around the screens, against the real program: the background
// tasks tray, while a real FTP send waits on a loopback server that never
// greets, leaves Browse's "Index a folder" uncovered and clickable; the About
// dialog of the app menu names the version the program gives.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { go, showFolder } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let silent;
const held = [];

before(async () => {
  // Takes connections and never answers: the send waits for a greeting.
  silent = createServer((socket) => {
    held.push(socket);
    socket.on("error", () => {});
  });
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  app = await startApp();
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1280, height: 800 } }));
});

after(async () => {
  await browser?.close();
  await app?.stop();
  for (const s of held) s.destroy();
  silent?.close();
});

const box = (locator) => locator.boundingBox();
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test("the task tray covers none of Browse's controls, Index a folder among them", async () => {
  const folder = join(app.home, "Tray shoot");
  mkdirSync(folder, { recursive: true });
  makeJpeg(join(folder, "IMG_0001.jpg"), 90);
  const id = await wire.cmd("ftp_destinations_create", {
    input: { name: "Silent desk", host: "127.0.0.1", port: silent.address().port, username: "anonymous", remote_path: "/", transport: "ftp" },
  });
  await wire.cmd("ftp_destinations_set_password", { id, password: "guest" });

  await showFolder(page, app.origin, folder);
  const tile = page.getByTestId("tile").first();
  await tile.click();
  await tile.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const dialog = page.getByRole("dialog", { name: "Send 1 file to FTP" });
  await dialog.getByRole("button", { name: "Send 1 file" }).click();
  await dialog.waitFor({ state: "detached" });

  // The search tab has no rail foot for the tasks: the tray floats in its corner.
  await go(page, "/search");
  await page.getByTestId("search-panel").waitFor();
  const tray = page.getByTestId("task-tray");
  await tray.getByText(/FTP send · Silent desk/).waitFor();
  const trayBox = await box(tray);
  await screenshot(page, "tray-over-search");
  const controls = [
    page.getByTestId("finish-setup").getByRole("button", { name: "Index a folder" }),
    page.getByTestId("search-panel").getByRole("button", { name: "Index a folder" }),
    page.getByTestId("browse-footer").getByRole("button", { name: "Select all visible" }),
  ];
  for (const control of controls) {
    const b = await box(control);
    assert.ok(!overlaps(trayBox, b), `the tray ${JSON.stringify(trayBox)} covers ${JSON.stringify(b)}`);
    // What a click there meets is the control itself.
    const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("button")?.textContent ?? null, { x: b.x + b.width / 2, y: b.y + b.height / 2 });
    assert.equal(hit, await control.textContent());
  }
  assert.equal(await tray.getByText(/FTP send · Silent desk/).count(), 1, "the send was still running while the layout was read");
});

test("About in the app menu shows the program's version", async () => {
  const { app_version: version } = await wire.cmd("catalog_sync_diagnostics");
  assert.match(version, /^\d+\.\d+/);
  await page.getByRole("menubar").getByRole("button", { name: "Tarnsvale Veverur", exact: true }).click();
  await page.getByRole("menuitem", { name: "About Tarnsvale Veverur" }).click();
  const about = page.getByRole("dialog", { name: "About Tarnsvale Veverur" });
  await about.getByTestId("about-version").getByText(`Version ${version}`, { exact: true }).waitFor();
});
