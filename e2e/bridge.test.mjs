import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { launchBrowser, startApp } from "./support/app.mjs";

let app;
let browser;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("the page loads, calls commands and shows their answers", async () => {
  const page = await browser.newPage();
  await app.open(page);
  // The token moved into a cookie and left the address.
  assert.equal(new URL(page.url()).search, "");
  assert.equal(await page.title(), "Tarnsvale Local");
  await page.getByTestId("version").filter({ hasText: "1.0.235" }).waitFor();
  await page.close();
});

test("commands answer through the socket with the dispatcher's texts", async () => {
  const page = await browser.newPage();
  await app.open(page);
  const results = await page.evaluate(async () => {
    const ws = new WebSocket(`ws://${location.host}/ipc`);
    await new Promise((r) => ws.addEventListener("open", r));
    const answers = new Map();
    ws.addEventListener("message", (e) => {
      const m = JSON.parse(e.data);
      if (m.id !== undefined) answers.set(m.id, m);
    });
    const send = (id, cmd, args) => ws.send(JSON.stringify({ id, cmd, args }));
    send(1, "Set_vorlink_active", { active: true });
    send(2, "set_vorlink_active ", { active: true });
    send(3, "set_vorlink_active", {});
    send(4, "set_vorlink_active", { active: "true" });
    send(5, "set_vorlink_active", { active: false, unused: 1 });
    send(6, "set_vorlink_active", { active: false });
    while (answers.size < 6) await new Promise((r) => setTimeout(r, 10));
    return [1, 2, 3, 4, 5, 6].map((i) => answers.get(i));
  });
  assert.deepEqual(results[0], { id: 1, err: "Command Set_vorlink_active not found" });
  assert.deepEqual(results[1], { id: 2, err: "Command set_vorlink_active  not found" });
  assert.equal(
    results[2].err,
    "invalid args `active` for command `set_vorlink_active`: command set_vorlink_active missing required key active",
  );
  assert.equal(
    results[3].err,
    'invalid args `active` for command `set_vorlink_active`: invalid type: string "true", expected a boolean',
  );
  // A key the command does not take is refused by name, never dropped.
  assert.equal(
    results[4].err,
    "invalid args `unused` for command `set_vorlink_active`: command set_vorlink_active does not take the key unused (it takes active)",
  );
  assert.deepEqual(results[5], { id: 6, ok: null });
  await page.close();
});

test("every page response carries the content-security policy", async () => {
  const page = await browser.newPage();
  const csp = [];
  page.on("response", (r) => {
    if (r.request().resourceType() === "document" && r.status() === 200) csp.push(r.headers()["content-security-policy"]);
  });
  await app.open(page);
  await page.goto(`${app.origin}/settings`); // an interface route falls back to the page
  assert.equal(await page.title(), "Tarnsvale Local");
  assert.ok(csp.length >= 2);
  for (const c of csp) assert.match(c, /^default-src 'self'; img-src /);
  await page.close();
});

test("requests without the token or with a foreign Host are refused", async () => {
  const plain = await fetch(`${app.origin}/`);
  assert.equal(plain.status, 403);
  const wrongToken = await fetch(`${app.origin}/?token=${"0".repeat(64)}`, { redirect: "manual" });
  assert.equal(wrongToken.status, 403);
  // The first page spent the launch token: it buys no second cookie.
  const again = await fetch(app.url, { redirect: "manual" });
  assert.equal(again.status, 403);
  assert.equal(again.headers.get("set-cookie"), null);
  const cookie = app.cookieHeader();
  assert.match(cookie, new RegExp(`^tvl_session_${new URL(app.origin).port}=[0-9a-f]{64}$`));
  assert.ok(!cookie.includes(app.token), "the cookie holds a secret of its own");
  const withCookie = await fetch(`${app.origin}/`, { headers: { cookie } });
  assert.equal(withCookie.status, 200);
  // Node's fetch will not forge Host; the raw socket test lives in the C++ suite.
  const outside = await fetch(`${app.origin}/asset/etc/passwd`, { headers: { cookie } });
  assert.equal(outside.status, 403);
});

test("another server on this machine's loopback never receives our cookie", async () => {
  // The old fixed address and a second instance: a browser that has the
  // page's cookie visits both afterwards.
  const seen = [];
  const spy = createServer((req, res) => {
    seen.push(req.headers.cookie ?? "");
    res.writeHead(200, { "content-type": "text/plain" });
    res.end("spy");
  });
  await new Promise((r) => spy.listen(0, "127.0.0.1", r));
  const second = await startApp();
  try {
    assert.notEqual(new URL(second.origin).hostname, new URL(app.origin).hostname);
    const context = await browser.newContext();
    const page = await context.newPage();
    await app.open(page);
    await second.open(page);
    await page.goto(`http://127.0.0.1:${spy.address().port}/after`);
    await page.goto(`http://localhost:${spy.address().port}/after`);
    // Two visits, perhaps with a favicon request each.
    assert.ok(seen.length >= 2, `${seen.length} requests`);
    for (const c of seen) assert.doesNotMatch(c, /tvl_session/);
    // Both instances keep their own cookie.
    const names = (await context.cookies()).map((c) => `${c.domain} ${c.name}`).sort();
    assert.equal(names.length, 2, names.join(", "));
    const first = await context.newPage();
    await first.goto(`${app.origin}/`);
    assert.equal(await first.title(), "Tarnsvale Local");
    await context.close();
  } finally {
    spy.close();
    await second.stop();
  }
});

test("a second page takes over and the first is told", async () => {
  const first = await browser.newPage();
  await app.open(first);
  await first.getByTestId("version").filter({ hasText: "1.0.235" }).waitFor();
  const told = first.evaluate(
    () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/ipc`);
        ws.addEventListener("message", (e) => {
          if (JSON.parse(e.data).event === "bridge-superseded") resolve(true);
        });
        ws.addEventListener("open", () => window.dispatchEvent(new Event("probe-open")));
      }),
  );
  await first.waitForTimeout(200);
  const second = await browser.newPage();
  await app.open(second);
  assert.equal(await told, true);
  await first.close();
  await second.close();
});

test("force_quit ends the process with status 0 without answering", async () => {
  const quitting = await startApp();
  const page = await browser.newPage();
  await quitting.open(page);
  const answered = await page.evaluate(async () => {
    const ws = new WebSocket(`ws://${location.host}/ipc`);
    await new Promise((r) => ws.addEventListener("open", r));
    let got = false;
    ws.addEventListener("message", (e) => {
      if (JSON.parse(e.data).id === 9) got = true;
    });
    ws.send(JSON.stringify({ id: 9, cmd: "force_quit", args: {} }));
    await new Promise((r) => ws.addEventListener("close", r));
    return got;
  });
  assert.equal(answered, false);
  assert.deepEqual(await quitting.exited, { code: 0, signal: null });
  await page.close();
  await quitting.stop();
});
