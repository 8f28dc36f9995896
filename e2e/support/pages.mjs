// Steps that drive the page the way the user would, shared by the browser tests.

// In-page navigation: the router follows the pushed path without a reload, so
// the page keeps its state and its bridge connection.
export async function go(page, path) {
  await page.evaluate((p) => {
    history.pushState({}, "", p);
    dispatchEvent(new PopStateEvent("popstate"));
  }, path);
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
