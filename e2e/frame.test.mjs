// The interface frame in Chromium against the headless program: routes and
// redirects, the page's menu bar with enabled states and clicks, dialogs, the
// quit confirmation, settings, help and themes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { go } from "./support/pages.mjs";
import { wirePage } from "./support/wire.mjs";

let app;
let browser;

// Opens the interface with the test able to send commands on its bridge
// connection and see every event.
async function openPage(target = app, { viewport } = {}) {
  const page = await browser.newPage(viewport ? { viewport } : undefined);
  const wire = await wirePage(page, { events: true });
  await target.open(page);
  return { page, wire };
}

async function settle(page) {
  await page.waitForFunction(() => document.querySelector("main") !== null);
}

// A fresh program shows the welcome dialog; answer it and load again.
async function openAnswered(target) {
  const opened = await openPage(target);
  await settle(opened.page);
  await opened.wire.reply("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await opened.page.reload();
  await opened.page.getByRole("menubar").waitFor();
  return opened;
}

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  // The welcome dialog would sit over every test: answer it once.
  const { page, wire } = await openPage();
  await settle(page);
  const seen = await wire.reply("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  assert.deepEqual(seen.ok, null, JSON.stringify(seen));
  await page.close();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("/ and unknown paths end at /browse without leaving a history entry", async () => {
  const { page } = await openPage();
  await page.waitForURL(`${app.origin}/browse`);
  await page.getByTestId("browse-screen").waitFor();
  for (const path of ["/", "/no/such/screen"]) {
    const before = await page.evaluate(() => history.length);
    await go(page, path);
    await page.waitForURL(`${app.origin}/browse`);
    // the pushed entry is the only new one: both redirects replaced it
    assert.equal(await page.evaluate(() => history.length), before + 1);
  }
  // a fresh load of an unknown path lands on /browse as well
  await page.goto(`${app.origin}/jobs`);
  await page.waitForURL(`${app.origin}/browse`);
  await page.close();
});

test("the page draws the menu bar with Ctrl labels; items follow the menu context", async () => {
  const { page, wire } = await openPage();
  await page.waitForURL(`${app.origin}/browse`);
  const bar = page.getByRole("menubar", { name: "Application menu" });
  await bar.waitFor();
  const menus = await bar.locator(":scope > div > button").allTextContents();
  assert.deepEqual(menus, ["Tarnsvale Veverur", "File", "Edit", "View", "Image", "Window", "Help"]);

  const item = (id) => page.locator(`[data-menu-id="${id}"]`);
  // The application menu as a Linux desktop has it: no window-hiding items.
  await bar.getByRole("button", { name: "Tarnsvale Veverur" }).click();
  await item("app_quit").waitFor();
  const appItems = await page.getByRole("menuitem").allTextContents();
  assert.deepEqual(appItems, ["About Tarnsvale Veverur", "Settings…Ctrl+,", "Quit Tarnsvale VeverurCtrl+Q"]);
  await page.keyboard.press("Escape");

  await bar.getByRole("button", { name: "File" }).click();
  await item("file_open_folder").waitFor();
  assert.match(await item("file_open_folder").textContent(), /Ctrl\+O$/);
  assert.match(await item("file_rename").textContent(), /Ctrl\+Shift\+R$/);
  assert.equal(await item("file_rename").isDisabled(), true);
  assert.equal(await item("file_open_folder").isDisabled(), false);
  await page.keyboard.press("Escape");

  // Browse reports an open folder with a selection: the has-selection items turn on.
  await page.evaluate(() =>
    dispatchEvent(new CustomEvent("tvl:menu-context", { detail: { folderOpen: true, selection: 2, tabs: 1 } })),
  );
  const enabled = async (id) => {
    const model = (await wire.reply("menu_model")).ok;
    const walk = (nodes) => nodes.flatMap((n) => [n, ...walk(n.items ?? [])]);
    return walk(model.menus).find((n) => n.id === id).enabled;
  };
  for (let i = 0; i < 100 && !(await enabled("file_rename")); i++) await page.waitForTimeout(20);
  assert.equal(await enabled("file_rename"), true);
  assert.equal(await enabled("window_close_tab"), true);
  assert.equal(await enabled("window_next_tab"), false);
  await bar.getByRole("button", { name: "File" }).click();
  await page.locator('[data-menu-id="file_rename"]:not([disabled])').waitFor();
  await page.keyboard.press("Escape");

  // Leaving Browse sends a context without folder, selection or tabs.
  await bar.getByRole("button", { name: "Tarnsvale Veverur" }).click();
  await item("open_settings").click();
  await page.waitForURL(`${app.origin}/settings`);
  for (let i = 0; i < 100 && (await enabled("file_rename")); i++) await page.waitForTimeout(20);
  assert.equal(await enabled("file_rename"), false);
  assert.equal(await enabled("window_close_tab"), false);
  assert.equal(await enabled("view_toggle_navigator"), false);
  await page.close();
});

test("a menu click goes through the back end to the screen's handler", async () => {
  const { page, wire } = await openPage();
  await page.waitForURL(`${app.origin}/browse`);
  const bar = page.getByRole("menubar", { name: "Application menu" });
  await bar.getByRole("button", { name: "Help" }).click();
  await page.locator('[data-menu-id="help_diagnostics"]').click();
  await page.waitForURL(`${app.origin}/diagnostics`);
  await eventually(() => assert.ok(wire.events.some((e) => e.event === "menu-event" && e.payload === "help_diagnostics")), 5000);
  const report = page.getByTestId("diagnostics-report");
  await report.waitFor({ timeout: 30000 });
  const text = await report.textContent();
  assert.match(text, /^=== Tarnsvale Veverur — Diagnostic Report ===/);
  assert.match(text, /--- CSS sanity probe ---/);
  assert.match(text, /grid -> display:grid \(expect grid\)/);
  // The engine's accelerator and the system are named as on Linux.
  assert.match(text, /\nAvailable: (true|false) {3}Accelerator: (true|false)\n/);
  assert.match(text, /\nLinux: .+ \(x86_64\)\n/);
  assert.doesNotMatch(text, /CoreML|macOS|Gatekeeper/);

  // Items of submenus, and accelerators typed in the page, take the same path.
  await bar.getByRole("button", { name: "Help" }).click();
  await page.locator('[data-menu-id="help_shortcuts"]').click();
  await page.waitForURL(`${app.origin}/help#shortcuts`);
  await page.locator('[data-testid="help-content"][data-tab="shortcuts"]').waitFor();
  await page.keyboard.press("Control+Alt+7");
  await page.waitForURL(`${app.origin}/cloud`);
  await page.getByTestId("screen-title").filter({ hasText: "Cloud" }).waitFor();

  // A disabled item cannot be clicked from the page, and Minimize emits nothing.
  const refused = await wire.reply("menu_click", { id: "file_rename" });
  assert.equal(refused.err, "menu item file_rename is disabled");
  const before = wire.events.length;
  assert.equal((await wire.reply("menu_click", { id: "window_minimize" })).ok, null);
  await page.waitForTimeout(100);
  assert.equal(wire.events.length, before);
  await page.close();
});

test("quit while a matching run is active asks first; confirming ends the process", async () => {
  const own = await startApp();
  try {
    const { page, wire } = await openAnswered(own);
    // The page clears the flag when it loads; wait until that has happened.
    await page.waitForFunction(() => document.querySelector('[role="menubar"]') !== null);
    await page.waitForTimeout(200);
    assert.equal((await wire.reply("set_vorlink_active", { active: true })).ok, null);
    const bar = page.getByRole("menubar", { name: "Application menu" });
    await bar.getByRole("button", { name: "Tarnsvale Veverur" }).click();
    await page.locator('[data-menu-id="app_quit"]').click();
    const dialog = page.getByRole("dialog", { name: "Vorlink is still processing" });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /A Vorlink run is still going\. Quit now and it won't finish/);
    await eventually(() => assert.ok(wire.events.some((e) => e.event === "confirm-quit" && e.payload === null)), 5000);
    // Keep working leaves everything running.
    await dialog.getByRole("button", { name: "Keep working" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(own.child.exitCode, null);
    await bar.getByRole("button", { name: "Tarnsvale Veverur" }).click();
    await page.locator('[data-menu-id="app_quit"]').click();
    await dialog.getByRole("button", { name: "Quit anyway" }).click();
    assert.deepEqual(await own.exited, { code: 0, signal: null });
    await page.close();
  } finally {
    await own.stop();
  }
});

test("quit with no matching run ends the process at once", async () => {
  const own = await startApp();
  try {
    const { page } = await openAnswered(own);
    const bar = page.getByRole("menubar", { name: "Application menu" });
    await bar.getByRole("button", { name: "Tarnsvale Veverur" }).click();
    await page.locator('[data-menu-id="app_quit"]').click();
    assert.deepEqual(await own.exited, { code: 0, signal: null });
    await page.close();
  } finally {
    await own.stop();
  }
});

test("Escape with two dialogs open closes only the upper one", async () => {
  const { page, wire } = await openPage();
  await page.getByRole("menubar").waitFor();
  await wire.reply("settings_set", { key: "welcome_guide_seen_v1", value: null });
  await wire.reply("settings_set", {
    key: "vault_reset_notice",
    value: JSON.stringify({ detected_at: "2026-01-01T00:00:00+00:00", phones: false, cloud: true, ftp: ["Agency", "Club"] }),
  });
  await page.reload();
  const panels = page.locator("[data-tvl-modal-panel]");
  await page.getByRole("dialog", { name: "Welcome to Tarnsvale Veverur" }).waitFor();
  const notice = page.getByRole("dialog", { name: "Set up a few things again" });
  await notice.waitFor();
  assert.match(await notice.textContent(), /Enter the FTP password again for Agency and Club\. They're marked Pwd missing/);
  assert.equal(await panels.count(), 2);
  assert.equal(await page.evaluate(() => document.body.classList.contains("tvl-modal-open")), true);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelectorAll("[data-tvl-modal-panel]").length === 1);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelectorAll("[data-tvl-modal-panel]").length === 0);
  assert.equal(await page.evaluate(() => document.body.classList.contains("tvl-modal-open")), false);
  // Closing the notice without "Done" keeps it for the next start; closing the
  // welcome dialog counts as an answer and opens the first-game guide.
  const stored = await wire.reply("settings_get", { key: "vault_reset_notice" });
  assert.equal(typeof stored.ok, "string");
  const welcome = await wire.reply("settings_get", { key: "welcome_guide_seen_v1" });
  assert.match(welcome.ok, /^\d{4}-\d\d-\d\dT/);

  // "Open Delivery" goes to the settings' Delivery tab; "Done" clears the notice.
  await page.reload();
  await notice.waitFor();
  await notice.getByRole("button", { name: "Open Delivery" }).click();
  await page.waitForURL(`${app.origin}/settings`);
  await page.locator('[aria-current="page"]').filter({ hasText: "Delivery" }).waitFor();
  await page.reload();
  await notice.waitFor();
  await notice.getByRole("button", { name: "Done" }).click();
  await notice.waitFor({ state: "detached" });
  for (let i = 0; i < 50 && (await wire.reply("settings_get", { key: "vault_reset_notice" })).ok !== null; i++) {
    await page.waitForTimeout(20);
  }
  assert.equal((await wire.reply("settings_get", { key: "vault_reset_notice" })).ok, null);
  await page.close();
});

test("a movable dialog stored off-screen opens 8 px inside a smaller window", async () => {
  const { page } = await openPage(app, { viewport: { width: 640, height: 480 } });
  await page.getByRole("menubar").waitFor();
  await page.evaluate(() => localStorage.setItem("tvl-local.modal.pos.about", JSON.stringify({ x: 4000, y: 3000 })));
  const bar = page.getByRole("menubar", { name: "Application menu" });
  const openAbout = async () => {
    await bar.getByRole("button", { name: "Tarnsvale Veverur" }).click();
    await page.getByRole("menuitem", { name: "About Tarnsvale Veverur" }).click();
    return page.locator("[data-tvl-modal-panel]");
  };
  let panel = await openAbout();
  await panel.waitFor();
  await page.waitForTimeout(50);
  let box = await panel.boundingBox();
  assert.equal(Math.round(box.x + box.width), 640 - 8);
  assert.equal(Math.round(box.y + box.height), 480 - 8);
  // the page behind a movable dialog stays usable (no backdrop)
  assert.equal(await page.locator(".tl-modal-backdrop").count(), 0);
  // a double-click on the header puts it back in the middle and forgets the place
  await panel.locator(".tl-modal-header h2").dblclick();
  await page.waitForTimeout(50);
  box = await panel.boundingBox();
  assert.ok(Math.abs(box.x + box.width / 2 - 320) <= 1, JSON.stringify(box));
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl-local.modal.pos.about")), null);
  // garbage in storage counts as the centre
  await page.keyboard.press("Escape");
  await page.evaluate(() => localStorage.setItem("tvl-local.modal.pos.about", '{"x":"far","y":null}'));
  panel = await openAbout();
  await panel.waitFor();
  box = await panel.boundingBox();
  assert.ok(Math.abs(box.x + box.width / 2 - 320) <= 1, JSON.stringify(box));
  await page.close();
});

test("settings tabs, the About tab and the help deep links", async () => {
  const { page } = await openPage();
  await page.goto(`${app.origin}/settings`);
  const rail = page.locator("aside");
  await rail.getByRole("button", { name: /About/ }).waitFor();
  const labels = await rail.locator("button > span:first-child").allTextContents();
  assert.deepEqual(labels, [
    "Appearance",
    "Browse & Preview",
    "Vorlink Settings",
    "Vorlink Metadata",
    "Brantle",
    "Delivery",
    "Backup & Restore",
    "About",
  ]);
  await page.locator('[aria-current="page"]').filter({ hasText: "Appearance" }).waitFor();
  await rail.getByRole("button", { name: /About/ }).click();
  await page.getByTestId("about-version").filter({ hasText: "Version 1.0.235" }).waitFor();
  await page.getByText(/tarnsvale-local\.db$/).waitFor();

  for (const [hash, tab] of [
    ["#backup", "backup"],
    ["#nonsense", "overview"],
    ["", "overview"],
  ]) {
    await page.goto(`${app.origin}/settings`); // the help screen mounts afresh
    await page.goto(`${app.origin}/help${hash}`);
    await page.locator(`[data-testid="help-content"][data-tab="${tab}"]`).waitFor();
  }
  await page.getByRole("textbox", { name: "Search guides" }).fill("the");
  await page.getByText("No guide matches “the”.").waitFor();
  await page.getByRole("textbox", { name: "Search guides" }).fill("phtos");
  await page.getByText("No guide matches “phtos”. These are the closest.").waitFor();
  // Ctrl+F on the help screen opens the shortcuts guide with its filter focused
  await page.locator("main").click({ position: { x: 600, y: 300 } });
  await page.keyboard.press("Control+f");
  await page.locator('[data-testid="help-content"][data-tab="shortcuts"]').waitFor();
  // The filter takes the focus once the guide has rendered, which a loaded machine may take a moment for.
  await page
    .waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Filter shortcuts", null, { timeout: 10000 })
    .catch(() => {});
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Filter shortcuts");
  await page.close();
});

test("the stored theme is applied before the first screen; legacy and unknown values fall back", async () => {
  const { page, wire } = await openPage();
  await page.getByRole("menubar").waitFor();
  const cases = [
    ["black", "black"],
    ["gray", "white"],
    ["purple", null],
  ];
  for (const [stored, want] of cases) {
    await wire.reply("settings_set", { key: "theme", value: stored });
    await page.reload();
    await page.getByRole("menubar").waitFor();
    const theme = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    const system = await page.evaluate(() => (matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "white"));
    assert.equal(theme, want ?? system, `${stored}`);
  }
  const vars = await page.evaluate(() => {
    const s = document.documentElement.style;
    return [s.getPropertyValue("--tl-overlay-accent"), s.getPropertyValue("--tl-overlay-accent-rgb")];
  });
  assert.deepEqual(vars, ["#22d3ee", "34 211 238"]);
  // choosing a look in the Appearance tab applies and stores it
  await page.goto(`${app.origin}/settings`);
  await page.getByTestId("settings-content").getByRole("button", { name: "Navy", exact: true }).click();
  await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
  for (let i = 0; i < 50 && (await wire.reply("settings_get", { key: "theme" })).ok !== "dark"; i++) await page.waitForTimeout(20);
  assert.equal((await wire.reply("settings_get", { key: "theme" })).ok, "dark");
  await wire.reply("settings_set", { key: "theme", value: null });
  await page.close();
});

test("the pending-open drain answers an empty list", async () => {
  const { page, wire } = await openPage();
  await page.getByRole("menubar").waitFor();
  assert.deepEqual((await wire.reply("get_pending_open")).ok, []);
  await page.close();
});
