// Keys pressed in the cull view with no gap between them, read back from the
// files: every rating, colour label and turn lands on the photo that was in
// front when its key was pressed, in each combination of "Star → next" and
// "Color → next". The rating keys are the menu's shortcuts (Ctrl with a
// digit) and the others the view's own, so a shortcut taken by a slower road
// would let the key after it overtake it. Where two marks of one kind land
// on one photo (no advance between them), the file ends with the second.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { stat } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { showFolder } from "./support/pages.mjs";
import { openAnsweredPage } from "./support/wire.mjs";

const TRIALS = 30;
const LABELS = ["Green", "Red", "Orange", "Yellow", "Purple", "Cyan", "Blue", "Trash"];
// Quarter turns clockwise -> the EXIF orientation of a photo taken upright.
const ORIENTATION = [1, 6, 3, 8];

let browser;
const apps = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const a of apps) await a.stop();
});

// One key of a trial: what it presses and what it does to the photo in front.
const KEYS = {
  rate: (t) => ({ press: `Control+${1 + (t % 5)}`, mark: { rating: 1 + (t % 5) } }),
  rate2: (t) => ({ press: `Control+${1 + ((t + 2) % 5)}`, mark: { rating: 1 + ((t + 2) % 5) } }),
  color: (t) => ({ press: String(1 + (t % 8)), mark: { label: LABELS[t % 8] } }),
  color2: (t) => ({ press: String(1 + ((t + 3) % 8)), mark: { label: LABELS[(t + 3) % 8] } }),
  rotate: (t) => (t % 2 === 0 ? { press: "]", mark: { turn: 1 } } : { press: "[", mark: { turn: -1 } }),
};
// Every ordered pair of the keys that act on the shown photo (two turns on
// one photo would add up the same in either order, so that pair tells nothing).
const PAIRS = [
  ["rate", "color"],
  ["color", "rate"],
  ["rate", "rate2"],
  ["color", "color2"],
  ["rate", "rotate"],
  ["rotate", "rate"],
  ["color", "rotate"],
  ["rotate", "color"],
];

// The keys of a walk and the marks each photo should end with, by the view's
// rules: a rating above 0 steps on with Star → next, a label with Color → next,
// never past the last photo. After each pair, Right moves off a photo the pair
// marked, so no later key writes over a misplaced mark.
function plan(mode, count) {
  // Besides the end state, every rating and label each photo is given on the way.
  const photos = Array.from({ length: count }, () => ({ rating: 0, label: null, turns: 0, ratings: [0], labels: [null] }));
  const presses = [];
  let at = 0;
  const canAdvance = () => at < count - 1;
  for (const pair of PAIRS) {
    for (let t = 0; t < TRIALS; t++) {
      const touched = new Set();
      for (const name of pair) {
        const { press, mark } = KEYS[name](t);
        presses.push(press);
        const p = photos[at];
        touched.add(at);
        if (mark.rating !== undefined) p.ratings.push((p.rating = mark.rating));
        if (mark.label !== undefined) p.labels.push((p.label = mark.label));
        if (mark.turn !== undefined) p.turns = (p.turns + mark.turn + 4) % 4;
        const steps = (mark.rating !== undefined && mode.star) || (mark.label !== undefined && mode.color);
        if (steps && canAdvance()) at++;
      }
      if (touched.has(at)) {
        presses.push("ArrowRight");
        if (canAdvance()) at++;
      }
    }
  }
  return { photos, presses, used: at + 1 };
}

// Read without blocking: the four programs run under this one process, which
// must keep reading their output and the browser's messages meanwhile. A
// program whose output is not read stops at its next log line, and its
// writer with it.
async function readMarks(folder, names) {
  const { stdout } = await promisify(execFile)(
    "exiftool",
    ["-json", "-n", "-XMP-xmp:Rating", "-XMP-xmp:Label", "-IFD0:Orientation", ...names.map((n) => join(folder, n))],
    { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 },
  );
  const rows = JSON.parse(stdout);
  const byName = new Map(rows.map((r) => [r.SourceFile.split("/").pop(), r]));
  return names.map((n) => {
    const r = byName.get(n) ?? {};
    return { rating: r.Rating ?? 0, label: r.Label ?? null, orientation: r.Orientation ?? 1 };
  });
}

// The folder's modification time: every write of a photo puts a new file in
// place of the old one by a rename in its folder, which changes it.
async function stamp(folder) {
  return (await stat(folder, { bigint: true })).mtimeNs;
}
// How long no file has changed before the files are read.
const QUIET_MS = 2000;

