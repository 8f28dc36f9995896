// The Cloud screen's gallery browser and the Send to Cloud dialog in
// Chromium against the headless program, which talks to the fake online
// gallery service: a login that must choose its account signs in; a member
// whose folder rights are restricted browses the folder tree and sees only
// the actions a gallery allows; the person search sends the trimmed query,
// in one gallery and across all; the viewer saves a caption and the review approves a
// match; photos are deleted after "Delete" is typed; a Browse selection is
// sent to a new gallery made in an allowed folder.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { startFake } from "./support/fakeCloud.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { showFolder } from "./support/pages.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let fake;
let app;
let browser;
let page;

const photo = (photo_id, gallery_id, extra = {}) => ({ photo_id, gallery_id, photo_url: `galleries/${gallery_id}/${photo_id}.jpg`, display_name: `${photo_id}.jpg`, width: 3000, height: 2000, ...extra });
const gallery = (gallery_id, gallery_title, folder_id, photo_count, extra = {}) => ({ gallery_id, gallery_title, folder_id, photo_count, visibility: "private", photographer_id: "u-9", ...extra });

const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();
const log = async (pred) => (await fake.control("log")).filter(pred);

before(async () => {
  fake = await startFake();
  await fake.control("state", {
    user: { user_id: "u-1", client_id: "c-1", email: "pat@example.org", role: "member", client: { client_name: "Harbor Photo" }, can_upload: true },
    accounts: [
      { client_id: "c-1", client_name: "Harbor Photo", role_name: "Member" },
      { client_id: "c-2", client_name: "Ridge League", role: "editor" },
    ],
    folders: [
      { folder_id: "f-club", folder_name: "Harbor club", parent_folder_id: null },
      { folder_id: "f-jun", folder_name: "Juniors", parent_folder_id: "f-club" },
    ],
    folder_access: { uploadable_folder_ids: ["f-jun"], managed_folder_ids: ["f-jun"], manageable_folder_ids: ["f-jun"], folder_admin_folder_ids: [] },
    galleries: [gallery("gal-spring", "Spring finals", "f-jun", 2), gallery("gal-open", "Open day", null, 1), gallery("gal-away", "Away game", "f-gone", 0)],
    gallery_photos: {
      "gal-spring": [photo("p-1", "gal-spring", { pending_matches: 1, approved_people: "Bo Berg" }), photo("p-2", "gal-spring")],
      "gal-open": [photo("p-9", "gal-open", { approved_people: "Ana Lund" })],
      // The gallery the Send to Cloud test creates.
      "g-1": [],
    },
    matches: [{ match_id: "m-1", photo_id: "p-1", gallery_id: "gal-spring", status: "pending", person_id: "per-7", person_name: "Ana Lund", person_jersey: "7", similarity_score: 0.91, face_index: 0, auto_approved: false, match_method: "ai", bounding_box: { left: 0.3, top: 0.2, width: 0.2, height: 0.3 } }],
    scoped_roster: { "gal-spring": [{ person_id: "per-7", name: "Ana Lund", jersey_number: "7", team_name: "Harbor" }] },
  });
  app = await startApp({ env: fake.env });
  browser = await launchBrowser();
  ({ page } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 960 } }));
  page.setDefaultTimeout(20000);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  fake?.stop();
});

