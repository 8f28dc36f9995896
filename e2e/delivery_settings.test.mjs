// The Delivery tab of Settings in Chromium against the headless program: a
// destination is added with its password, tested against a small FTP server
// on loopback, edited and deleted; a watermark preset is added and listed.
// The password reaches the secrets store and never the database file.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { filesUnder } from "./support/files.mjs";
import { launchBrowser, startApp } from "./support/app.mjs";
import { eventually } from "./support/eventually.mjs";
import { openAnsweredPage, screenshot } from "./support/wire.mjs";

let app;
let browser;
let page;
let wire;
let ftp;
const commands = [];

const PASSWORD = "Tvl-e2e-Pa55word";
const toast = (text) => page.locator(".tl-toast").filter({ hasText: text }).first().waitFor();

// Enough FTP for a login, NOOP and QUIT.
function startFtp() {
  const server = createServer((socket) => {
    socket.write("220 e2e ready\r\n");
    let buffer = "";
    socket.on("data", (chunk) => {
      buffer += chunk.toString("utf8");
      let nl;
      while ((nl = buffer.indexOf("\r\n")) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 2);
        const verb = line.split(" ")[0].toUpperCase();
        commands.push(verb);
        const replies = { USER: "331 Password required", PASS: "230 Logged in", TYPE: "200 Type set", PWD: '257 "/" is current', NOOP: "200 NOOP ok", QUIT: "221 Bye" };
        socket.write(`${replies[verb] ?? "502 Not implemented"}\r\n`);
        if (verb === "QUIT") socket.end();
      }
    });
    socket.on("error", () => {});
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}


async function openDelivery() {
  await page.goto(`${app.origin}/settings`);
  await page.locator("aside").getByRole("button", { name: /^Delivery/ }).click();
  return page.getByTestId("settings-content");
}

before(async () => {
  ftp = await startFtp();
  app = await startApp();
  browser = await launchBrowser();
  ({ page, wire } = await openAnsweredPage(browser, app.url, { viewport: { width: 1440, height: 1000 } }));
  page.setDefaultTimeout(20000);
  page.on("dialog", (d) => void d.accept());
});

after(async () => {
  await browser?.close();
  await app?.stop();
  ftp?.close();
});

test("a destination is added with its password, tested, edited and deleted", async () => {
  const tab = await openDelivery();
  await tab.getByText('No destinations yet. Click "+ New destination" to add one.').waitFor();
  await tab.getByRole("button", { name: "+ New destination" }).click();
  const dialog = page.getByRole("dialog", { name: "New FTP destination" });
  await dialog.getByLabel("Name", { exact: true }).fill("Wire desk");
  await dialog.getByLabel("Host", { exact: true }).fill("127.0.0.1");
  await dialog.getByLabel("Port", { exact: true }).fill(String(ftp.address().port));
  await dialog.getByLabel("Username", { exact: true }).fill("photo");
  await dialog.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await dialog.getByRole("button", { name: "Add destination" }).click();
  await toast("Destination added");

  const row = tab.getByRole("listitem", { name: "Destination Wire desk" });
  await row.getByText("Untested").waitFor();
  assert.equal(await row.getByText("Pwd missing").count(), 0);
  const [stored] = await wire.cmd("ftp_destinations_list");
  assert.equal(stored.password_present, true);
  assert.equal(stored.transport, "ftp");
  await screenshot(page, "settings-delivery-destination");

  await row.getByRole("button", { name: "Test" }).click();
  await toast("Wire desk reachable");
  await row.getByText("Tested ✓").waitFor();
  assert.ok(commands.includes("NOOP"));

  await row.getByRole("button", { name: "Edit" }).click();
  const edit = page.getByRole("dialog", { name: "Edit FTP destination" });
  await edit.getByLabel("Name", { exact: true }).fill("Wire desk 2");
  await edit.getByRole("button", { name: "FTPS" }).click();
  await edit.getByRole("button", { name: "Save changes" }).click();
  await toast("Destination updated");
  await eventually(async () => {
    const [d] = await wire.cmd("ftp_destinations_list");
    assert.equal(d.name, "Wire desk 2");
    assert.equal(d.transport, "ftps");
    assert.equal(d.secure, true);
  }, 5000);

  // The password sits sealed in the secrets file, never in the database.
  const dataDir = join(app.home, ".local/share/com.tarnsvale.local");
  for (const file of filesUnder(dataDir)) {
    assert.equal(readFileSync(file).includes(PASSWORD), false, `${file} holds the password`);
  }

  await tab.getByRole("listitem", { name: "Destination Wire desk 2" }).getByRole("button", { name: "Delete" }).click();
  await toast("Wire desk 2 deleted");
  await tab.getByText('No destinations yet. Click "+ New destination" to add one.').waitFor();
});

test("a watermark preset is added and offered to destinations", async () => {
  const tab = await openDelivery();
  await tab.getByText("No watermarks yet. Add one and it shows up in every export.").waitFor();
  await tab.getByRole("button", { name: "Add watermark" }).click();
  const dialog = page.getByRole("dialog", { name: "Add watermark" });
  await dialog.getByLabel("Name", { exact: true }).fill("Studio");
  // An image that is not there (yet) in a folder the program may read: a path
  // outside those is refused before it is stored.
  await dialog.getByPlaceholder("No image selected").fill(join(app.home, "logo.png"));
  await dialog.getByLabel("Top left", { exact: true }).check();
  await dialog.getByLabel("Opacity (0-100)", { exact: true }).fill("150");
  await dialog.getByRole("button", { name: "Save" }).click();
  await toast("Watermark added");
  const row = tab.getByRole("listitem", { name: "Watermark Studio" });
  await row.getByText("Image missing").waitFor();
  await row.getByText("Top left · 100% opacity · 20% of long edge").waitFor();

  await tab.getByRole("button", { name: "+ New destination" }).click();
  const dest = page.getByRole("dialog", { name: "New FTP destination" });
  await dest.getByLabel("Watermark", { exact: true }).selectOption({ label: "Studio — Image missing" });
  await dest.getByLabel("Name", { exact: true }).fill("Marked");
  await dest.getByLabel("Host", { exact: true }).fill("h");
  await dest.getByRole("button", { name: "Add destination" }).click();
  await toast("Destination added");
  await tab.getByRole("listitem", { name: "Destination Marked" }).getByText(/· Studio/).waitFor();
  await tab.getByRole("listitem", { name: "Destination Marked" }).getByText("Pwd missing").waitFor();
});

test("a password the secrets store cannot keep leaves the destination listed as Pwd missing", async () => {
  // The secrets file replaced by a folder: every write to the store fails.
  const dataDir = join(app.home, ".local/share/com.tarnsvale.local");
  const secrets = join(dataDir, "secrets.dat");
  const kept = existsSync(secrets) ? readFileSync(secrets) : null;
  rmSync(secrets, { force: true });
  mkdirSync(join(secrets, "blocked"), { recursive: true });
  try {
    const tab = await openDelivery();
    await tab.getByRole("button", { name: "+ New destination" }).click();
    const dialog = page.getByRole("dialog", { name: "New FTP destination" });
    await dialog.getByLabel("Name", { exact: true }).fill("Locked out");
    await dialog.getByLabel("Host", { exact: true }).fill("127.0.0.1");
    await dialog.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await dialog.getByRole("button", { name: "Add destination" }).click();
    await page.locator(".tl-toast").filter({ hasText: "Destination added, but saving the password failed:" }).first().waitFor();
    await dialog.waitFor({ state: "detached" });
    const row = tab.getByRole("listitem", { name: "Destination Locked out" });
    await row.getByText("Pwd missing").waitFor();
    await row.getByRole("button", { name: "Set pwd" }).waitFor();
    await screenshot(page, "settings-delivery-pwd-missing");
    const stored = (await wire.cmd("ftp_destinations_list")).find((d) => d.name === "Locked out");
    assert.equal(stored.password_present, false);
  } finally {
    rmSync(secrets, { recursive: true, force: true });
    if (kept) writeFileSync(secrets, kept);
  }
});

test("a test against a closed port says the server refused, in the row's own text", async () => {
  // A port that was just free: the loopback answers the connect with a reset.
  const closed = await new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
  const tab = await openDelivery();
  await tab.getByRole("button", { name: "+ New destination" }).click();
  const dialog = page.getByRole("dialog", { name: "New FTP destination" });
  await dialog.getByLabel("Name", { exact: true }).fill("Closed port");
  await dialog.getByLabel("Host", { exact: true }).fill("127.0.0.1");
  await dialog.getByLabel("Port", { exact: true }).fill(String(closed));
  await dialog.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await dialog.getByRole("button", { name: "Add destination" }).click();
  await toast("Destination added");
  const row = tab.getByRole("listitem", { name: "Destination Closed port" });
  await row.getByRole("button", { name: "Test" }).click();
  const refused = `The server at 127.0.0.1:${closed} refused the connection`;
  await toast(`Test failed: ${refused}`);
  await row.getByText("Failed", { exact: true }).waitFor();
  // The reason stays on screen after the toast, not only in a tooltip.
  const reason = row.getByLabel("Why the last test failed");
  await reason.waitFor();
  const text = await reason.innerText();
  assert.ok(text.startsWith(refused), text);
  assert.ok(text.includes("check the port"), text);
  assert.ok(!text.includes("No internet"), text);
  await screenshot(page, "settings-delivery-refused");
});
