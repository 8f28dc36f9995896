// Takes the help guides' screenshots from the real program on generated
// photos: one scene per guide, each written to ui/public/help/<tab>.png at
// 1000 pixels wide. With --text it also writes each scene's visible text to
// build/help-text/, which is where the guides' labels are read from.
//   TVL_BINARY=$PWD/build/src/tarnsvale_local node e2e/support/help_shots.mjs [--text] [tab…]
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./app.mjs";
import { go, showFolder } from "./pages.mjs";
import { bindRoster, rosterRow } from "./rosters.mjs";
import { openAnsweredPage } from "./wire.mjs";

const root = new URL("../../", import.meta.url).pathname;
const shotDir = join(root, "ui/public/help");
const textDir = join(root, "build/help-text");
const args = process.argv.slice(2);
const withText = args.includes("--text");
const only = args.filter((a) => !a.startsWith("--"));

// A game's worth of stand-in photos: a figure on a coloured field, so the
// grid and the viewers have something to show (no text: the machine may
// have no font for it).
function makePhotos(folder) {
  mkdirSync(folder, { recursive: true });
  const colours = ["#2e6b3a", "#1f4e8c", "#8c2f2f", "#6b5a2e", "#3a2e6b", "#2e6b68", "#7a3d6b", "#4d6b2e"];
  colours.forEach((c, i) => {
    const name = join(folder, `GAME_${String(i + 1).padStart(4, "0")}.jpg`);
    execFileSync("convert", ["-size", "1200x800", `gradient:${c}-#d8d2c4`, "-fill", "#f4f1ea", "-draw", "circle 600,330 600,230", "-draw", "rectangle 520,430 680,700", "-fill", "#20262e", "-draw", `rectangle ${540 + i * 8},480 ${660 - i * 8},560`, "-quality", "85", name]);
  });
}

// The page's own menu bar: a top menu by its caption, an item by its id.
async function menu(page, top, id) {
  await page.getByRole("menubar").getByRole("button", { name: top, exact: true }).click();
  await page.locator(`[data-menu-id="${id}"]`).click();
}

async function firstTile(page) {
  const tile = page.getByTestId("tile").first();
  await tile.waitFor();
  await tile.click();
  return tile;
}

async function settingsTab(page, label) {
  await go(page, "/settings");
  await page.getByRole("button", { name: new RegExp(`^${label}`) }).first().click();
}

const browse = async (page, ctx) => {
  await showFolder(page, ctx.origin, ctx.folder);
  await page.getByTestId("tile").first().waitFor();
};