test("a login that must choose its account signs in and browses folders with restricted rights", async () => {
  await fake.control("script", { method: "GET", path: "/api/auth/me", status: 409, json: { error: "account_selection_required" } });
  await page.goto(`${app.origin}/cloud`);
  const form = page.getByRole("form", { name: "Cloud sign-in" });
  await form.getByLabel("Email").fill("pat@example.org");
  await form.getByLabel("Password").fill("secret");
  await form.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("heading", { name: "Choose an account" }).waitFor();
  await page.getByRole("button", { name: /Harbor Photo/ }).click();
  await toast("Switched to Harbor Photo");

  const tree = page.getByTestId("gallery-tree");
  // Top-level folders start open; a gallery whose folder is not listed sits
  // at the top level.
  await tree.getByText("Juniors").waitFor();
  const rows = (await tree.getByTestId("gallery-row").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
  assert.deepEqual(rows, ["Away game", "Open day 1"]);
  await tree.getByText("Juniors").click();
  await tree.getByText("Spring finals").waitFor();
  await page.getByRole("button", { name: "+ New gallery…" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "+ New folder…" }).count(), 0);

  const actions = page.getByTestId("gallery-actions");
  await tree.getByText("Open day").click();
  await page.getByTestId("photo-counts").filter({ hasText: "1 of 1 loaded" }).waitFor();
  await actions.getByRole("button", { name: "Download all" }).waitFor();
  assert.equal(await actions.getByRole("button", { name: "Upload photos…" }).count(), 0);
  assert.equal(await actions.getByRole("button", { name: "Share" }).count(), 0);

  await tree.getByText("Spring finals").click();
  await page.getByTestId("photo-counts").filter({ hasText: "2 of 2 loaded" }).waitFor();
  await actions.getByRole("button", { name: "Upload photos…" }).waitFor();
  await actions.getByRole("button", { name: "Settings" }).waitFor();
  await page.getByText("1 pending").waitFor();
  await screenshot(page, "cloud-gallery-browser");
});

test("the person search finds photos in the gallery and across all galleries", async () => {
  await fake.control("script", { method: "GET", path: "/api/galleries/gal-spring/photos", json: { photos: [photo("p-1", "gal-spring", { approved_people: "Ana Lund" })], total: 1 } });
  await fake.control("script", { method: "GET", path: "/api/headshots/search-photos", json: { photos: [photo("p-1", "gal-spring"), photo("p-9", "gal-open")], total: 2 } });
  const box = page.getByLabel("Search people");
  await box.fill(" Ana ");
  await page.getByTestId("photo-counts").filter({ hasText: '1 of 1 matching "Ana" loaded' }).waitFor();
  const searches = await log((r) => r.path.startsWith("/api/galleries/gal-spring/photos") && r.path.includes("search="));
  assert.deepEqual(
    searches.map((r) => new URL(r.path, fake.origin).searchParams.get("search")),
    ["Ana"],
  );

  await page.getByRole("button", { name: "All", exact: true }).click();
  await page.getByTestId("photo-counts").filter({ hasText: '2 of 2 matching "Ana" across all galleries loaded' }).waitFor();
  // A photo of another gallery names its gallery.
  await page.getByTestId("photo-card").filter({ hasText: "p-9.jpg" }).getByText("Open day").waitFor();
  const all = await log((r) => r.path.startsWith("/api/headshots/search-photos"));
  assert.equal(all.length, 1);
  assert.match(all[0].path, /person=Ana&limit=100&offset=0$/);
  await screenshot(page, "cloud-person-search");

  await box.fill("");
  await page.getByTestId("photo-counts").filter({ hasText: "2 of 2 loaded" }).waitFor();
});

test("the viewer saves a caption and the review approves a match", async () => {
  await page.getByTestId("photo-card").filter({ hasText: "p-1.jpg" }).dblclick();
  const viewer = page.getByRole("dialog", { name: "Photo viewer" });
  await viewer.getByTestId("viewer-name").filter({ hasText: "p-1.jpg" }).waitFor();
  const panel = viewer.getByRole("complementary", { name: "Metadata" });
  await panel.getByRole("button", { name: "Ana Lund #7 Harbor" }).waitFor();
  await panel.getByLabel("Headline").fill("Final whistle");
  await panel.getByRole("button", { name: "Save" }).click();
  await toast("Metadata saved");
  const puts = await log((r) => r.method === "PUT" && r.path === "/api/photos/p-1");
  assert.deepEqual(puts.at(-1).body, { headline: "Final whistle" });
  await screenshot(page, "cloud-photo-viewer");
  await page.keyboard.press("Escape");
  await viewer.waitFor({ state: "detached" });

  // The double-click selected the photo; the review button shows without a selection.
  await page.getByRole("toolbar", { name: "Photo actions" }).getByRole("button", { name: "Clear" }).click();
  await page.getByRole("button", { name: "Review 1" }).click();
  const review = page.getByRole("dialog", { name: "Vorlink review" });
  await review.getByTestId("review-status").filter({ hasText: "Photo 1 of 1" }).waitFor();
  await review.getByText("91%").waitFor();
  await review.getByTestId("face-box").first().waitFor({ state: "attached" });
  await screenshot(page, "cloud-match-review");
  await review.getByRole("button", { name: "Approve Ana Lund" }).click();
  await review.getByTestId("review-status").filter({ hasText: "All reviewed" }).waitFor();
  const approvals = await log((r) => r.method === "POST" && r.path === "/api/face/match");
  assert.deepEqual(approvals.at(-1).body, { matchId: "m-1", personId: "per-7", status: "approved" });
  await review.getByRole("button", { name: "Done" }).click();
  await review.waitFor({ state: "detached" });
  // The screen reloads: no match is pending any more.
  await eventually(async () => assert.equal(await page.getByRole("button", { name: /^Review / }).count(), 0), 10000);
});

