// A working day in one window, as a photographer walks it, ending in the
// files: the club's roster imported from a CSV through the import wizard, its
// people enrolled from their headshots, a card of RAW+JPEG pairs and lone
// JPEGs ingested through the dialog, a job on the copies, Find faces, the
// faces approved in the workspace, a caption set once in Settings › Vorlink
// Metadata, Save in the photo window, the job's Embed and a send to a
// loopback FTP server; then every file read back with ExifTool (one caption
// each, from that template, "; " between two people, the sent copy the same),
// the counts of the screens against the rows, and over twenty ingests in the
// session twenty reloads that each load the page within 2 s. The later cards
// are small so that each ingest is quick.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerPath, go, showFolder } from "./support/pages.mjs";
import { eventually } from "./support/eventually.mjs";
import { faceModelBinary, makePhotos, rosterJob } from "./support/faces.mjs";

const root = new URL("..", import.meta.url).pathname;
const sourceBinary = process.env.TVL_BINARY ?? join(root, "build/src/tarnsvale_local");
const work = mkdtempSync(join(join(root, "build"), "e2e-workday-"));
const headshots = join(work, "headshots");

process.env.TVL_BINARY = faceModelBinary(root, sourceBinary, work);
mkdirSync(headshots);
makePhotos(headshots, [
  ["h0.jpg", 400, 400, [100, 100, 300, 300]],
  ["h1.jpg", 400, 400, [40, 60, 360, 220]],
]);
const { launchBrowser, startApp } = await import("./support/app.mjs");
const { destinationInput, startVsftpd } = await import("./support/ftpd.mjs");
const { openWiredPage } = await import("./support/wire.mjs");

let app;
let browser;
let page;
let wire;
let dest;
let ftp;

const toast = async (text) => {
  try {
    await page.locator(".tl-toast").filter({ hasText: text }).first().waitFor({ timeout: 60000 });
  } catch (e) {
    await page.screenshot({ path: join(root, "build", "e2e-workday-toast.png") });
    throw new Error(`${e.message}\ntoasts: ${JSON.stringify(await page.locator(".tl-toast").allTextContents())}`);
  }
};

// A card: three frames with a face, two without; the first two are RAW+JPEG
// pairs (the RAW a stand-in without a preview). A small card keeps one pair
// and one lone JPEG.
const FULL = { shots: ["a", "b", "c", "d", "e"], raws: ["a", "b"], text: "5 photos · 7 files (2 RAW + 5 JPEG)", photos: 5, files: 7 };
const SMALL = { shots: ["a", "d"], raws: ["a"], text: "2 photos · 3 files (1 RAW + 2 JPEG)", photos: 2, files: 3 };
const FRAMES = { a: [100, 120, 300, 320], b: [500, 200, 700, 400], c: [300, 300, 480, 480], d: null, e: null };

function card(name, kind = FULL) {
  const dir = join(app.home, "cards", name, "DCIM", "100CAM");
  mkdirSync(dir, { recursive: true });
  const [w, h] = kind === FULL ? [960, 640] : [320, 240];
  makePhotos(
    dir,
    kind.shots.map((s) => [`${name}_${s}.jpg`, w, h, kind === FULL ? FRAMES[s] : null]),
  );
  for (const s of kind.raws) copyFileSync(join(dir, `${name}_${s}.jpg`), join(dir, `${name}_${s}.CR2`));
  return dir;
}

// The cards ingested before: the dialog keeps them picked.
const cards = [];

async function ingest(from, into, kind = FULL) {
  await go(page, "/dashboard");
  await page.getByRole("button", { name: "Ingest from card" }).click();
  const dialog = page.getByRole("dialog", { name: "Ingest from card" });
  await dialog.getByRole("button", { name: "Add folder…" }).click();
  await answerPath(page, from);
  // The dialog lists the cards it knows as it finds them: until the count
  // names this card alone, any earlier one that shows up picked is unpicked.
  await eventually(async () => {
    for (const before of cards) {
      const box = dialog.getByLabel(before, { exact: true });
      if ((await box.count()) > 0 && (await box.isChecked())) await box.uncheck();
    }
    await dialog.getByTestId("ingest-count").getByText(kind.text).waitFor({ timeout: 1000 });
  });
  cards.push(from);
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await answerPath(page, into);
  await dialog.getByTestId("ingest-dest").getByText(into).waitFor();
  const rename = dialog.getByLabel("Rename files");
  if (await rename.isChecked()) await rename.uncheck();
  const focus = dialog.getByLabel("Focus check after ingest");
  if (await focus.isChecked()) await focus.uncheck();
  // The button and the toast count the same photos; the toast adds the files.
  await dialog.getByRole("button", { name: `Ingest ${kind.photos} photos` }).click();
  await toast(`Copied ${kind.photos} photos, ${kind.files} files`);
  const close = dialog.getByRole("button", { name: "Close" });
  if (await dialog.isVisible()) await close.click().catch(() => {});
  await dialog.waitFor({ state: "hidden" });
}

