// Resident memory of the real program after indexing a folder of tagged
// photos, as the search tab asks for it: the headless program on a private
// home, driven through its command socket from a headless Chromium page,
// runs `index_folder` over generated JPEGs tagged with the real ExifTool;
// its VmRSS and VmHWM are read from /proc before, during (the peak seen
// every 100 ms), right after and after a few idle seconds.
// Usage: node bench/search/index_memory.mjs <tarnsvale_local> [count] [idle-seconds]
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "../../e2e/support/app.mjs";
import { makeJpeg } from "../../e2e/support/jpeg.mjs";
import { openWiredPage } from "../../e2e/support/wire.mjs";

const [binary, countArg = "10000", idleArg = "10"] = process.argv.slice(2);
if (!binary) {
  console.error("usage: index_memory.mjs <tarnsvale_local> [count] [idle-seconds]");
  process.exit(2);
}
process.env.TVL_BINARY = binary;
const count = Number(countArg);
const idleSeconds = Number(idleArg);

const PEOPLE = ["Jane Doe", "Ola Berg", "Ann Lee", "Kai Moe", "Liv Sand", "Per Holm", "Ida Vik"];

// Twenty tagged seeds (two people, keywords, a title, a caption, a place and
// a capture time each), copied under `count` names in folders of 500.
export function makeTaggedPhotos(dir, n) {
  const seeds = [];
  mkdirSync(dir, { recursive: true });
  for (let s = 0; s < 20; s++) {
    const seed = join(dir, `seed_${s}.jpg`);
    makeJpeg(seed, 40 + s * 9, 320, 240);
    execFileSync("exiftool", [
      "-q",
      "-overwrite_original",
      `-XMP-iptcExt:PersonInImage=${PEOPLE[s % 7]}`,
      `-XMP-iptcExt:PersonInImage+=${PEOPLE[(s + 3) % 7]}`,
      `-XMP-dc:Subject=soccer`,
      `-XMP-dc:Subject+=game ${s}`,
      `-XMP-dc:Title=Match ${s} of the season`,
      `-IPTC:Caption-Abstract=Second half, match ${s}`,
      `-IPTC:City=${s % 3 ? "Oslo" : "Bergen"}`,
      `-EXIF:DateTimeOriginal=2024:05:${String(1 + (s % 28)).padStart(2, "0")} 10:${String(s).padStart(2, "0")}:00`,
      "--",
      seed,
    ]);
    seeds.push(seed);
  }
  const root = join(dir, "photos");
  for (let i = 0; i < n; i++) {
    const folder = join(root, `day${String(Math.floor(i / 500)).padStart(2, "0")}`);
    if (i % 500 === 0) mkdirSync(folder, { recursive: true });
    copyFileSync(seeds[i % seeds.length], join(folder, `IMG_${String(i).padStart(5, "0")}.jpg`));
  }
  return root;
}

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const mib = (key) => Math.round(Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))?.[1] ?? -1024) / 1024);
  return { rss: mib("VmRSS"), hwm: mib("VmHWM") };
}

// MALLOC_ARENA_MAX passes through, to compare with the arenas the program sets.
const app = await startApp({ env: process.env.MALLOC_ARENA_MAX ? { MALLOC_ARENA_MAX: process.env.MALLOC_ARENA_MAX } : {} });
const browser = await launchBrowser();
try {
  let t = Date.now();
  const root = makeTaggedPhotos(join(app.home, "Pictures", "bench"), count);
  console.log(`generated ${count} tagged JPEGs (320x240, 20 tag sets) in ${Date.now() - t} ms`);
  const { wire } = await openWiredPage(browser, app.url, { events: true });
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  const pid = app.child.pid;
  const before = memory(pid);
  let peak = before.rss;
  const sampler = setInterval(() => (peak = Math.max(peak, memory(pid).rss)), 100);
  t = Date.now();
  const summary = await wire.cmd("index_folder", { root, recursive: true });
  const ms = Date.now() - t;
  clearInterval(sampler);
  const after = memory(pid);
  // What the search tab asks next: the index status and a first page of hits.
  const query = { anywhere: "jane", folder: null, date_from: null, date_to: null };
  await wire.cmd("index_status", {});
  const hits = await wire.cmd("search_index_page", { query, after: null, pageSize: 200 });
  await wire.cmd("search_index", { query });
  const searched = memory(pid);
  await new Promise((r) => setTimeout(r, idleSeconds * 1000));
  const idle = memory(pid);
  const progress = wire.events.filter((e) => e.event === "index-folder-progress").map((e) => e.payload);
  const last = progress.at(-1);
  console.log(`index_folder: ${summary.indexed} indexed, ${summary.failed} failed in ${(ms / 1000).toFixed(1)} s, one call on one socket`);
  console.log(`progress events: ${progress.length}, the last ${last ? `${last.done} of ${last.total}` : "none"}`);
  console.log(
    `resident MiB (goal < 200 after indexing): before ${before.rss}; peak seen ${Math.max(peak, after.rss)} ` +
      `(VmHWM ${after.hwm}); right after ${after.rss}; after ${idleSeconds} s idle ${idle.rss}`,
  );
  console.log(`after a search of ${hits.total} hits (first page and whole list): ${searched.rss} (VmHWM ${searched.hwm})`);
  // The search shapes of the search bench, 20 times each, through the
  // whole-list command (all rows with its largest limit).
  const shapes = [{ keywords: "soccer" }, { anywhere: "jane" }, { persons: "ola berg" }, { title: "match 1" }, { limit: 10000 }];
  t = Date.now();
  for (const shape of shapes) for (let i = 0; i < 20; i++) await wire.cmd("search_index", { query: shape });
  const shaped = memory(pid);
  const seconds = ((Date.now() - t) / 1000).toFixed(1);
  await new Promise((r) => setTimeout(r, 2000));
  const settled = memory(pid);
  console.log(
    `after ${shapes.length} search shapes x 20 (search_index) in ${seconds} s: ${shaped.rss} (VmHWM ${shaped.hwm}); ` +
      `2 s later ${settled.rss}`,
  );
  // The other way files reach the index: the landed files of an ingest (or
  // a metadata apply's files) as one list of paths, here all of them at once.
  const paths = [];
  for (let i = 0; i < count; i++) {
    paths.push(join(root, `day${String(Math.floor(i / 500)).padStart(2, "0")}`, `IMG_${String(i).padStart(5, "0")}.jpg`));
  }
  t = Date.now();
  const listed = await wire.cmd("ingest_index_paths", { paths });
  const again = memory(pid);
  console.log(
    `ingest_index_paths over the same ${count} paths: ${listed} written in ${((Date.now() - t) / 1000).toFixed(1)} s; ` +
      `resident ${again.rss} MiB after it (VmHWM ${again.hwm})`,
  );
} finally {
  await browser.close();
  await app.stop();
}
