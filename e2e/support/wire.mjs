// A page whose bridge connection runs through the test, so the test can send
// its own commands on that connection (a second connection would supersede
// the page's). `local(cmd, args)` may answer a page's command in the test
// (for a service the program does not have); undefined passes it on.
// `cookies` (the session cookie of a page opened earlier) are given to the
// new page's context before it loads, since the launch address is good once.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

export async function openWiredPage(browser, url, { viewport, local, cookies } = {}) {
  const page = await browser.newPage(viewport ? { viewport } : undefined);
  if (cookies) await page.context().addCookies(cookies);
  const wire = { server: null, nextId: 1_000_000, answers: new Map() };
  await page.routeWebSocket(/\/ipc$/, (ws) => {
    const server = ws.connectToServer();
    wire.server = server;
    server.onMessage((m) => {
      const msg = JSON.parse(m);
      if (typeof msg.id === "number" && msg.id >= 1_000_000) {
        wire.answers.get(msg.id)?.(msg);
        return;
      }
      ws.send(m);
    });
    ws.onMessage((m) => {
      const msg = local ? JSON.parse(m) : null;
      const answer = msg && typeof msg.cmd === "string" ? local(msg.cmd, msg.args ?? {}) : undefined;
      if (answer === undefined) server.send(m);
      else ws.send(JSON.stringify({ id: msg.id, ok: answer }));
    });
  });
  // Answers the command's result, or throws its error text.
  wire.cmd = async (cmd, args = {}) => {
    while (!wire.server) await new Promise((r) => setTimeout(r, 10));
    const id = wire.nextId++;
    const answer = new Promise((resolve) => wire.answers.set(id, resolve));
    wire.server.send(JSON.stringify({ id, cmd, args }));
    const msg = await answer;
    if ("err" in msg) throw new Error(`${cmd}: ${msg.err}`);
    return msg.ok ?? null;
  };
  await page.goto(url);
  return { page, wire };
}

// A wired page past the welcome dialog a fresh program shows: answered,
// loaded again, with the frame's menu bar up. Waits of 15 s at most: browser
// test files run side by side, each with its own program and browser.
export async function openAnsweredPage(browser, url, options) {
  const opened = await openWiredPage(browser, url, options);
  opened.page.setDefaultTimeout(15000);
  await opened.page.waitForFunction(() => document.querySelector("main") !== null);
  await opened.wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await opened.page.reload();
  await opened.page.getByRole("menubar").waitFor();
  return opened;
}

// Screenshots go into the build folder for a reviewer, never into the tree.
const shotDir = process.env.TVL_SCREENSHOTS ?? new URL("../../build/screenshots/", import.meta.url).pathname;

export async function screenshot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}
