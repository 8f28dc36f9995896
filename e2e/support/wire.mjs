import { mkdirSync } from "node:fs";
import { join } from "node:path";

// A page whose bridge connection the test can use too, so the test can send
// its own commands on that connection (a second connection would supersede
// the page's). `local(cmd, args)` may answer a page's command in the test
// (for a service the program does not have); undefined passes it on.
// `events: true` keeps every event the program sends in `wire.events`.
// `record` (command names) keeps the page's own commands of those names, as
// the page sends them, in the page (`wire.sentByPage()`), for a test that must
// wait until the page has asked for something before it acts.
// `cookies` (the session cookie of a page opened earlier) are given to the
// new page's context before it loads, since the launch address is good once.
//
// The page keeps its own socket to the program: a script run before the
// page's own wraps the WebSocket it opens, and only the test's commands, the
// events asked for and the page's commands when `local` is given cross over
// to the test. Routing the whole connection through the test relayed every
// message twice over the browser's debugging pipe, and cost more CPU than
// the pages themselves.
const FIRST_TEST_ID = 1_000_000;

// What `local` answers for a command that fails, with the error's text.
export class Refusal {
  constructor(text) {
    this.text = text;
  }
}

function wireInPage({ sends, events, record, firstId }) {
  const Native = window.WebSocket;
  const state = { socket: null, answers: new Map(), rawSend: null, sent: [] };
  Object.defineProperty(window, "__tvlWire", { value: state });
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      if (new URL(url, location.href).pathname !== "/ipc") return;
      state.socket = this;
      state.rawSend = Native.prototype.send.bind(this);
      this.addEventListener("message", (e) => {
        if (state.answers.size === 0 && !events) return;
        let msg;
        try {
          msg = JSON.parse(e.data);
        } catch {
          return;
        }
        if (typeof msg.id === "number" && msg.id >= firstId) {
          e.stopImmediatePropagation();
          state.answers.get(msg.id)?.(msg);
          state.answers.delete(msg.id);
        } else if (events && typeof msg.event === "string") {
          window.__tvlWireEvent(e.data);
        }
      });
      if (sends) {
        // The page's commands keep their order while the test looks at each.
        let chain = Promise.resolve();
        this.send = (text) => {
          chain = chain.then(async () => {
            const answer = await window.__tvlWireSend(text);
            if (answer === null) state.rawSend(text);
            else this.dispatchEvent(new MessageEvent("message", { data: answer }));
          });
        };
      }
      if (record.length > 0) {
        const send = this.send.bind(this);
        this.send = (text) => {
          try {
            const msg = JSON.parse(text);
            if (record.includes(msg.cmd)) state.sent.push({ cmd: msg.cmd, args: msg.args ?? {} });
          } catch {
            // not a command
          }
          send(text);
        };
      }
    }
  };
}

// Wires a page that has not loaded yet. `wire.reply(cmd, args)` answers the
// whole reply ({id, ok} or {id, err}); `wire.cmd` the command's result, or
// throws its error text.
export async function wirePage(page, { local, events = false, record = [] } = {}) {
  const wire = { nextId: FIRST_TEST_ID, events: [] };
  if (events) await page.exposeBinding("__tvlWireEvent", (_source, text) => void wire.events.push(JSON.parse(text)));
  if (local) {
    await page.exposeBinding("__tvlWireSend", (_source, text) => {
      const msg = JSON.parse(text);
      const answer = typeof msg.cmd === "string" ? local(msg.cmd, msg.args ?? {}) : undefined;
      if (answer instanceof Refusal) return JSON.stringify({ id: msg.id, err: answer.text });
      return answer === undefined ? null : JSON.stringify({ id: msg.id, ok: answer });
    });
  }
  await page.addInitScript(wireInPage, { sends: !!local, events, record, firstId: FIRST_TEST_ID });
  wire.reply = async (cmd, args = {}) => {
    const id = wire.nextId++;
    return page.evaluate(
      async ({ id, text }) => {
        const w = () => window.__tvlWire;
        while (!w()?.socket || w().socket.readyState !== WebSocket.OPEN) await new Promise((r) => setTimeout(r, 10));
        return new Promise((resolve) => {
          w().answers.set(id, resolve);
          w().rawSend(text);
        });
      },
      { id, text: JSON.stringify({ id, cmd, args }) },
    );
  };
  wire.cmd = async (cmd, args = {}) => {
    const msg = await wire.reply(cmd, args);
    if ("err" in msg) throw new Error(`${cmd}: ${msg.err}`);
    return msg.ok ?? null;
  };
  // The recorded commands the page of this load has sent so far.
  wire.sentByPage = () => page.evaluate(() => window.__tvlWire?.sent ?? []);
  return wire;
}

export async function openWiredPage(browser, url, { viewport, local, cookies, events, record } = {}) {
  const page = await browser.newPage(viewport ? { viewport } : undefined);
  if (cookies) await page.context().addCookies(cookies);
  const wire = await wirePage(page, { local, events, record });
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

// Answers the welcome dialog a fresh program shows, from a page of its own
// that is closed again, so that the test's pages open without it.
export async function answerWelcome(browser, app) {
  const page = await browser.newPage();
  const wire = await wirePage(page);
  await app.open(page, "/dashboard");
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await page.close();
}
