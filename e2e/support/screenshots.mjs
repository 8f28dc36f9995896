// Takes the screenshots of the AppStream metadata from the real program:
// Browse on a folder of generated photos, and the Dashboard, at 1280x800.
// Usage: node e2e/support/screenshots.mjs OUT_DIR (TVL_BINARY names the program)
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./app.mjs";

const out = process.argv[2] ?? "packaging/screenshots";
mkdirSync(out, { recursive: true });
const app = await startApp();
const browser = await launchBrowser();
try {
  const folder = join(app.home, "Pictures", "Lions vs Hawks");
  mkdirSync(folder, { recursive: true });
  const colours = ["red-blue", "green-yellow", "purple-orange", "navy-gold", "teal-white", "orange-black"];
  for (let i = 0; i < 18; i++) {
    execFileSync("convert", ["-size", "1200x800", `gradient:${colours[i % colours.length]}`, "-quality", "85", join(folder, `IMG_${4001 + i}.jpg`)]);
  }
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await app.open(page, "/dashboard");
  await page.getByRole("menubar").waitFor();
  // The first start's welcome is not what the listing shows.
  const welcome = page.getByRole("dialog", { name: /Welcome/ });
  await welcome.waitFor({ timeout: 5000 }).catch(() => {});
  if (await welcome.isVisible()) await page.keyboard.press("Escape");
  await page.waitForTimeout(1000);
  await page.screenshot({ path: join(out, "dashboard.png") });
  // Opened as the file manager's "Open with" opens it.
  const binary = process.env.TVL_BINARY ?? new URL("../../build/src/tarnsvale_local", import.meta.url).pathname;
  const env = { PATH: process.env.PATH, HOME: app.home, XDG_DATA_HOME: join(app.home, ".local/share"), XDG_STATE_HOME: join(app.home, ".local/state"), XDG_CONFIG_HOME: join(app.home, ".config") };
  spawnSync(binary, ["--headless", folder], { env, timeout: 30000 });
  await page.getByTestId("tile").nth(17).waitFor({ timeout: 30000 });
  await page.waitForTimeout(1500);
  await page.screenshot({ path: join(out, "browse.png") });
} finally {
  await browser.close();
  await app.stop();
}
