// "Open with" from the file manager, as the desktop entry's Exec line runs
// it: the program started with a photo opens it in Browse, and a second start
// with another folder's photo hands it to the running program and ends, its
// folder opening as a tab with that photo picked (also when that tab is the
// one in front already).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";

const binary = process.env.TVL_BINARY ?? new URL("../build/src/tarnsvale_local", import.meta.url).pathname;
let app;
let browser;
let game;
let team;

function photo(path, colour) {
  execFileSync("convert", ["-size", "320x200", `xc:${colour}`, path]);
}

before(async () => {
  app = await startApp();
  game = join(app.home, "Pictures", "game");
  team = join(app.home, "Pictures", "team");
  mkdirSync(game, { recursive: true });
  mkdirSync(team, { recursive: true });
  for (const n of ["1", "2", "3"]) photo(join(game, `g${n}.jpg`), "teal");
  for (const n of ["1", "2"]) photo(join(team, `t${n}.jpg`), "olive");
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("a second start hands its photo to the open window, which shows it picked in its folder's tab", async () => {
  const page = await browser.newPage();
  await app.open(page, "/dashboard");
  await page.getByRole("menubar").waitFor();

  const env = { PATH: process.env.PATH, HOME: app.home, XDG_DATA_HOME: join(app.home, ".local/share"), XDG_STATE_HOME: join(app.home, ".local/state"), XDG_CONFIG_HOME: join(app.home, ".config") };
  const second = spawnSync(binary, ["--headless", join(game, "g2.jpg")], { env, timeout: 30000, encoding: "utf8" });
  assert.equal(second.status, 0, second.stderr);
  assert.match(second.stdout, /already running: 1 path\(s\) handed to it/);

  await page.waitForURL(/\/browse/);
  await eventually(async () => {
    const tabs = await page.getByTestId("browse-tab").allTextContents();
    assert.ok(tabs.some((t) => t.startsWith("game")), `tabs: ${tabs}`);
  });
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 3));
  await eventually(async () => {
    const picked = page.locator('[data-testid="tile"][data-selected="true"]');
    assert.equal(await picked.count(), 1);
    assert.match((await picked.textContent()) ?? "", /g2/);
  });

  // Another photo of the folder whose tab is in front is picked there.
  const again = spawnSync(binary, ["--headless", join(game, "g3.jpg")], { env, timeout: 30000, encoding: "utf8" });
  assert.equal(again.status, 0, again.stderr);
  await eventually(async () => {
    const picked = page.locator('[data-testid="tile"][data-selected="true"]');
    assert.equal(await picked.count(), 1);
    assert.match((await picked.textContent()) ?? "", /g3/);
  });

  // A folder handed over while Browse is open becomes a tab of its own.
  const third = spawnSync(binary, ["--headless", team], { env, timeout: 30000, encoding: "utf8" });
  assert.equal(third.status, 0, third.stderr);
  await eventually(async () => {
    const active = page.locator('[data-testid="browse-tab"][aria-selected="true"]');
    assert.match((await active.textContent()) ?? "", /^team/);
  });
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 2));
  await page.close();
});
