// Starts `tarnsvale_local --headless` on a private HOME and a headless
// Chromium (Debian's) pointed at the printed address.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const binary = process.env.TVL_BINARY ?? new URL("../../build/src/tarnsvale_local", import.meta.url).pathname;

export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function startApp({ env = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), "tvl-e2e-"));
  const child = spawn(binary, ["--headless"], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_STATE_HOME: join(home, ".local/state"),
      XDG_CONFIG_HOME: join(home, ".config"),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address printed; stderr:\n${stderr}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => /^http:\/\/127\.\d+\.\d+\.\d+:\d+\//.test(l));
      if (line) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.on("exit", (code) => reject(new Error(`exited with ${code}; stderr:\n${stderr}`)));
  });
  const origin = new URL(url).origin;
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  // The launch token buys one session cookie; later pages (each a browser
  // context of its own) are given that cookie instead.
  let session = null;
  return {
    url,
    origin,
    token: new URL(url).searchParams.get("token"),
    home,
    child,
    exited,
    stderr: () => stderr,
    async open(page, path = "/") {
      if (session === null) {
        const response = await page.goto(url);
        session = (await page.context().cookies(origin)).find((c) => c.name.startsWith("tvl_session_"));
        if (path === "/") return response;
      } else {
        await page.context().addCookies([{ ...session }]);
      }
      return page.goto(`${origin}${path}`);
    },
    // "name=value" of the session cookie once a page has opened.
    cookieHeader: () => (session ? `${session.name}=${session.value}` : ""),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Each new page is a browser window of its own, and Chromium builds the
// window's web-page omnibox popup (a renderer of its own) with it: that cost
// more CPU than loading our page. A second --disable-features replaces
// Playwright's, so its list is repeated here, and launchBrowser checks that
// it still holds every feature Playwright disables.
const playwrightDisabled = [
  "AvoidUnnecessaryBeforeUnloadCheckSync",
  "DestroyProfileOnBrowserClose",
  "HttpsUpgrades",
  "HttpsFirstBalancedModeAutoEnable",
  "LensOverlay",
  "MediaRouter",
  "PaintHolding",
  "SuppressFullscreenFromUnfocusedView",
  "ThirdPartyStoragePartitioning",
  "AvoidCorsURLLoaderRestartOnRedirect",
  "TcpPortRandomizationWin",
  "OptimizationHints",
  "NetworkTimeServiceQuerying",
  "AimEnabled",
  "PreconnectToSearch",
  "msForceBrowserSignIn",
  "msEdgeUpdateLaunchServicesPreferredVersion",
];
const omniboxPopup = ["WebUIOmniboxPopup", "WebUIOmniboxFullPopup", "WebUIOmniboxAimPopup"];
const disabledFeatures = [...playwrightDisabled, ...omniboxPopup];
const chromiumLaunchArgs = [...chromiumArgs, `--disable-features=${disabledFeatures.join(",")}`];

// Throws when Playwright disables a feature the list above lacks (its first
// --disable-features is its own).
function checkDisabledFeatures(spawnargs) {
  const lists = spawnargs.filter((a) => a.startsWith("--disable-features="));
  const theirs = lists.length > 1 ? lists[0].slice("--disable-features=".length).split(",") : [];
  const missing = theirs.filter((f) => f && !disabledFeatures.includes(f));
  if (missing.length) {
    throw new Error(`e2e/support/app.mjs: add Playwright's disabled features ${missing.join(", ")} to playwrightDisabled`);
  }
}

// The command lines of the browsers this process started (Playwright's
// client gives no handle on the process).
function browserCommandLines() {
  const lines = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== process.pid) continue;
      const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      if (args.includes("--remote-debugging-pipe")) lines.push(args);
    } catch {
      // The process ended while we looked.
    }
  }
  return lines;
}

export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: chromiumLaunchArgs });
  try {
    for (const args of browserCommandLines()) checkDisabledFeatures(args);
  } catch (e) {
    await browser.close();
    throw e;
  }
  return browser;
}
