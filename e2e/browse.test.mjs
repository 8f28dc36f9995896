// The browse screen in Chromium against the headless program on a folder of
// generated photos and a RAW stand-in: thumbnails, the RAW+JPG tile, a rating
// given in the cull view that persists and reaches the file's XMP, zoom back
// to Fit before a turn, a turn that rewrites the file's orientation and shows in the cull view, a re-list after a file is dropped into the folder,
// and the first paint of a 2,000-photo folder.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";

const shots = new URL("../build/screenshots/", import.meta.url).pathname;
let app;
let browser;
let fixtures;
let shoot;
let big;

function photo(path, colour) {
  execFileSync("convert", ["-size", "1200x800", `gradient:${colour}`, "-quality", "85", path]);
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  // Under the program's home: the folder watcher serves only folders in the asset scope.
  app = await startApp();
  fixtures = join(app.home, "Pictures");
  mkdirSync(fixtures);
  shoot = join(fixtures, "shoot");
  big = join(fixtures, "big");
  mkdirSync(shoot);
  mkdirSync(big);
  photo(join(shoot, "a.jpg"), "red-blue");
  photo(join(shoot, "b.jpg"), "green-yellow");
  photo(join(shoot, "c.jpg"), "purple-orange");
  // A RAW stand-in: its pair partner decides the tile, whatever it renders to.
  copyFileSync(join(shoot, "a.jpg"), join(shoot, "A.CR2"));
  photo(join(big, "seed.jpg"), "navy-gold");
  for (let i = 0; i < 2000; i++) copyFileSync(join(big, "seed.jpg"), join(big, `IMG_${String(i).padStart(4, "0")}.jpg`));
  rmSync(join(big, "seed.jpg"));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// A page showing `folder` in its one tab, with a lane for the test's own commands.
const cmd = (page, name, args) =>
  page.evaluate(
    async ([n, a]) => {
      // This lane takes the interface over from the page (and a page that
      // connects late takes it back), so events are skipped and a lane closed
      // before its answer is tried again.
      for (let attempt = 0; ; attempt++) {
        const ws = new WebSocket(`ws://${location.host}/ipc`);
        const m = await new Promise((resolve) => {
          ws.addEventListener("open", () => ws.send(JSON.stringify({ id: 1, cmd: n, args: a })));
          ws.addEventListener("message", (e) => {
            const msg = JSON.parse(e.data);
            if (msg.id === 1) resolve(msg);
          });
          ws.addEventListener("close", () => resolve(null));
        });
        ws.close();
        if (m === null && attempt < 5) continue;
        if (m === null) throw new Error(`no answer to ${n}`);
        if ("err" in m) throw new Error(m.err);
        return m.ok;
      }
    },
    [name, args],
  );

// Null when the program lacks the browse commands (the test then skips).
async function browsePage(t, folder) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  // The shown folder is stored before any of the page's own code runs: a
  // screen that mounts late would otherwise store its empty strip over it.
  await page.addInitScript((f) => {
    localStorage.setItem("tvl-local.browse.tabs", JSON.stringify([{ id: "t1", kind: "folder", folder: f }]));
    localStorage.setItem("tvl-local.browse.activeTab", "t1");
    localStorage.setItem("tvl-local.browse.sortKey", "name");
  }, folder);
  await app.open(page, "/browse");
  const missing = await cmd(page, "browse_list_photos", { folder, recursive: false }).then(
    () => null,
    (e) => /Command \S+ not found/.exec(e.message)?.[0] ?? null,
  );
  // The welcome dialog would sit over the grid.
  await cmd(page, "settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  if (missing) {
    t.skip(`the browse back end is not in this build (${missing})`);
    await page.close();
    return null;
  }
  // The lane above took the interface from the page; a reload takes it back.
  await page.reload();
  return page;
}

const loadedThumbs = (page) =>
  page.evaluate(() => [...document.querySelectorAll("[data-testid=thumb]")].filter((i) => i.complete && i.naturalWidth > 0).length);

