// Steps that drive the page the way the user would, shared by the browser tests.
import { eventually } from "./eventually.mjs";

// In-page navigation: the router follows the pushed path without a reload, so
// the page keeps its state and its bridge connection.
export async function go(page, path) {
  await page.evaluate((p) => {
    history.pushState({}, "", p);
    dispatchEvent(new PopStateEvent("popstate"));
  }, path);
}

// Opens Browse on one folder sorted by name. The folder is stored from a page
// that does not show Browse, which would store its own tabs over it.
export async function showFolder(page, origin, folder) {
  await page.goto(`${origin}/dashboard`);
  await page.evaluate((f) => {
    localStorage.setItem("tvl-local.browse.tabs", JSON.stringify([{ id: "t1", kind: "folder", folder: f }]));
    localStorage.setItem("tvl-local.browse.activeTab", "t1");
    localStorage.setItem("tvl-local.browse.sortKey", "name");
  }, folder);
  await page.goto(`${origin}/browse`);
}

// The headless program has no native file dialog; the page asks for the path.
export async function answerPath(page, path) {
  const dialog = page.getByRole("dialog").filter({ has: page.getByLabel("File path") });
  await dialog.getByLabel("File path").fill(path);
  await dialog.getByRole("button", { name: /^(Save|Open)$/ }).click();
}

// Opens the tag-people dialog on the given photos and answers it. The event
// may come before the page has mounted its listeners: it is sent until the
// dialog shows.
export async function openTagPeople(page, photos) {
  const dialog = page.getByRole("dialog");
  for (let i = 0; i < 50 && !(await dialog.isVisible()); i++) {
    await page.evaluate((p) => window.dispatchEvent(new CustomEvent("tvl:tag-people", { detail: p })), photos);
    await page.waitForTimeout(100);
  }
  return dialog;
}

// Chooses an item of the page's menu bar (its caption's beginning) once the
// menu context enables it.
export async function chooseMenu(page, top, caption) {
  await eventually(async () => {
    await page.getByRole("menubar").getByRole("button", { name: top, exact: true }).click();
    const item = page.getByRole("menu", { name: top }).getByRole("menuitem", { name: new RegExp(`^${caption.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`) });
    if (await item.isEnabled()) return item.click();
    await page.keyboard.press("Escape");
    throw new Error(`${top} → ${caption} is disabled`);
  }, 10000);
}