before(async () => {
  app = await startApp();
  dest = join(app.home, "Pictures", "Game");
  mkdirSync(dest, { recursive: true });
  ftp = await startVsftpd(join(app.home, "ftpd"));
  browser = await launchBrowser();
  ({ page, wire } = await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } }));
  page.setDefaultTimeout(15000);
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await page.waitForFunction(() => document.querySelector("main") !== null);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  ftp?.server.kill();
  rmSync(work, { recursive: true, force: true });
});

const exif = (file, tags) => JSON.parse(execFileSync("exiftool", ["-j", ...tags.map((t) => `-${t}`), "--", file], { encoding: "utf8" }))[0];
const list = (v) => (v === undefined ? [] : [].concat(v).map(String));

test("a day: ingest, faces, one caption template, Embed, the files read back and the counts against the rows", async () => {
  // Set-up: the club's roster from a CSV, imported in the wizard; its people
  // are enrolled from their headshots with the names and numbers the roster
  // holds, and a job is made on the game folder.
  const csv = join(app.home, "riverside.csv");
  writeFileSync(csv, "Shortcode,First Name,Last Name,#\r\nab,Ada,Brook,4\r\nbc,Ben,Cole,11\r\n");
  // The welcome guide, marked seen before the page loaded, stays closed.
  await page.goto(`${app.origin}/rosters`);
  await page.getByRole("button", { name: "Import roster…" }).click();
  await page.getByTestId("import-drop-area").click();
  await answerPath(page, csv);
  const wizard = page.getByRole("dialog").filter({ has: page.getByText("Import roster", { exact: true }) });
  await wizard.getByTestId("import-summary").getByText("csv · UTF-8", { exact: true }).waitFor();
  await wizard.getByRole("button", { name: "Import", exact: true }).click();
  await page.waitForURL(/\/rosters\/\d+$/);
  const roster = await wire.cmd("roster_rows_list", { rosterId: Number(page.url().split("/").pop()) });
  assert.deepEqual(
    roster.map((r) => [r.shortcode, r.full_name, r.jersey]),
    [
      ["ab", "Ada Brook", "4"],
      ["bc", "Ben Cole", "11"],
    ],
  );
  const { jobId, people } = await rosterJob(wire, headshots, roster, dest);
  assert.deepEqual(
    people.map((p) => [p.external_id, p.display_name, p.jersey_number]).sort(),
    roster.map((r) => [r.shortcode, r.full_name, r.jersey]),
  );
  await page.reload();
  await page.getByRole("menubar").waitFor();

  await ingest(card("g1"), dest);
  const copied = readdirSync(dest).filter((n) => !n.startsWith(".") && !n.endsWith(".xmp"));
  assert.equal(copied.length, 7, copied.join(", "));

  // The job: its files, and the photos they make.
  await go(page, "/process");
  await page.getByLabel("Job").selectOption({ label: "Riverside Match" });
  await page.getByRole("button", { name: "Pick folder…" }).click();
  await answerPath(page, dest);
  await eventually(async () => assert.equal((await wire.cmd("processing_list_photos", { jobId })).length, 7));
  const rows = await wire.cmd("processing_list_photos", { jobId });
  await page.getByRole("group", { name: "Status" }).getByRole("button", { name: "Total 7 files", exact: true }).waitFor();
  const find = page.getByRole("button", { name: "Find faces (5 photos, 7 files)" });
  await find.and(page.locator(":enabled")).waitFor({ timeout: 30000 });
  await find.click();
  await toast(/^✓?Detected \d+ face\(s\) across 7 file\(s\)\./);

  // Face review counts faces, the Dashboard photos: each against the rows.
  const proposed = (await wire.cmd("processing_list_review_queue", { jobId, sources: null, engine: null })).filter((d) => ["auto", "ocr_only"].includes(d.match_source));
  assert.ok(proposed.length > 0);
  await go(page, "/review");
  await page.getByText(`${proposed.length} ${proposed.length === 1 ? "face" : "faces"} to review across 1 job.`, { exact: true }).waitFor();
  await go(page, "/dashboard");
  // The tile counts photos: a RAW+JPEG pair with faces pending is one.
  const pathOf = new Map(rows.map((r) => [r.id, r.file_path]));
  const pending = new Set(proposed.map((d) => pathOf.get(d.photo_id).replace(/\.[^./]+$/, "").toLowerCase())).size;
  const tile = page.getByRole("button", { name: /Matches pending review/ });
  await eventually(async () => assert.equal((await tile.innerText()).split("\n")[0], `${pending} ${pending === 1 ? "photo" : "photos"}`));
  // Browse shows the photos the button counted: a pair is one tile.
  await showFolder(page, app.origin, dest);
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 5));

  // The caption, set once where the guide sends the user.
  await go(page, "/settings");
  await page.getByRole("button", { name: /Vorlink Metadata/ }).first().click();
  const tab = page.getByTestId("app-template-settings");
  await tab.getByRole("checkbox", { name: "IPTC Caption-Abstract" }).check();
  await tab.getByLabel("IPTC Caption-Abstract template").fill("{sequence} at the park");
  await tab.getByRole("button", { name: "Save templates" }).click();
  await toast("Templates saved");
  assert.equal(JSON.parse(await wire.cmd("settings_get", { key: "iptc_default_template" })).description, "{sequence} at the park");

  // Face review in the workspace: every face approved; the chips add up to All.
  await go(page, `/jobs/${jobId}/workspace`);
  const footer = page.getByTestId("workspace-footer");
  await footer.waitFor();
  const filters = page.getByRole("group", { name: "Filter" });
  const queue = () => wire.cmd("processing_list_review_queue", { jobId, sources: null, engine: null });
  const waiting = async (name) => (await queue()).some((d) => d.photo_path.endsWith(`/${name}`) && d.matched_subject_id !== null && d.match_source !== "confirmed");
  // Photo by photo: a face still waiting is approved on its card (the
  // workspace may move on by itself), then Next.
  for (let step = 0; step < 3 * rows.length; step++) {
    // The footer names the photo in front once it has loaded.
    const [at, name] = await eventually(async () => {
      const text = await footer.innerText();
      const place = text.match(new RegExp(`(\\d+) / ${rows.length}`));
      const file = text.match(/g1_[a-e]\.(jpg|CR2)/);
      assert.ok(place && file, text);
      return [Number(place[1]), file[0]];
    });
    if (await waiting(name)) {
      const card = page.getByTestId("face-list").getByTestId("face-card").first();
      await card.hover();
      await card.getByTitle("Approve match").click();
      await eventually(async () => assert.equal(await waiting(name), false, name));
      continue;
    }
    if (at === rows.length) break;
    await page.getByRole("button", { name: "Next →" }).click();
    // The job's pairs make its files more than its photos: the footer says files.
    await footer.getByText(new RegExp(`^${at + 1} / ${rows.length} files$`)).waitFor();
  }
  const detections = await wire.cmd("processing_list_review_queue", { jobId, sources: null, engine: null });
  const confirmed = new Set(detections.filter((d) => d.match_source === "confirmed").map((d) => d.photo_id));
  assert.ok(confirmed.size >= 3, JSON.stringify(detections.map((d) => [d.photo_path, d.match_source])));
  const chip = async (label) => Number((await filters.getByRole("button", { name: new RegExp(`^${label} \\d+( files)?$`) }).textContent()).match(/(\d+)( files)?$/)[1]);
  await eventually(async () => assert.equal(await chip("Confirmed"), confirmed.size));
  const counts = { all: await chip("All"), review: await chip("Review"), auto: await chip("Auto"), confirmed: await chip("Confirmed"), none: await chip("No Tags") };
  assert.equal(counts.all, rows.length);
  assert.equal(counts.review + counts.auto + counts.confirmed + counts.none, counts.all, JSON.stringify(counts));

  // Save in the photo window: a second person tagged by hand on one photo,
  // the caption composed from the same template names both.
  const paired = detections.find((d) => d.match_source === "confirmed" && d.photo_path.endsWith("g1_c.jpg")) ?? detections.find((d) => d.match_source === "confirmed" && d.photo_path.endsWith(".jpg"));
  const other = people.find((p) => p.id !== paired.matched_subject_id);
  // The approval's tag lands on the file's ledger behind the decision.
  const tagged = async () => (await wire.cmd("photo_iptc_tags_list", { filePath: paired.photo_path })).some((t) => t.tag_kind === "vorlink_subject" && t.subject_id === paired.matched_subject_id);
  await eventually(async () => assert.ok(await tagged()));
  await showFolder(page, app.origin, dest);
  await page.locator(`[data-testid="tile"][data-path="${paired.photo_path}"]`).dblclick();
  const panel = page.getByTestId("caption-panel");
  await panel.getByRole("radio", { name: "Vorlink roster" }).click();
  await panel.getByTitle(`Tag ${other.display_name}`).click();
  await panel.getByTestId("tag-badge").filter({ hasText: other.display_name }).waitFor();
  await eventually(async () => assert.match(await panel.getByRole("textbox", { name: "Description" }).inputValue(), /; .* at the park$/));
  await panel.getByRole("button", { name: "Save" }).click();
  await toast("Saved");
  const saved = String(exif(paired.photo_path, ["IPTC:Caption-Abstract"])["Caption-Abstract"]);
  await page.keyboard.press("Escape");

  // The job's Embed writes every photo with a person.
  await go(page, "/process");
  await page.getByLabel("Job").selectOption({ label: "Riverside Match" });
  const embed = page.getByRole("button", { name: /^Embed metadata \([1-9]\d* photos?(, [1-9]\d* files?)?\)$/ });
  await embed.click();
  await page.getByRole("dialog", { name: "Embed metadata?" }).getByRole("button", { name: "Embed now" }).click();
  await toast(/^✓?Embedded metadata in [1-9]\d* of [1-9]\d* \(0 errored\)\./);

  // Every file read back: one caption from the one template, with "; " between two people.
  const byPath = new Map();
  for (const d of detections) if (d.match_source === "confirmed") byPath.set(d.photo_path, [people.find((p) => p.id === d.matched_subject_id).display_name]);
  byPath.get(paired.photo_path).unshift(other.display_name);
  const written = [];
  for (const name of copied) {
    const file = join(dest, name);
    const raw = name.endsWith(".CR2");
    const sidecar = join(dest, name.replace(/\.CR2$/, ".xmp"));
    const source = raw ? sidecar : file;
    const names = byPath.get(file);
    if (!names) {
      if (existsSync(source)) assert.equal(exif(source, ["IPTC:Caption-Abstract", "XMP-dc:Description"])["Caption-Abstract"], undefined, name);
      continue;
    }
    const tags = exif(source, raw ? ["XMP-dc:Description"] : ["IPTC:Caption-Abstract"]);
    const caption = String(raw ? tags.Description : tags["Caption-Abstract"]);
    assert.ok(caption.endsWith(" at the park"), `${name}: ${caption}`);
    // One caption: the XMP description, where written, says the same.
    if (!raw) {
      const xmp = exif(file, ["XMP-dc:Description"]).Description;
      if (xmp !== undefined) assert.equal(String(xmp), caption, name);
    }
    for (const n of names) assert.equal(caption.split(n).length - 1, 1, `${name}: ${n} once in ${caption}`);
    assert.equal(caption.split("; ").length, names.length, `${name}: ${caption}`);
    written.push(name);
  }
  assert.ok(written.length >= 3, written.join(", "));
  // The job's write kept the caption the photo window saved.
  assert.equal(String(exif(paired.photo_path, ["IPTC:Caption-Abstract"])["Caption-Abstract"]), saved);

  // The send: the photo goes to the loopback FTP server with that caption.
  const desk = await wire.cmd("ftp_destinations_create", { input: destinationInput("Loopback desk", ftp.port) });
  await wire.cmd("ftp_destinations_set_password", { id: desk, password: "guest" });
  await showFolder(page, app.origin, dest);
  const shot = page.locator(`[data-testid="tile"][data-path="${paired.photo_path}"]`);
  await shot.click();
  await shot.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Send to FTP…" }).click();
  const send = page.getByRole("dialog", { name: "Send 1 file to FTP" });
  await send.getByRole("button", { name: "Send 1 file" }).click();
  await page.getByText("Sent 1/1 to Loopback desk", { exact: true }).first().waitFor({ timeout: 30000 });
  const sentName = paired.photo_path.split("/").pop();
  const arrived = join(ftp.root, "upload", sentName);
  assert.ok(existsSync(arrived), readdirSync(join(ftp.root, "upload")).join(", "));
  assert.equal(String(exif(arrived, ["IPTC:Caption-Abstract"])["Caption-Abstract"]), saved);

  // The Dashboard's tile counts the photos the workspace lists under Review.
  await go(page, "/dashboard");
  await eventually(async () => assert.equal((await tile.innerText()).split("\n")[0], `${counts.review} ${counts.review === 1 ? "photo" : "photos"}`));
});

test("over twenty ingests in the session, each of twenty reloads loads the page within 2 s", async () => {
  const reload = async (label) => {
    const started = Date.now();
    await page.reload();
    await page.getByRole("menubar").waitFor({ timeout: 10000 });
    const took = Date.now() - started;
    assert.ok(took < 2000, `reload ${label} took ${took} ms`);
  };
  // The day's first card was ingested above; nineteen more follow, a reload after each.
  for (let n = 2; n <= 20; n++) {
    const into = join(app.home, "Pictures", `g${n}`);
    mkdirSync(into, { recursive: true });
    await ingest(card(`g${n}`, SMALL), into, SMALL);
    assert.equal(readdirSync(into).filter((f) => !f.startsWith(".") && !f.endsWith(".xmp")).length, SMALL.files, `g${n}`);
    await reload(`after ingest ${n}`);
  }
  await reload("at the end");
});