test("photos are deleted only after Delete is typed", async () => {
  await page.getByTestId("photo-card").filter({ hasText: "p-2.jpg" }).click();
  await page.getByRole("toolbar", { name: "Photo actions" }).getByRole("button", { name: "Delete…" }).click();
  const dialog = page.getByRole("dialog", { name: "Confirm delete" });
  await dialog.getByText("This permanently deletes 1 photo from Tarnsvale Cloud, including face-match data. This cannot be undone.").waitFor();
  const confirm = dialog.getByRole("button", { name: "Delete", exact: true });
  await dialog.getByLabel('Type "Delete" to confirm').fill("Delet");
  assert.equal(await confirm.isDisabled(), true);
  await dialog.getByLabel('Type "Delete" to confirm').fill(" delete ");
  await screenshot(page, "cloud-confirm-delete");
  await confirm.click();
  await toast("Deleted 1 photo");
  const deletes = await log((r) => r.method === "DELETE");
  assert.deepEqual(
    deletes.map((r) => r.path),
    ["/api/galleries/gal-spring/photos/p-2"],
  );
  await page.getByTestId("photo-counts").filter({ hasText: "1 of 1 loaded" }).waitFor();
});

test("a Browse selection is sent to a new gallery made in an allowed folder", async () => {
  const folder = join(app.home, "shoot", "Game 4");
  mkdirSync(folder, { recursive: true });
  makeJpeg(join(folder, "IMG_0001.jpg"), 120, 320, 240);
  makeJpeg(join(folder, "IMG_0002.jpg"), 160, 320, 240);
  await showFolder(page, app.origin, folder);
  const tiles = page.getByTestId("tile");
  await tiles.nth(1).waitFor();
  await tiles.nth(0).click();
  await tiles.nth(1).click({ modifiers: ["Control"] });
  await tiles.nth(1).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Send to Cloud…" }).click();

  const dialog = page.getByRole("dialog", { name: "Send 2 photos to Cloud" });
  await dialog.getByLabel("Cloud account").waitFor();
  await dialog.getByLabel("Or create a new gallery").fill("{folder} upload");
  await dialog.getByTestId("title-preview").filter({ hasText: "Name from the first photo: Game 4 upload" }).waitFor();
  // A member may create only inside the folders the service allows.
  const place = dialog.getByRole("radiogroup", { name: "Create inside" });
  assert.equal(await place.getByRole("radio", { name: "Top level (no folder)" }).isDisabled(), true);
  await place.getByRole("radio", { name: "Juniors" }).click();
  await dialog.getByRole("button", { name: "Create", exact: true }).click();
  await toast('Created "Game 4 upload"');
  const created = (await log((r) => r.method === "POST" && r.path === "/api/galleries")).at(-1);
  assert.equal(created.body.folder_id, "f-jun");
  assert.equal(created.body.gallery_title, "Game 4 upload");
  await screenshot(page, "browse-send-to-cloud");

  await dialog.getByRole("button", { name: "Send 2 →" }).click();
  await toast('Sent 2 photos to "Game 4 upload"');
  await dialog.waitFor({ state: "detached" });
  const finalize = await log((r) => r.path === "/api/galleries/g-1/finalize");
  assert.equal(finalize.length, 1);
  assert.equal(finalize[0].body.photos.length, 2);
});
