// Voice memos in Chromium against the headless program with tiny generated
// speech models (they hear "Hello world" in any sound): the Browse filter
// bar's button sweeps the folder, the thumbnail then carries the waiting
// badge for the roster player heard, and the photo window's memo panel shows
// the transcript, confirms the player (tagging the photo through the caption
// panel), and hides and brings back a suggestion. Without the speech models
// the settings card says the model isn't available.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { go, showFolder } from "./support/pages.mjs";
import { bindRoster, rosterRow } from "./support/rosters.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

const root = new URL("..", import.meta.url).pathname;
const made = mkdtempSync(join(tmpdir(), "tvl-e2e-memo-models-"));
let browser;
const started = [];

before(async () => {
  execFileSync("/usr/bin/python3", [join(root, "tests/fixtures/make_onnx_models.py"), join(made, "face")]);
  execFileSync("/usr/bin/python3", [join(root, "tests/fixtures/make_speech_models.py"), join(made, "speech")]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const s of started) {
    await s.app.stop();
    rmSync(s.data, { recursive: true, force: true });
  }
  rmSync(made, { recursive: true, force: true });
});

async function startWithModels(speech) {
  const data = mkdtempSync(join(tmpdir(), "tvl-e2e-data-"));
  const models = join(data, "com.tarnsvale.local", "models");
  mkdirSync(models, { recursive: true, mode: 0o700 });
  for (const f of ["tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"]) copyFileSync(join(made, "face", f), join(models, f));
  if (speech) {
    for (const f of ["whisper_base_en_encoder.onnx", "whisper_base_en_decoder.onnx"]) copyFileSync(join(made, "speech", f), join(models, f));
  }
  const app = await startApp({ env: { XDG_DATA_HOME: data } });
  started.push({ app, data });
  const opened = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 900 } });
  return { app, ...opened };
}

test("a folder sweep transcribes the memo, and the photo window confirms, hides and brings back the player heard", async () => {
  const { app, page, wire } = await startWithModels(true);
  const folder = join(app.home, "shoot", "memo_day");
  mkdirSync(folder, { recursive: true });
  const photo = join(folder, "IMG_0201.jpg");
  makeJpeg(photo, 120, 320, 240);
  // espeak-ng opens the sound server even to write a file; without a runtime
  // folder of its own, the sound library leaves one in /tmp for good.
  const run = join(app.home, "speech-run");
  mkdirSync(run, { mode: 0o700 });
  execFileSync("espeak-ng", ["-w", join(folder, "IMG_0201.WAV"), "number seven Wally World"], { env: { ...process.env, XDG_RUNTIME_DIR: run } });
  await bindRoster(wire, folder, "Kestrels", [
    rosterRow({ shortcode: "k7", first_name: "Wally", last_name: "World", full_name: "Wally World", jersey: "7" }),
  ]);

  await showFolder(page, app.origin, folder);
  const sweep = page.getByTestId("memo-sweep");
  await sweep.filter({ hasText: "Transcribe memos · 1 left" }).waitFor();
  await page.getByTestId("tile-memo").waitFor();
  await sweep.click();
  // The count drops to none left, and the tile says a player waits.
  await page.getByTestId("tile-memo-waiting").waitFor({ timeout: 60000 });
  await sweep.waitFor({ state: "detached" });
  await screenshot(page, "memo-browse");

  await page.getByTestId("tile").first().dblclick();
  const panel = page.getByTestId("memo-panel");
  await panel.getByTestId("memo-transcript").filter({ hasText: "“Hello world”" }).waitFor();
  const hit = panel.getByTestId("memo-hit").filter({ hasText: "#7 Wally World · Kestrels" });
  await hit.waitFor();
  await screenshot(page, "memo-panel");

  await hit.getByTitle("Not this player: hide the suggestion").click();
  await panel.getByTitle("Bring this suggestion back").filter({ hasText: "Wally World" }).click();
  await hit.getByTitle(/^Tag Wally World/).click();
  // The tag is written into the photo through ExifTool before it shows.
  await hit.getByText("Tagged").waitFor({ timeout: 60000 });
  await page.getByTestId("caption-panel").getByTestId("tag-badge").filter({ hasText: "Wally World" }).waitFor();
  const tags = await wire.cmd("photo_iptc_tags_list", { filePath: photo });
  assert.ok(tags.some((t) => t.roster_code === "k7" && t.source === "voice_memo"), JSON.stringify(tags));

  const record = await wire.cmd("memo_transcript_get", { memoPath: join(folder, "IMG_0201.WAV") });
  assert.equal(record.status, "done");
  assert.equal(record.pending_hits, 0);
  assert.deepEqual(
    record.hits.map((h) => [h.kind, h.state]),
    [["name", "confirmed"]],
  );
});

test("without the speech models the engine status says so and the settings card is off", async () => {
  const { page, wire } = await startWithModels(false);
  const status = await wire.cmd("memo_engine_status");
  assert.equal(status.available, false);
  assert.equal(status.reason, "models_missing");
  // What is missing, and the folders looked in.
  assert.match(status.detail, /^no speech model files: neither whisper_base_en_encoder\.onnx with whisper_base_en_decoder\.onnx nor an export folder .*; looked in \//);
  await go(page, "/settings");
  await page.getByRole("button", { name: /Browse & Preview/ }).first().click();
  const card = page.getByTestId("memo-settings");
  await card.getByText(`The speech model isn't installed: ${status.detail}`).waitFor();
  assert.equal(await card.getByRole("checkbox").isDisabled(), true);
  // Nothing will be transcribed, so the switch reads as off, not as a ticked choice out of reach.
  assert.equal(await card.getByRole("checkbox", { name: "Transcribe voice memos after ingest" }).isChecked(), false);
});
