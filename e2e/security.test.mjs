import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startApp } from "./support/app.mjs";

let app;
let browser;
let other;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  // Another loopback origin that the policy does not name.
  other = createServer((_, res) => {
    res.writeHead(200, { "content-type": "image/gif" });
    res.end(Buffer.from("R0lGODlhAQABAAAAACw=", "base64"));
  });
  await new Promise((r) => other.listen(0, "127.0.0.1", r));
});

after(async () => {
  await browser?.close();
  other?.close();
  await app?.stop();
});

test("the policy blocks inline script and eval, allows inline style, and reports foreign images", async () => {
  const page = await browser.newPage();
  const response = await app.open(page);
  const csp = response.headers()["content-security-policy"];
  // Scripts evaluated by the test driver bypass the policy, so eval is checked in the policy text.
  assert.match(csp, /script-src 'self'(;|$)/);
  assert.doesNotMatch(csp, /unsafe-eval/);
  const result = await page.evaluate(async (otherPort) => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const s = document.createElement("script");
    s.textContent = "window.__inline = true;";
    document.body.appendChild(s);
    // An inline handler compiles in the page itself, so the policy applies to it.
    const probe = document.createElement("img");
    probe.setAttribute("onerror", "window.__handler = true");
    probe.src = "data:,not-an-image";
    document.body.appendChild(probe);
    const div = document.createElement("div");
    div.setAttribute("style", "color: rgb(1, 2, 3)");
    document.body.appendChild(div);
    const img = new Image();
    img.src = `http://127.0.0.1:${otherPort}/x.gif`;
    document.body.appendChild(img);
    await new Promise((r) => setTimeout(r, 300));
    return {
      inline: window.__inline === true,
      handler: window.__handler === true,
      color: getComputedStyle(div).color,
      violations,
    };
  }, other.address().port);
  assert.equal(result.inline, false);
  assert.equal(result.handler, false);
  assert.equal(result.color, "rgb(1, 2, 3)");
  assert.ok(result.violations.some((d) => d.startsWith("img-src")), JSON.stringify(result.violations));
  assert.ok(result.violations.some((d) => d.startsWith("script-src")), JSON.stringify(result.violations));
  await page.close();
});

test("the asset route serves files in the scope with ranges and refuses the rest", async () => {
  const dir = join(app.home, "Videos");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "clip.mp4"), Buffer.alloc(4096, 7));
  const page = await browser.newPage();
  await app.open(page);
  const r = await page.evaluate(async (path) => {
    const whole = await fetch(`/asset${path}`);
    const part = await fetch(`/asset${path}`, { headers: { Range: "bytes=100-199" } });
    const outside = await fetch("/asset/etc/hostname");
    return {
      whole: whole.status,
      part: part.status,
      partLength: (await part.arrayBuffer()).byteLength,
      range: part.headers.get("content-range"),
      outside: outside.status,
    };
  }, join(dir, "clip.mp4"));
  assert.deepEqual(r, { whole: 200, part: 206, partLength: 100, range: "bytes 100-199/4096", outside: 403 });
  await page.close();
});

test("framework operations pass the grant or are refused with its text", async () => {
  const page = await browser.newPage();
  await app.open(page);
  const answers = await page.evaluate(async () => {
    const ws = new WebSocket(`ws://${location.host}/ipc`);
    await new Promise((r) => ws.addEventListener("open", r));
    const got = new Map();
    ws.addEventListener("message", (e) => {
      const m = JSON.parse(e.data);
      if (m.id !== undefined) got.set(m.id, m);
    });
    const ops = [
      ["app.version", {}],
      ["window.set_title", { title: "x" }],
      ["fs.write_file", { path: "/tmp/x" }],
      ["fs.read_text_file", { path: "/etc/hostname" }],
      ["shell.open", { path: "file:///etc/passwd" }],
      ["app.identifier", {}],
    ];
    ops.forEach(([op, args], i) => ws.send(JSON.stringify({ id: i, op, args })));
    while (got.size < ops.length) await new Promise((r) => setTimeout(r, 10));
    return ops.map((_, i) => got.get(i));
  });
  assert.deepEqual(answers[0], { id: 0, ok: "1.0.235" });
  assert.equal(answers[1].err, "Command window.set_title not allowed by ACL");
  assert.equal(answers[2].err, "Command fs.write_file not allowed by ACL");
  assert.equal(answers[3].err, "forbidden path: /etc/hostname");
  assert.equal(answers[4].err, "refused to open this address");
  assert.deepEqual(answers[5], { id: 5, ok: "com.tarnsvale.local" });
  await page.close();
});

test("headless: an export goes only where the page's own dialog answered, never over the program's files", async () => {
  const page = await browser.newPage();
  await app.open(page);
  const out = join(app.home, "roster-out.tsv");
  const dataDir = join(app.home, ".local/share/com.tarnsvale.local");
  const secrets = join(dataDir, "secrets.dat");
  const before = readFileSync(secrets);
  const answers = await page.evaluate(
    async ({ out, secrets }) => {
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      await new Promise((r) => ws.addEventListener("open", r));
      let next = 0;
      const waiting = new Map();
      ws.addEventListener("message", (e) => {
        const m = JSON.parse(e.data);
        waiting.get(m.id)?.(m);
      });
      const send = (msg) =>
        new Promise((resolve) => {
          const id = next++;
          waiting.set(id, resolve);
          ws.send(JSON.stringify({ id, ...msg }));
        });
      const exportTo = (path) => send({ cmd: "rosters_export_tsv", args: { path, header: ["code", "name"], rows: [["1", "Sofía Núñez"]] } });
      return {
        unasked: await exportTo(out),
        grantWithPrivate: await send({ op: "dialog.grant", args: { paths: [out, secrets] } }),
        stillUnasked: await exportTo(out),
        grant: await send({ op: "dialog.grant", args: { paths: [out] } }),
        chosen: await exportTo(out),
        overSecrets: await exportTo(secrets),
        readSecrets: await send({ cmd: "fs_read_text_file", args: { path: secrets } }),
      };
    },
    { out, secrets },
  );
  assert.match(answers.unasked.err, /was not chosen in a save dialog/);
  assert.match(answers.grantWithPrivate.err, /one of this program's own files/);
  assert.match(answers.stillUnasked.err, /was not chosen in a save dialog/, "a refused grant grants nothing");
  assert.equal(answers.grant.ok, null);
  assert.equal(answers.chosen.ok, 1);
  assert.match(answers.overSecrets.err, /one of this program's own files/);
  assert.match(answers.readSecrets.err, /one of this program's own files/);
  assert.equal(readFileSync(out, "utf8"), "code\tname\n1\tSofía Núñez\n");
  assert.deepEqual(readFileSync(secrets), before);
  await page.close();
});