// A program of its own per mode: each writes its marks in turn, and the
// modes run side by side.
async function openApp() {
  const app = await startApp();
  apps.push(app);
  const { page } = await openAnsweredPage(browser, app.url, { viewport: { width: 1280, height: 800 } });
  return { app, page };
}

const MODES = [
  { name: "Star → next", star: true, color: false },
  { name: "Color → next", star: false, color: true },
  { name: "Star → next and Color → next", star: true, color: true },
  { name: "neither advance", star: false, color: false },
];

describe("marks keep their photos", { concurrency: MODES.length }, () => {
  for (const mode of MODES) {
    test(`keys pressed with no gap mark the photo in front, with ${mode.name}`, async () => {
      const { app, page } = await openApp();
      const seed = join(app.home, "seed.jpg");
      makeJpeg(seed, 128);
      // Photos enough for the walk and one to spare, so no pair meets the end.
      const count = plan(mode, 10000).used + 1;
      const { photos, presses } = plan(mode, count);
      const folder = join(app.home, "Pictures", mode.name.replace(/[^A-Za-z]+/g, "_"));
      rmSync(folder, { recursive: true, force: true });
      mkdirSync(folder, { recursive: true });
      const names = photos.map((_, i) => `m_${String(i).padStart(4, "0")}.jpg`);
      for (const n of names) copyFileSync(seed, join(folder, n));

      await page.evaluate(
        ([star, color]) => {
          localStorage.setItem("tvl-local.cull.advanceOnStar", String(star));
          localStorage.setItem("tvl-local.cull.advanceOnColor", String(color));
          localStorage.setItem("tvl-local.nav.loop", "false");
        },
        [mode.star, mode.color],
      );
      await showFolder(page, app.origin, folder);
      const first = page.locator(`[data-testid=tile][data-path="${join(folder, names[0])}"]`);
      // The grid draws only the rows in sight; the footer counts them all.
      await eventually(async () => assert.match(await page.getByTestId("browse-footer").locator("span").first().textContent(), new RegExp(`^Selected \\d+ of ${count}$`)), 60000);
      await first.click();
      await page.keyboard.press("f");
      await page.getByTestId("cull-view").waitFor();
      assert.equal(await page.getByTestId("cull-position").textContent(), `1 / ${count}`);

      for (const key of presses) await page.keyboard.press(key);

      const want = photos.map((p) => ({ rating: p.rating, label: p.label, orientation: ORIENTATION[p.turns] }));
      // The files are written one after the other, turns slowest: a photo
      // still on its way (holding a mark it was given before its last, or
      // none yet) is waited for; a mark it was never given ends the wait.
      // Each photo gets one turn at most, so it is upright or turned as wanted.
      const onTheWay = (g, i) => photos[i].ratings.includes(g.rating) && photos[i].labels.includes(g.label) && (g.orientation === 1 || g.orientation === want[i].orientation);
      // The wait lasts while the writes go on: a loaded machine writes slowly.
      // A look with ExifTool costs a program's worth of time on a slow
      // machine, a look at the folder nothing: ExifTool reads the photos once
      // no file has changed for a while, and again only after some file
      // changed. Each look reads only the photos not yet as wanted; once none
      // is left, every photo is read again, so a mark that landed late on a
      // photo already right is caught too.
      const check = async (which) => {
        const got = await readMarks(folder, which.map((i) => names[i]));
        return got.map((g, k) => [names[which[k]], g, want[which[k]], which[k]]).filter(([, g, w]) => JSON.stringify(g) !== JSON.stringify(w));
      };
      const all = names.map((_, i) => i);
      let wrong = null;
      for (let stamped = await stamp(folder), looked = null, changed = Date.now(); ; ) {
        await new Promise((r) => setTimeout(r, 500));
        const now = await stamp(folder);
        if (now !== stamped) [stamped, changed] = [now, Date.now()];
        else if (Date.now() - changed >= QUIET_MS && now !== looked) {
          looked = now;
          wrong = await check(wrong ? wrong.map(([, , , i]) => i) : all);
          if (wrong.length === 0) wrong = await check(all);
          if (wrong.length === 0 || wrong.some(([, g, , i]) => !onTheWay(g, i))) break;
        }
        assert.ok(Date.now() - changed < 120000, `${wrong?.length ?? "all"} photos not written, and no write for two minutes`);
      }
      assert.deepEqual(wrong, [], `${wrong.length} photos differ`);
      await page.close();
    });
  }
});
