// Starts `tarnsvale_local --headless` on a private HOME and a headless
// Chromium (Debian's headless shell) pointed at the printed address.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const binary = process.env.TVL_BINARY ?? new URL("../../build/src/tarnsvale_local", import.meta.url).pathname;

const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A first start creates the database; on a busy two-core machine whose disk
// another job keeps flushing, that alone was seen to take 10 s.
const START_LIMIT_MS = 60000;

// The program's mount table for a test: the machine's mounts that hold the
// test's home folder and nothing else, so a card or drive plugged into the
// machine never shows in a test's drives, volumes or counts.
function ownMountTable(home, dir) {
  const unescape = (t) => t.replace(/\\([0-7]{3})/g, (_, o) => String.fromCharCode(parseInt(o, 8)));
  const holds = (point) => point === "/" || home === point || home.startsWith(`${point}/`);
  const lines = readFileSync("/proc/self/mountinfo", "utf8")
    .split("\n")
    .filter((l) => l !== "" && holds(unescape(l.split(" ")[4] ?? "")));
  const file = join(dir, "mountinfo");
  writeFileSync(file, `${lines.join("\n")}\n`);
  return file;
}

// `home`: the home folder of an earlier start, for a test across a restart.
export async function startApp({ env = {}, home: given = null } = {}) {
  const home = given ?? mkdtempSync(join(tmpdir(), "tvl-e2e-"));
  // Beside the home folder, which some tests list whole.
  const tables = mkdtempSync(join(tmpdir(), "tvl-e2e-mounts-"));
  const child = spawn(binary, ["--headless"], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_STATE_HOME: join(home, ".local/state"),
      XDG_CONFIG_HOME: join(home, ".config"),
      TVL_TEST_MOUNTINFO: ownMountTable(home, tables),
      // Room on every disk, whatever the machine's own disk holds: the ingest
      // dialog refuses a run with less than 2 GB free.
      TVL_TEST_FREE_BYTES: String(1024 ** 4),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  // A program that never serves is stopped: left running, it would keep the
  // test file's process alive after its tests failed, and the run would hang.
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`no address printed; stderr:\n${stderr}`));
    }, START_LIMIT_MS);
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
    // keepHome: the next start is given this home.
    async stop({ keepHome = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      if (!keepHome) rmSync(home, { recursive: true, force: true });
      rmSync(tables, { recursive: true, force: true });
    },
  };
}

// Debian's headless shell: the browser's engine without its windows, tabs
// and omnibox. The full browser in headless mode builds a window, and a
// renderer for its omnibox popup, for every new page; on two cores the
// browser tests took 327 s with the shell against 427 s with it.
export async function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium-headless-shell", args: chromiumArgs });
}
