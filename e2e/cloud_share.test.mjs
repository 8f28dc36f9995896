// The gallery service's share links and rights against the stand-in service:
// an account whose role is "admin" may create galleries anywhere, and a share
// link's address is built on the web host the program was started with.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startApp } from "./support/app.mjs";
import { startFake } from "./support/fakeCloud.mjs";
import { answerWelcome } from "./support/wire.mjs";

let fake;
let app;
let browser;

before(async () => {
  fake = await startFake();
  await fake.control("state", {
    user: { user_id: "u-1", client_id: "c-1", email: "pat@example.org", role: "admin", client: { client_name: "Harbor Photo" } },
    accounts: [{ client_id: "c-1", client_name: "Harbor Photo", role: "admin" }],
    folders: [{ folder_id: "f-club", folder_name: "Harbor club", parent_folder_id: null }],
    folder_access: { uploadable_folder_ids: [], managed_folder_ids: [], manageable_folder_ids: [], folder_admin_folder_ids: [] },
    galleries: [{ gallery_id: "gal-spring", gallery_title: "Spring finals", folder_id: "f-club", photo_count: 0, visibility: "private", photographer_id: "u-9" }],
    gallery_photos: { "gal-spring": [] },
  });
  app = await startApp({ env: fake.env });
  browser = await launchBrowser();
  await answerWelcome(browser, app);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  fake?.stop();
});

test("an admin creates galleries at the top level, and a share link reads the configured web host and its token", async () => {
  const page = await browser.newPage();
  page.setDefaultTimeout(20000);
  await app.open(page, "/cloud");
  const form = page.getByRole("form", { name: "Cloud sign-in" });
  await form.getByLabel("Email").fill("pat@example.org");
  await form.getByLabel("Password").fill("secret");
  await form.getByRole("button", { name: "Sign in" }).click();
  const tree = page.getByTestId("gallery-tree");
  await tree.getByText("Harbor club").waitFor();

  await page.getByRole("button", { name: "+ New gallery…" }).click();
  const create = page.getByRole("dialog", { name: "New cloud gallery" });
  const top = create.getByRole("radio", { name: "Top level (no folder)" });
  await top.waitFor();
  assert.equal(await top.isDisabled(), false);
  assert.equal(await create.getByRole("radio", { name: "Harbor club" }).isDisabled(), false);
  await create.getByRole("button", { name: "Cancel" }).click();

  await tree.getByText("Spring finals").click();
  await page.getByTestId("gallery-actions").getByRole("button", { name: "Share" }).click();
  const share = page.getByRole("dialog", { name: "Share links — Spring finals" });
  await share.getByText("No share links yet", { exact: false }).waitFor();
  await fake.control("script", {
    method: "POST",
    path: "/api/gallery-shares",
    status: 200,
    json: { share: { share_id: "s-7", gallery_id: "gal-spring", share_token: "k3Yt9", visibility: "public", allow_download: true } },
  });
  await share.getByRole("button", { name: "Create link" }).click();
  await share.getByTestId("share-link").getByText(`${fake.env.TVL_CLOUD_WEB_BASE}/s/k3Yt9`, { exact: true }).waitFor();
  await page.close();
});