test("thumbnails appear and A.CR2 with a.jpg is one RAW+JPG tile", async (t) => {
  const page = await browsePage(t, shoot);
  if (!page) return;
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 3));
  const first = page.getByTestId("tile").first();
  assert.equal(await first.getAttribute("data-path"), join(shoot, "a.jpg"));
  assert.equal(await first.getByTestId("badge").textContent(), "RAW+JPG");
  await eventually(async () => assert.equal(await loadedThumbs(page), 3));
  // The shown thumbnails are renders from the cache, not the files.
  const src = await first.getByTestId("thumb").getAttribute("src");
  assert.match(decodeURIComponent(src), /browse-thumbs/);
  await page.screenshot({ path: join(shots, "browse-grid.png") });
  await page.close();
});

test("a toast's message stays in the activity log at the foot of the rail", async (t) => {
  const page = await browsePage(t, shoot);
  if (!page) return;
  const panel = page.getByTestId("activity-panel");
  await panel.waitFor();
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 3));
  // With nothing selected the apply shortcut says what to do.
  await page.keyboard.press("Control+Shift+I");
  await panel.getByText("Select the photos first, then press Ctrl+Shift+I.").waitFor();
  await panel.getByRole("button", { name: "Activity" }).click();
  assert.equal(await panel.getByRole("button", { name: "Copy all" }).isEnabled(), true);
  await page.close();
});

test("a rating given in the cull view persists, reaches the XMP and clears on a second click", async (t) => {
  const page = await browsePage(t, shoot);
  if (!page) return;
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 3));
  await page.getByTestId("tile").nth(1).click();
  await page.keyboard.press("f");
  await page.getByTestId("cull-view").waitFor();
  await page.getByTestId("star-3").click();
  // The page has sent the rating before the test's lane takes its socket.
  await eventually(async () => assert.equal(await page.getByTestId("tile").nth(1).getByTestId("tile-rating").getAttribute("aria-label"), "3 stars"));
  const b = join(shoot, "b.jpg");
  await eventually(async () => assert.deepEqual((await cmd(page, "ratings_get_batch", { paths: [b] })).map((r) => r.rating), [3]));
  await eventually(() => assert.equal(execFileSync("exiftool", ["-s3", "-XMP:Rating", b], { encoding: "utf8" }).trim(), "3"));
  await page.screenshot({ path: join(shots, "browse-cull.png") });
  await page.keyboard.press("Escape");

  await page.reload();
  await eventually(async () => assert.equal(await page.getByTestId("tile").nth(1).getByTestId("tile-rating").getAttribute("aria-label"), "3 stars"));
  await page.getByTestId("tile").nth(1).click();
  await page.keyboard.press("f");
  await page.getByTestId("cull-view").waitFor();
  assert.equal(await page.getByTestId("star-3").getAttribute("title"), "Rated 3 — click again to clear");
  await page.getByTestId("star-3").click();
  await eventually(async () => assert.deepEqual(await cmd(page, "ratings_get_batch", { paths: [b] }), []));
  // Clearing does not step on.
  assert.equal(await page.getByTestId("cull-position").textContent(), "2 / 3");
  await page.close();
});

test("a zoomed photo returns to Fit before it is turned", async (t) => {
  const page = await browsePage(t, shoot);
  if (!page) return;
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 3));
  await page.getByTestId("tile").first().click();
  await page.keyboard.press("Space");
  await page.getByTestId("cull-view").waitFor();
  await page.getByTestId("stage-image").waitFor();
  await page.keyboard.press("=");
  await page.keyboard.press("=");
  assert.doesNotMatch(await page.getByTestId("zoom-label").textContent(), /^Fit/);
  await page.keyboard.press("]");
  assert.match(await page.getByTestId("zoom-label").textContent(), /^Fit/);
  await page.close();
});