// tab → how to bring the screen up.
const SCENES = {
  overview: async (page) => go(page, "/dashboard"),
  // Labels are left alone: a labelled tile is re-keyed, and the later scenes
  // would show it before its thumbnail is back.
  "first-game": async (page, ctx) => {
    await browse(page, ctx);
    await firstTile(page);
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("Shift+ArrowRight");
  },
  shortcuts: async (page) => {
    await go(page, "/dashboard");
    await page.getByRole("menubar").getByRole("button", { name: "Help", exact: true }).click();
  },
  ingest: async (page, ctx) => {
    await browse(page, ctx);
    await menu(page, "File", "file_ingest");
  },
  browse,
  "blur-cull": async (page, ctx) => {
    await browse(page, ctx);
    await page.getByTitle("Focus check options: what it does, run after each ingest, help").click();
  },
  files: async (page, ctx) => {
    await browse(page, ctx);
    await firstTile(page);
    // The menu item is enabled once the selection has reached the menu.
    await page.waitForTimeout(800);
    await menu(page, "File", "file_rename");
  },
  rosters: async (page, ctx) => {
    await browse(page, ctx);
    await page.getByTestId("rail-row").filter({ hasText: "Saturday game" }).last().click({ button: "right" });
    await page.getByRole("button", { name: "Set roster…" }).click();
  },
  people: async (page) => {
    await go(page, "/subjects");
    await page.getByText("Northfield High", { exact: true }).first().click();
  },
  shortcodes: async (page) => {
    await go(page, "/rosters");
    await page.getByRole("button", { name: /^Custom codes/ }).click();
  },
  "photo-window": async (page, ctx) => {
    await browse(page, ctx);
    await firstTile(page);
    await page.keyboard.press("Enter");
    await page.getByTestId("photo-window").waitFor();
    await page.getByLabel("Tag box").fill("7");
    await page.keyboard.press("Enter");
  },
  "voice-memos": async (page) => {
    await settingsTab(page, "Browse & Preview");
    await page.getByText("Voice memos", { exact: true }).last().scrollIntoViewIfNeeded();
  },
  tagging: async (page) => go(page, "/process"),
  "getting-started": async (page) => settingsTab(page, "Vorlink Settings"),
  templates: async (page) => settingsTab(page, "Vorlink Metadata"),
  brantle: async (page) => go(page, "/brantle"),
  "find-replace": async (page, ctx) => {
    await browse(page, ctx);
    await firstTile(page);
    await page.keyboard.press("Control+Alt+r");
    await page.getByRole("dialog", { name: "Find & Replace in Metadata" }).waitFor();
  },
  cropping: async (page, ctx) => {
    await browse(page, ctx);
    await firstTile(page);
    await page.keyboard.press("c");
    await page.getByTestId("photo-window").waitFor();
  },
  editing: async (page, ctx) => {
    await browse(page, ctx);
    await firstTile(page);
    await page.keyboard.press("e");
    await page.getByTestId("photo-window").waitFor();
  },
  ftp: async (page) => {
    await settingsTab(page, "Delivery");
    await page.getByRole("button", { name: "+ New destination" }).click();
  },
  export: async (page, ctx) => {
    await browse(page, ctx);
    await firstTile(page);
    await page.getByRole("button", { name: "ZIP", exact: true }).click();
  },
  cloud: async (page) => go(page, "/cloud"),
  catalog: async (page) => go(page, "/catalog"),
  backup: async (page) => settingsTab(page, "Backup & Restore"),
  "disk-space": async (page) => {
    await go(page, "/catalog");
    await page.getByRole("button", { name: "Storage & Backup…" }).click();
  },
  field: async (page) => {
    await go(page, "/catalog");
    await page.getByRole("button", { name: "Pair Phone…" }).click();
  },
  teams: async (page) => {
    await settingsTab(page, "Delivery");
    await page.getByText("Team sharing", { exact: true }).last().scrollIntoViewIfNeeded();
  },
};

const app = await startApp();
const browser = await launchBrowser();
let failed = 0;
try {
  const folder = join(app.home, "Pictures", "Saturday game");
  makePhotos(folder);
  const { page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1280, height: 800 } });
  await wire.cmd("organizations_create", { payload: { name: "Northfield High", org_type: null, notes: null } });
  await bindRoster(wire, folder, "Kestrels varsity", [
    rosterRow({ shortcode: "4", first_name: "Ana", last_name: "Alder", jersey: "4", position: "Forward", sort_index: 0 }),
    rosterRow({ shortcode: "7", first_name: "Bo", last_name: "Young", jersey: "7", position: "Guard", sort_index: 1 }),
    rosterRow({ shortcode: "11", first_name: "Cy", last_name: "Mason", jersey: "11", position: "Centre", sort_index: 2 }),
    rosterRow({ shortcode: "23", first_name: "Dee", last_name: "Hart", jersey: "23", position: "Guard", sort_index: 3 }),
  ]);
  mkdirSync(shotDir, { recursive: true });
  if (withText) mkdirSync(textDir, { recursive: true });
  for (const [tab, show] of Object.entries(SCENES)) {
    if (only.length > 0 && !only.includes(tab)) continue;
    try {
      await page.keyboard.press("Escape");
      await show(page, { origin: app.origin, folder });
      await page.waitForTimeout(1200);
      const raw = join(textDir, `${tab}.raw.png`);
      mkdirSync(textDir, { recursive: true });
      await page.screenshot({ path: raw });
      // 1000 pixels wide, in at most 128 colours: a screen of flat panels
      // stays well under 150 KB that way.
      execFileSync("convert", [raw, "-resize", "1000x", "-dither", "None", "-colors", "128", "-strip", `PNG8:${join(shotDir, `${tab}.png`)}`]);
      if (withText) writeFileSync(join(textDir, `${tab}.txt`), await page.evaluate(() => document.body.innerText));
      console.log(`ok ${tab}`);
    } catch (e) {
      failed++;
      console.log(`FAILED ${tab}: ${e.message.split("\n")[0]}`);
    }
  }
} finally {
  await browser.close();
  await app.stop();
}
process.exitCode = failed > 0 ? 1 : 0;
