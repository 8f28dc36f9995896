// The help screen in Chromium against the headless program: every guide in
// the rail opens its written steps and a screenshot that the program itself
// serves from the interface it carries, with no network beyond loopback.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { go } from "./support/pages.mjs";
import { openAnsweredPage } from "./support/wire.mjs";

let app;
let browser;
let page;

// One page for both tests: the launch address is good once.
before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  ({ page } = await openAnsweredPage(browser, app.url, { viewport: { width: 1280, height: 900 } }));
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("every guide shows numbered steps and its screenshot, served by the program", async () => {
  // Anything the page asks of another host would be a guide that needs the internet.
  const foreign = [];
  page.on("request", (r) => {
    const host = new URL(r.url()).host;
    if (host !== new URL(app.origin).host && !r.url().startsWith("data:")) foreign.push(r.url());
  });
  const images = new Map();
  page.on("response", (r) => {
    const path = new URL(r.url()).pathname;
    if (/^\/help\/[a-z-]+\.png$/.test(path)) images.set(path, { status: r.status(), type: r.headers()["content-type"] });
  });
  await go(page, "/help");
  const rail = page.locator("aside nav");
  await rail.waitFor();
  const entries = rail.locator("button.tl-rail-item");
  const labels = await entries.allTextContents();
  const content = page.getByTestId("help-content");
  const seen = new Set();
  for (let i = 0; i < labels.length; i++) {
    await entries.nth(i).click();
    const tab = await content.getAttribute("data-tab");
    if (tab === "videos") continue;
    seen.add(tab);
    const steps = content.getByTestId("guide-steps").locator("li");
    assert.ok((await steps.count()) >= 3, `${tab}: steps`);
    assert.ok(!(await content.getByTestId("guide-steps").textContent()).includes("**"), `${tab}: unrendered markup`);
    const shot = content.getByTestId("guide-shot");
    await shot.scrollIntoViewIfNeeded();
    await eventually(async () => {
      const { complete, width } = await shot.evaluate((img) => ({ complete: img.complete, width: img.naturalWidth }));
      assert.ok(complete && width === 1000, `${tab}: screenshot ${width} px wide`);
    }, 15000);
    const answer = images.get(`/help/${tab}.png`);
    assert.deepEqual(answer, { status: 200, type: "image/png" }, tab);
  }
  assert.ok(seen.has("cropping") && seen.has("teams") && seen.has("shortcuts"), [...seen].join(" "));
  assert.deepEqual(foreign, []);
});

test("a guide opened from another screen shows its page, and the search finds it by a label of its steps", async () => {
  // Buttons such as the Catalog's "How it works" open a guide this way.
  await go(page, "/dashboard");
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tvl:help-open", { detail: "backup" })));
  await page.waitForURL(`${app.origin}/help#backup`);
  const content = page.getByTestId("help-content");
  await eventually(async () => assert.equal(await content.getAttribute("data-tab"), "backup"));
  await content.getByText("Restore from Backup…", { exact: true }).waitFor();
  await page.getByLabel("Search guides").fill("Auto-straighten");
  const results = page.getByTestId("help-results");
  await results.getByRole("button", { name: /Crop and straighten/ }).click();
  assert.equal(await content.getAttribute("data-tab"), "cropping");
  await content.getByTestId("guide-steps").getByText("Auto-straighten", { exact: true }).waitFor();
});

test("Help › Tarnsvale Help and Ctrl+/ open the start guide", async () => {
  const content = page.getByTestId("help-content");
  const startGuide = async () => {
    await page.waitForURL(`${app.origin}/help#overview`);
    await eventually(async () => assert.equal(await content.getAttribute("data-tab"), "overview"));
    await content.getByRole("heading", { name: "How Tarnsvale Veverur works" }).waitFor();
  };
  await go(page, "/dashboard");
  const bar = page.getByRole("menubar", { name: "Application menu" });
  await bar.getByRole("button", { name: "Help", exact: true }).click();
  await page.locator('[data-menu-id="help_open"]').click();
  await startGuide();
  await go(page, "/dashboard");
  await page.keyboard.press("Control+Slash");
  await startGuide();
});