test("a turn in the cull view rewrites the photo's orientation tag", async (t) => {
  // A folder of its own: the turn changes the file, and a RAW twin would come along.
  const folder = join(fixtures, "turn");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "t.jpg");
  photo(file, "red-blue");
  const orientation = () => execFileSync("exiftool", ["-s3", "-n", "-Orientation", file], { encoding: "utf8" }).trim();
  const page = await browsePage(t, folder);
  if (!page) return;
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 1));
  await page.getByTestId("tile").first().click();
  await page.keyboard.press("Space");
  await page.getByTestId("cull-view").waitFor();
  await page.getByTestId("stage-image").waitFor();
  // The shown image, drawn and decoded: its shape tells the turn from the photo's 1200 × 800.
  const shown = () =>
    page.getByTestId("stage-image").evaluate((img) => (img.complete && img.naturalWidth > 0 && getComputedStyle(img).opacity === "1" ? (img.naturalWidth > img.naturalHeight ? "landscape" : "portrait") : "loading"));
  await eventually(async () => assert.equal(await shown(), "landscape"));
  // Turns wait their turn on the metadata writer behind earlier jobs.
  await page.keyboard.press("]");
  await eventually(() => assert.equal(orientation(), "6"), 90000);
  await eventually(async () => assert.equal(await shown(), "portrait", await page.getByTestId("stage-image").evaluate((i) => `${i.src} ${i.naturalWidth}x${i.naturalHeight}`)), 30000);
  // The footer reads the turned size too.
  await eventually(async () => assert.equal(await page.getByTestId("cull-dimensions").innerText(), "800 × 1,200"));
  // Closed and opened again, the cull view shows the turned photo, not a copy the browser kept.
  await page.keyboard.press("Escape");
  await page.getByTestId("cull-view").waitFor({ state: "detached" });
  await page.getByTestId("tile").first().click();
  await page.keyboard.press("Space");
  await page.getByTestId("cull-view").waitFor();
  await eventually(async () => assert.equal(await shown(), "portrait"), 30000);
  await page.keyboard.press("[");
  await eventually(() => assert.equal(orientation(), "1"), 90000);
  await eventually(async () => assert.equal(await shown(), "landscape"), 30000);
  await page.close();
});

test("a file dropped into the shown folder is listed", async (t) => {
  const page = await browsePage(t, shoot);
  if (!page) return;
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 3));
  copyFileSync(join(shoot, "c.jpg"), join(shoot, "d.jpg"));
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 4));
  rmSync(join(shoot, "d.jpg"));
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 3));
  await page.close();
});

// Time from opening the folder to the first 30 thumbnails drawn and to every
// visible one, cold and then warm (renders cached).
test("first paint of a 2,000-photo folder", async (t) => {
  for (const pass of ["cold", "warm"]) {
    const page = await browsePage(t, big);
    if (!page) return;
    const started = Date.now();
    await eventually(async () => assert.ok((await loadedThumbs(page)) >= 30), 120000);
    const first30 = Date.now() - started;
    await eventually(async () => {
      const [visible, drawn] = await page.evaluate(() => {
        const grid = document.querySelector("[data-testid=grid]").getBoundingClientRect();
        const shown = [...document.querySelectorAll("[data-testid=tile]")].filter((el) => {
          const r = el.getBoundingClientRect();
          return r.bottom > grid.top && r.top < grid.bottom;
        });
        const img = (el) => el.querySelector("[data-testid=thumb]");
        return [shown.length, shown.filter((el) => img(el)?.complete && img(el).naturalWidth > 0).length];
      });
      assert.ok(visible > 0 && drawn === visible);
    }, 120000);
    const allVisible = Date.now() - started;
    t.diagnostic(`${pass}: first 30 thumbnails ${first30} ms, all visible ${allVisible} ms`);
    if (pass === "warm") await page.screenshot({ path: join(shots, "browse-2000.png") });
    await page.close();
  }
});
