// The browse screen's one state object: what the named actions do to the
// tabs, the listing, the selection, the find bar and the open viewer.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { browseReducer, initialBrowseState, K, type BrowseAction, type BrowseState } from "../src/screens/browse/browseState";
import { listedFile } from "./browseDeps";

const run = (s: BrowseState, actions: BrowseAction[]) => actions.reduce(browseReducer, s);
const a = listedFile("/p/a.jpg");
const b = listedFile("/p/b.jpg");

// The page's storage, in memory.
beforeEach(() => {
  const kept = new Map<string, string>();
  vi.stubGlobal("localStorage", { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v), removeItem: (k: string) => void kept.delete(k) });
});
afterEach(() => vi.unstubAllGlobals());

describe("the browse screen's state", () => {
  it("starts from the stored choices, and falls back on bad ones", () => {
    localStorage.setItem(K.columns, "9");
    localStorage.setItem(K.sortKey, "nonsense");
    localStorage.setItem(K.sortDir, "desc");
    localStorage.setItem(K.kind, "raw");
    localStorage.setItem(K.folder, "/p");
    const s = initialBrowseState();
    expect(s.columns).toBe(4);
    expect(s.sortKey).toBe("date");
    expect(s.sortDir).toBe("desc");
    expect(s.view.kindFilter).toBe("raw");
    expect(s.strip.tabs.map((t) => (t.kind === "folder" ? t.folder : t.kind))).toEqual(["/p"]);
  });

  it("a listing equal to the one shown keeps its identity, and a quiet re-list of the same changes nothing", () => {
    const listed = run(initialBrowseState(), [
      { type: "listingStarted" },
      { type: "listed", folder: "/p", files: [a, b], selected: new Set(["/p/b.jpg"]), scrollTo: "/p/b.jpg" },
    ]);
    expect(listed.loading).toBe(false);
    expect(listed.listedFolder).toBe("/p");
    expect([...listed.view.selected]).toEqual(["/p/b.jpg"]);
    expect(listed.scrollTo).toBe("/p/b.jpg");
    const again = browseReducer(listed, { type: "listed", folder: "/p", files: [{ ...a }, { ...b }], selected: new Set(), scrollTo: null });
    expect(again.files).toBe(listed.files);
    expect(again.scrollTo).toBe("/p/b.jpg");
    expect(browseReducer(listed, { type: "relisted", files: [{ ...a }, { ...b }] })).toBe(listed);
    expect(browseReducer(listed, { type: "relisted", files: [a] }).files).toEqual([a]);
  });

  it("a failed listing shows nothing and stops loading", () => {
    const s = run(initialBrowseState(), [{ type: "listed", folder: "/p", files: [a], selected: new Set(), scrollTo: null }, { type: "listingStarted" }, { type: "listingFailed" }]);
    expect(s.files).toEqual([]);
    expect(s.loading).toBe(false);
  });

  it("protection written marks only the files written", () => {
    const s = run(initialBrowseState(), [
      { type: "listed", folder: "/p", files: [a, b], selected: new Set(), scrollTo: null },
      { type: "protectionWritten", paths: new Set(["/p/b.jpg"]), protected: true },
    ]);
    expect(s.files.map((f) => f.protected)).toEqual([false, true]);
  });

  it.each([
    ["clearing every filter empties an open find bar", "", "all", ""],
    ["clearing every filter leaves a closed find bar closed", null, "all", null],
    ["another filter leaves the find text alone", "ada", "rating_3", "ada"],
  ] as const)("%s", (_, findText, id, expected) => {
    const s = browseReducer({ ...initialBrowseState(), findText: findText === "" ? "ada" : findText }, { type: "filterApplied", id });
    expect(s.findText).toBe(expected);
  });

  it("a sent view that hides photos takes them out of the selection", () => {
    const s = run(initialBrowseState(), [
      { type: "selected", selected: new Set(["/p/a.jpg", "/p/b.jpg"]) },
      { type: "sentViewChosen", sentView: "hide", shows: (p) => p !== "/p/a.jpg" },
    ]);
    expect(s.view.sentView).toBe("hide");
    expect([...s.view.selected]).toEqual(["/p/b.jpg"]);
    expect([...browseReducer(s, { type: "sentViewChosen", sentView: "all", shows: () => false }).view.selected]).toEqual(["/p/b.jpg"]);
  });

  it("closing a viewer on a photo selects it alone, moves the cursor to it and scrolls it into view", () => {
    const open = run(initialBrowseState(), [
      { type: "selected", selected: new Set(["/p/a.jpg", "/p/b.jpg"]), anchor: "/p/a.jpg", cursor: "/p/a.jpg" },
      { type: "surfaceOpened", surface: { kind: "window", start: "/p/a.jpg", follow: true, steppedTo: null, view: "tag", roster: "iptc" } },
      { type: "surfaceStepped", to: "/p/b.jpg" },
    ]);
    expect(open.surface?.steppedTo).toBe("/p/b.jpg");
    const closed = browseReducer(open, { type: "surfaceClosed", last: "/p/b.jpg" });
    expect(closed.surface).toBeNull();
    expect([...closed.view.selected]).toEqual(["/p/b.jpg"]);
    expect(closed.view.anchorPath).toBe("/p/b.jpg");
    expect(closed.cursor).toBe("/p/b.jpg");
    expect(closed.scrollTo).toBe("/p/b.jpg");
    const none = browseReducer(open, { type: "surfaceClosed", last: null });
    expect(none.view.selected).toBe(open.view.selected);
    expect(browseReducer(none, { type: "surfaceStepped", to: "/p/a.jpg" })).toBe(none);
  });

  it("a selection without an anchor or cursor leaves those as they were", () => {
    const s = run(initialBrowseState(), [
      { type: "selected", selected: new Set(["/p/a.jpg"]), anchor: "/p/a.jpg", cursor: "/p/a.jpg" },
      { type: "selected", selected: new Set() },
    ]);
    expect(s.view.anchorPath).toBe("/p/a.jpg");
    expect(s.cursor).toBe("/p/a.jpg");
  });

  it("the find bar opens empty once, keeps its text while open, and closes", () => {
    const s = run(initialBrowseState(), [{ type: "findOpened" }, { type: "findChanged", text: "ada" }, { type: "findOpened" }]);
    expect(s.findText).toBe("ada");
    expect(browseReducer(s, { type: "findClosed" }).findText).toBeNull();
  });

  it("tabs open, follow a rename, step and close", () => {
    const s = run(initialBrowseState(), [
      { type: "folderTabOpened", path: "/p", background: false },
      { type: "folderTabOpened", path: "/q", background: true },
      { type: "folderFollowed", from: "/p", to: "/p2" },
    ]);
    const folders = (x: BrowseState) => x.strip.tabs.map((t) => (t.kind === "folder" ? t.folder : t.kind));
    expect(folders(s)).toEqual(["/p2", "/q"]);
    const active = (x: BrowseState) => x.strip.tabs.find((t) => t.id === x.strip.active);
    expect(active(s)?.kind === "folder" && active(s)).toMatchObject({ folder: "/p2" });
    const stepped = browseReducer(s, { type: "tabStepped", by: 1 });
    expect(active(stepped)).toMatchObject({ folder: "/q" });
    expect(browseReducer(stepped, { type: "allTabsClosed" }).strip).toEqual({ tabs: [], active: null });
  });

  it("a change to what is there already keeps the state", () => {
    const s = initialBrowseState();
    expect(browseReducer(s, { type: "changed", patch: { outOfView: s.outOfView, columns: s.columns } })).toBe(s);
    const moved = browseReducer(s, { type: "changed", patch: { outOfView: s.outOfView + 1 } });
    expect(moved).not.toBe(s);
    expect(moved.outOfView).toBe(s.outOfView + 1);
  });
});
