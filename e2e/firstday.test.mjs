// A photographer's first day in Chromium against the headless program: the
// welcome video admitted by the page's own media policy and its offline
// text, the catalog browser with tagged people (accents kept), a screen's
// error held on that screen, and the page a restarted browser is shown.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { showFolder } from "./support/pages.mjs";
import { openWiredPage, screenshot } from "./support/wire.mjs";

const VIDEO = /^https:\/\/videos\.tarnsvale\.cloud\/tutorials\/help-welcome-desktop\.mp4$/;

let app;
let browser;
// A folder outside the home folder and the drives, as /srv or /data would be.
let srv;
// The session cookie the launch address bought, for the later pages.
let session;

function writeJpeg(path, seed) {
  const w = 320;
  const h = 240;
  const body = Buffer.alloc(w * h * 3);
  for (let i = 0; i < body.length; i++) body[i] = (i * (seed + 3)) & 255;
  writeFileSync(path, execFileSync("/usr/bin/cjpeg", ["-quality", "85"], { input: Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), body]) }));
}

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
});

// A wired page past the welcome dialog, on the session cookie once a page
// has bought it with the launch address.
async function openPage(path) {
  const opened = session
    ? await openWiredPage(browser, `${app.origin}${path}`, { viewport: { width: 1440, height: 900 }, cookies: session })
    : await openWiredPage(browser, app.url, { viewport: { width: 1440, height: 900 } });
  session ??= (await opened.page.context().cookies(app.origin)).filter((c) => c.name.startsWith("tvl_session_"));
  await opened.wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  return opened;
}

after(async () => {
  await browser?.close();
  await app?.stop();
  if (srv) rmSync(srv, { recursive: true, force: true });
});

test("the welcome video's address is admitted by the page's media policy, and offline the welcome shows its text without a player", async () => {
  const { page } = await openWiredPage(browser, app.url, { viewport: { width: 1280, height: 800 } });
  session = (await page.context().cookies(app.origin)).filter((c) => c.name.startsWith("tvl_session_"));
  const policy = await page.evaluate(async () => (await fetch("/")).headers.get("content-security-policy"));
  const mediaSrc = policy.split("; ").find((d) => d.startsWith("media-src "));
  assert.ok(mediaSrc.split(" ").includes("https://videos.tarnsvale.cloud"), mediaSrc);

  const violations = [];
  await page.exposeFunction("reportViolation", (v) => violations.push(v));
  await page.evaluate(() => document.addEventListener("securitypolicyviolation", (e) => window.reportViolation(`${e.violatedDirective} ${e.blockedURI}`)));
  // No test reaches the internet: the service answers here, and only a
  // request the policy let through gets this far.
  const asked = [];
  await page.route(VIDEO, (route) => {
    asked.push(route.request().url());
    return route.fulfill({ status: 404, body: "" });
  });
  const welcome = page.getByRole("dialog").filter({ hasText: "Welcome to Tarnsvale Veverur" });
  // Before Play nothing has failed, and the poster is drawn, not fetched.
  await welcome.getByRole("button", { name: "Play Welcome to Tarnsvale Veverur" }).waitFor();
  assert.equal(await welcome.getByText("This video didn’t load", { exact: false }).count(), 0);
  await welcome.getByRole("button", { name: "Play Welcome to Tarnsvale Veverur" }).click();
  await welcome.getByText("This video didn’t load. It plays from videos.tarnsvale.cloud, so it needs an internet connection.", { exact: false }).waitFor();
  assert.equal(asked.length > 0, true, "the player asked the video service");
  assert.deepEqual(violations, []);
  assert.equal(await welcome.locator("video").count(), 0, "a failed video leaves no broken player");

  await page.context().setOffline(true);
  await welcome.getByRole("button", { name: "Try again" }).click();
  await welcome.getByText("so it needs an internet connection. The guide below works offline.", { exact: false }).waitFor();
  assert.equal(await welcome.locator("video").count(), 0);
  await screenshot(page, "welcome-offline");
  await page.context().setOffline(false);
  await welcome.getByRole("button", { name: "Your first game, start to finish" }).click();
  await page.close();
});

test("the catalog browser shows the tagged people of its photos as the roster spells them", async () => {
  const shoot = join(app.home, "Pictures", "League Day");
  mkdirSync(shoot, { recursive: true });
  writeJpeg(join(shoot, "a.jpg"), 1);
  writeJpeg(join(shoot, "b.jpg"), 2);
  execFileSync("exiftool", ["-q", "-overwrite_original", "-XMP-iptcExt:PersonInImage=Sofía Núñez", "-XMP-iptcExt:PersonInImage=Ann Lee", join(shoot, "a.jpg")]);
  const { page, wire } = await openWiredPage(browser, `${app.origin}/dashboard`, { viewport: { width: 1440, height: 900 }, cookies: session });
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await wire.cmd("catalog_ingest", { root: shoot });
  await page.goto(`${app.origin}/catalog/browser`);
  const cards = page.getByTestId("catalog-card");
  await cards.filter({ hasText: "a.jpg" }).getByText("Sofía Núñez, Ann Lee", { exact: true }).waitFor();
  await cards.filter({ hasText: "b.jpg" }).waitFor();
  assert.equal(await page.getByTestId("screen-error").count(), 0);
  await screenshot(page, "catalog-browser-people");
  await page.close();
});

test("an error inside one screen is shown there with a way back, and the window stays usable", async () => {
  const { page } = await openWiredPage(browser, `${app.origin}/catalog/browser`, {
    viewport: { width: 1280, height: 800 },
    cookies: session,
    // A list row of the old shape, one text where the page wants a list.
    local: (cmd) => (cmd === "catalog_list" ? [{ asset_id: 1, filename: "x.jpg", capture_at: null, rating: 0, width: null, height: null, thumb_path: null, preview_path: null, online: true, volumes: [], people: "Ann Lee", keywords: null, pending_edits: 0 }] : undefined),
  });
  const shown = page.getByTestId("screen-error");
  await shown.getByText("Catalog browser stopped working").waitFor();
  await shown.getByText("join is not a function", { exact: false }).waitFor();
  await page.getByRole("menubar").waitFor();
  await screenshot(page, "screen-error");
  await shown.getByRole("button", { name: "Back to Browse" }).click();
  await page.getByTestId("browse-screen").waitFor();
  assert.equal(await page.getByTestId("screen-error").count(), 0);
  await page.close();
});

test("a browser that lost its session is told to restart the program for a new address", async () => {
  // A restarted browser has no session cookie; the printed address is spent.
  const context = await browser.newContext();
  const page = await context.newPage();
  for (const address of [app.url, `${app.origin}/browse`]) {
    const response = await page.goto(address);
    assert.equal(response.status(), 403);
    assert.equal(
      (await page.textContent("body")).trim(),
      "forbidden: this address was good for one visit. Restart Tarnsvale Veverur and open the new address it prints.",
    );
  }
  await screenshot(page, "headless-session-gone");
  await context.close();
});

test("a folder outside the home folder and the drives opens in the cull view at full size", async () => {
  srv = mkdtempSync(join(tmpdir(), "tvl-srv-"));
  makeJpeg(join(srv, "wide.jpg"), 120, 1600, 1000);
  const { page } = await openPage("/dashboard");
  await showFolder(page, app.origin, srv);
  await page.getByTestId("tile").first().click();
  await page.keyboard.press("f");
  await page.getByTestId("cull-view").waitFor();
  const shown = page.getByTestId("stage-image");
  await eventually(async () => assert.equal(await shown.evaluate((img) => img.complete && img.naturalWidth), 1600));
  assert.equal(await page.getByTestId("stage-refused").count(), 0);
  await screenshot(page, "cull-view-outside-home");
  // The opened folder is watched like one in the home folder.
  await page.keyboard.press("Escape");
  makeJpeg(join(srv, "later.jpg"), 60, 800, 500);
  await eventually(async () => assert.equal(await page.getByTestId("tile").count(), 2));
  await page.close();
});

// The XMP shape of the phone photos whose marks vanished: the same exif:
// property in two descriptions without rdf:about, once as an attribute and
// once as an element. ExifTool leaves such XMP as it was unless told -m.
const PHONE_XMP = `<?xpacket begin="\uFEFF" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 5.1.2">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description xmlns:exif="http://ns.adobe.com/exif/1.0/" exif:PixelXDimension="320" exif:PixelYDimension="240"/>
  <rdf:Description xmlns:exif="http://ns.adobe.com/exif/1.0/">
   <exif:PixelXDimension>320</exif:PixelXDimension>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>`;

test("a rating and a label given to a phone photo in the cull view are in its XMP, and after a reload", async () => {
  const folder = join(app.home, "Pictures", "Phone");
  mkdirSync(folder, { recursive: true });
  const photo = join(folder, "PXL_0001.jpg");
  writeJpeg(photo, 5);
  writeFileSync(join(folder, "packet.xmp"), PHONE_XMP);
  execFileSync("exiftool", ["-q", "-overwrite_original", `-xmp<=${join(folder, "packet.xmp")}`, photo]);
  const tag = (name) => execFileSync("exiftool", ["-s3", `-${name}`, photo], { encoding: "utf8" }).trim();
  assert.equal(tag("XMP-exif:ExifImageWidth"), "320", "the packet is in the photo");

  const { page } = await openPage("/dashboard");
  await showFolder(page, app.origin, folder);
  await page.getByTestId("tile").first().click();
  await page.keyboard.press("f");
  await page.getByTestId("cull-view").waitFor();
  await page.getByTestId("star-4").click();
  await page.getByTestId("dot-red").click();
  // One ExifTool read a look: on a busy machine each took seconds, and two a
  // look used up the wait. How soon the file is written is not what is tested.
  const ratingAndLabel = () => {
    const [t] = JSON.parse(execFileSync("exiftool", ["-j", "-XMP-xmp:Rating", "-XMP-xmp:Label", photo], { encoding: "utf8" }));
    return [String(t.Rating ?? ""), t.Label ?? ""];
  };
  await eventually(() => assert.deepEqual(ratingAndLabel(), ["4", "Red"]), 60000);
  await page.keyboard.press("Escape");

  await page.reload();
  const tile = page.getByTestId("tile").first();
  await eventually(async () => assert.equal(await tile.getByTestId("tile-rating").getAttribute("aria-label"), "4 stars"));
  await screenshot(page, "browse-phone-photo-rated");
  assert.equal(tag("XMP-xmp:Rating"), "4");
  assert.equal(tag("XMP-xmp:Label"), "Red");
  assert.match(tag("XMP-photomech:ColorClass"), /^2\b/);
  await page.close();
});
