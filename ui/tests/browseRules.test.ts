import { describe, expect, it } from "vitest";
import { pairGroups, tileBadge, tilesOf, type Tile } from "../src/screens/browse/pairs";
import { sortTiles, type SortDir, type SortKey } from "../src/screens/browse/sorting";
import { applyFilterId, filterTiles, freshView, FolderViews, type FilterInputs, type FolderView } from "../src/screens/browse/filters";
import { followPaths, followedPath, normalizePath } from "../src/screens/browse/paths";
import { closeTab, folderFollowed, moveTab, openFolderTab, openSearchTab, parseStoredTabs, stepTab, storedTabsText, tabLabel, tabsOutOfView, type Strip } from "../src/screens/browse/tabs";
import { clickSelect, arrowSelect, followsSelection, neighbourOf, viewerPaths, type Selection } from "../src/screens/browse/selection";
import { listingDiffers, loadingText, sizeText } from "../src/screens/browse/listing";
import type { ScannedFile } from "../src/host/contract";

const RAW = new Set(["cr2", "nef", "arw"]);
function f(path: string, extra: Partial<ScannedFile> = {}): ScannedFile {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  const kind = RAW.has(extension) ? "raw" : extension === "mp4" ? "video" : extension === "wav" ? "audio" : extension === "svg" ? "view" : "direct";
  return {
    file_path: path,
    file_name: name,
    file_size: 100,
    modified_at: 1000,
    capture_at: null,
    capture_subsec_ms: null,
    kind,
    extension,
    protected: false,
    voice_memo: null,
    ...extra,
  };
}
const names = (tiles: readonly Tile[]) => tiles.map((t) => t.file.file_name);

describe("RAW and JPEG pairs", () => {
  const cases: { label: string; files: ScannedFile[]; separate: boolean; tiles: string[]; badges: (string | null)[] }[] = [
    { label: "A.CR2 with a.jpg is one RAW+JPG tile showing the JPEG", files: [f("/s/A.CR2"), f("/s/a.jpg")], separate: false, tiles: ["a.jpg"], badges: ["RAW+JPG"] },
    { label: "separate pairs shows both", files: [f("/s/A.CR2"), f("/s/a.jpg")], separate: true, tiles: ["A.CR2", "a.jpg"], badges: ["RAW", null] },
    { label: "b.jpg and b.heic without RAW stay two tiles", files: [f("/s/b.jpg"), f("/s/b.heic")], separate: false, tiles: ["b.jpg", "b.heic"], badges: [null, null] },
    { label: "same stem in another folder does not pair", files: [f("/s/A.CR2"), f("/t/a.jpg")], separate: false, tiles: ["A.CR2", "a.jpg"], badges: ["RAW", null] },
    { label: "a png never pairs", files: [f("/s/c.nef"), f("/s/c.png")], separate: false, tiles: ["c.nef", "c.png"], badges: ["RAW", null] },
    { label: "RAW with jpg and heic is one tile", files: [f("/s/d.arw"), f("/s/d.heic"), f("/s/d.JPG")], separate: false, tiles: ["d.heic"], badges: ["RAW+JPG"] },
    { label: "video, audio and view badges", files: [f("/s/v.mp4"), f("/s/m.wav"), f("/s/g.svg")], separate: false, tiles: ["v.mp4", "m.wav", "g.svg"], badges: ["VIDEO", "AUDIO", "SVG"] },
    { label: "a dot file's stem is the whole name", files: [f("/s/.cr2"), f("/s/.jpg")], separate: false, tiles: [".cr2", ".jpg"], badges: [null, null] },
  ];
  it.each(cases)("$label", ({ files, separate, tiles, badges }) => {
    const shown = tilesOf(pairGroups(files), separate);
    expect(names(shown)).toEqual(tiles);
    expect(shown.map(tileBadge)).toEqual(badges);
  });

  it("a separated pair keeps the pair's protected flag", () => {
    const shown = tilesOf(pairGroups([f("/s/A.CR2", { protected: true }), f("/s/a.jpg")]), true);
    expect(shown.map((t) => t.group.hasProtected)).toEqual([true, true]);
  });
});

describe("sorting", () => {
  const ratings: Record<string, number> = { "/s/b.jpg": 3, "/s/c.jpg": 3, "/s/a.jpg": 5 };
  const colors: Record<string, string> = { "/s/a.jpg": "red", "/s/c.jpg": "green", "/s/b.jpg": "weird" };
  const deco = { rating: (p: string) => ratings[p] ?? 0, color: (p: string) => colors[p] ?? null };
  const files = [
    f("/s/c.jpg", { capture_at: 100, file_size: 5, modified_at: 9 }),
    f("/s/b.jpg", { capture_at: 100, file_size: 5, modified_at: 9 }),
    f("/s/a.jpg", { capture_at: 50, capture_subsec_ms: 900, file_size: 7, modified_at: 1 }),
    f("/s/d.jpg", { modified_at: 20, file_size: 1 }),
  ];
  const tiles = tilesOf(pairGroups(files), false);
  const noOffset = () => 0;
  const cases: { label: string; key: SortKey; dir: SortDir; order: string[] }[] = [
    { label: "capture time asc, ties by name", key: "date", dir: "asc", order: ["d.jpg", "a.jpg", "b.jpg", "c.jpg"] },
    { label: "capture time desc keeps equal times in ascending name order", key: "date", dir: "desc", order: ["b.jpg", "c.jpg", "a.jpg", "d.jpg"] },
    { label: "modification time", key: "mtime", dir: "asc", order: ["a.jpg", "b.jpg", "c.jpg", "d.jpg"] },
    { label: "size ties keep listing order", key: "size", dir: "asc", order: ["d.jpg", "c.jpg", "b.jpg", "a.jpg"] },
    { label: "size desc ties keep listing order", key: "size", dir: "desc", order: ["a.jpg", "c.jpg", "b.jpg", "d.jpg"] },
    { label: "rating desc, ties by name", key: "rating", dir: "desc", order: ["a.jpg", "b.jpg", "c.jpg", "d.jpg"] },
    { label: "colour class: unknown labels after the eight", key: "color", dir: "asc", order: ["c.jpg", "a.jpg", "b.jpg", "d.jpg"] },
    { label: "file name", key: "name", dir: "desc", order: ["d.jpg", "c.jpg", "b.jpg", "a.jpg"] },
  ];
  it.each(cases)("$label", ({ key, dir, order }) => {
    expect(names(sortTiles(tiles, key, dir, deco, noOffset))).toEqual(order);
  });

  it("a file without capture time sorts by its modification time read as local wall-clock", () => {
    const both = tilesOf(pairGroups([f("/s/cam.jpg", { capture_at: 3600 * 5 }), f("/s/nocam.jpg", { modified_at: 3600 * 4 })]), false);
    // Two hours east of UTC the file written at 04:00 UTC was written at 06:00 local: after the 05:00 camera time.
    expect(names(sortTiles(both, "date", "asc", deco, () => 7200))).toEqual(["cam.jpg", "nocam.jpg"]);
    expect(names(sortTiles(both, "date", "asc", deco, () => 0))).toEqual(["nocam.jpg", "cam.jpg"]);
  });

  it("file type counts jpeg as jpg and adds the pair's other extensions", () => {
    const t = tilesOf(pairGroups([f("/s/x.jpeg"), f("/s/y.CR2"), f("/s/y.jpg"), f("/s/w.jpg")]), false);
    expect(names(sortTiles(t, "type", "asc", deco))).toEqual(["w.jpg", "x.jpeg", "y.jpg"]);
  });
});

describe("filters", () => {
  const files = [f("/s/A.CR2"), f("/s/a.jpg"), f("/s/b.jpg", { protected: true }), f("/s/c.nef"), f("/s/d.png")];
  const tiles = tilesOf(pairGroups(files), false);
  const ratings: Record<string, number> = { "/s/a.jpg": 3, "/s/b.jpg": 5 };
  const blur: Record<string, string> = { "/s/b.jpg": "soft", "/s/d.png": "hidden" };
  const inputs = (patch: Partial<FilterInputs> = {}): FilterInputs => ({
    rating: (p) => ratings[p] ?? 0,
    color: (p) => (p === "/s/c.nef" ? "red" : null),
    blurStatus: (p) => blur[p] ?? null,
    sentMark: (p) => (p === "/s/a.jpg" ? "sent" : "unmarked"),
    findMatches: null,
    ...patch,
  });
  const v = (patch: Partial<FolderView>) => ({ ...freshView(), ...patch });
  const cases: { label: string; view: FolderView; inputs?: Partial<FilterInputs>; shown: string[] }[] = [
    { label: "off hides only hidden photos", view: v({}), shown: ["a.jpg", "b.jpg", "c.nef"] },
    { label: "kind raw keeps pair groups with a RAW", view: v({ kindFilter: "raw" }), shown: ["a.jpg", "c.nef"] },
    { label: "kind direct", view: v({ kindFilter: "direct" }), shown: ["a.jpg", "b.jpg"] },
    { label: "protected", view: v({ protectedFilter: "protected" }), shown: ["b.jpg"] },
    { label: "ratings 0 and 3", view: v({ ratingFilters: new Set([0, 3]) }), shown: ["a.jpg", "c.nef"] },
    { label: "colour none", view: v({ colorFilters: new Set(["none"]) }), shown: ["a.jpg", "b.jpg"] },
    { label: "focus flagged shows soft", view: v({ blurFilter: "flagged" }), shown: ["b.jpg"] },
    { label: "focus clean", view: v({ blurFilter: "clean" }), shown: ["a.jpg", "c.nef"] },
    // With the focus check's verdict the Sharp view shows just what it passed.
    { label: "focus clean by the check", view: v({ blurFilter: "clean" }), inputs: { sharp: (t) => t.group.files.some((x) => x.file_path === "/s/A.CR2") }, shown: ["a.jpg"] },
    { label: "focus hidden", view: v({ blurFilter: "hidden" }), shown: ["d.png"] },
    { label: "sent view hide", view: v({ sentView: "hide" }), shown: ["b.jpg", "c.nef"] },
    { label: "selected only", view: v({ viewMode: "selected", selected: new Set(["/s/c.nef"]) }), shown: ["c.nef"] },
    { label: "find match on the RAW shows its tile", view: v({}), inputs: { findMatches: new Set(["/s/A.CR2"]) }, shown: ["a.jpg"] },
  ];
  it.each(cases)("$label", ({ view, inputs: patch, shown }) => {
    expect(names(filterTiles(tiles, view, inputs(patch)))).toEqual(shown);
  });

  it("filter ids toggle, clear and reset", () => {
    let view = freshView();
    const apply = (id: string) => {
      const out = applyFilterId(view, id);
      expect(out, id).not.toBeNull();
      view = out!.view;
      return out!;
    };
    apply("rating_3");
    expect([...view.ratingFilters]).toEqual([3]);
    apply("rating_3");
    expect(view.ratingFilters.size).toBe(0);
    apply("color_trash");
    apply("color_none");
    expect([...view.colorFilters]).toEqual(["trash", "none"]);
    apply("jpg");
    apply("protected");
    view = { ...view, selected: new Set(["/s/a.jpg"]) };
    const all = apply("all");
    expect(all.clearFind).toBe(true);
    expect(view.colorFilters.size + view.ratingFilters.size).toBe(0);
    expect([view.kindFilter, view.protectedFilter]).toEqual(["all", "all"]);
    expect([...view.selected]).toEqual(["/s/a.jpg"]);
    apply("deselect");
    expect(view.selected.size).toBe(0);
    expect(applyFilterId(view, "color_pink")).toBeNull();
    expect(applyFilterId(view, "rating_6")).toBeNull();
  });
});

describe("per-folder view state", () => {
  it("keeps 60 folders; writing one makes it the newest; the 61st forgets the oldest", () => {
    const views = new FolderViews(60);
    for (let i = 0; i < 60; i++) views.set(`/f${i}`, freshView());
    views.set("/f0", { ...freshView(), kindFilter: "raw" });
    views.set("/f60", freshView());
    expect(views.get("/f1")).toBeUndefined();
    expect(views.get("/f0")?.kindFilter).toBe("raw");
    expect(views.folders()).toHaveLength(60);
    views.set("/f61", freshView());
    expect(views.get("/f2")).toBeUndefined();
    expect(views.get("/f0")).toBeDefined();
  });
});

describe("paths", () => {
  const cases: [string, string][] = [
    ["C:", "c:/"],
    ["C:\\Photos\\\\2024\\", "c:/Photos/2024"],
    ["//server//share/", "//server/share"],
    ["", "/"],
    ["/", "/"],
    ["/home/u///pics/", "/home/u/pics"],
  ];
  it.each(cases)("normalises %j to %j", (raw, want) => expect(normalizePath(raw)).toBe(want));

  const follow: { label: string; path: string; from: string; to: string; want: string | null }[] = [
    { label: "the folder itself", path: "/p/a", from: "/p/a", to: "/p/b", want: "/p/b" },
    { label: "a folder inside", path: "/p/a/x/y", from: "/p/a", to: "/q/b", want: "/q/b/x/y" },
    { label: "a sibling with the same prefix", path: "/p/ab", from: "/p/a", to: "/p/b", want: null },
    { label: "backslash target keeps its style", path: "C:\\p\\a\\x", from: "C:\\p\\a", to: "C:\\p\\b", want: "C:\\p\\b\\x" },
    { label: "a from ending in / changes nothing", path: "/p/a/x", from: "/p/a/", to: "/p/b", want: null },
    { label: "the root changes nothing", path: "/p", from: "/", to: "/x", want: null },
  ];
  it.each(follow)("follow: $label", ({ path, from, to, want }) => expect(followedPath(path, from, to)).toBe(want));

  it("following drops duplicates and reports no change as null", () => {
    expect(followPaths(["/p/a", "/p/b", "/p/a/x"], "/p/a", "/p/b")).toEqual(["/p/b", "/p/b/x"]);
    expect(followPaths(["/q"], "/p/a", "/p/b")).toBeNull();
  });
});

describe("tabs", () => {
  let n = 0;
  const id = () => `id${++n}`;
  it("opens, reuses by normalised path, closes to the tab before and wraps", () => {
    let s: Strip = { tabs: [], active: null };
    s = openFolderTab(s, "C:\\Shoots\\A", false, id);
    s = openFolderTab(s, "/b", false, id);
    s = openFolderTab(s, "c:/Shoots/A/", false, id);
    expect(s.tabs).toHaveLength(2);
    expect(s.active).toBe(s.tabs[0].id);
    s = openFolderTab(s, "/c", true, id);
    expect(s.active).toBe(s.tabs[0].id);
    s = stepTab(s, -1);
    expect(s.active).toBe(s.tabs[2].id);
    s = closeTab(s, s.tabs[2].id);
    expect(s.active).toBe(s.tabs[1].id);
    s = closeTab(s, s.tabs[0].id);
    s = closeTab(s, s.tabs[0].id);
    expect(s).toEqual({ tabs: [], active: null });
  });

  it("stores folder and catalog tabs only and drops malformed entries on reading", () => {
    const text = storedTabsText([
      { id: "a", kind: "folder", folder: "/x" },
      { id: "s", kind: "search", query: { name: "", folder: "", dateFrom: "", dateTo: "" }, results: [], total: 0, next: null, panelOpen: true },
      { id: "c", kind: "catalog", volumeId: null, folderVolumeId: null, folder: null, searchText: null, label: "All" },
    ]);
    expect(parseStoredTabs(text).map((t) => t.id)).toEqual(["a", "c"]);
    expect(parseStoredTabs('[{"kind":"folder","folder":"/x"},{"id":"b","kind":"folder"},{"id":"c","kind":"catalog"},{"id":"d","kind":"catalog"}]')).toEqual([
      { id: "c", kind: "catalog", volumeId: null, folderVolumeId: null, folder: null, searchText: null, label: "All" },
    ]);
    expect(parseStoredTabs("not json")).toEqual([]);
  });

  it("a dragged tab drops before or after the tab under the pointer", () => {
    const s: Strip = { tabs: ["a", "b", "c"].map((id) => ({ id, kind: "folder" as const, folder: `/${id}` })), active: "a" };
    const ids = (x: Strip) => x.tabs.map((t) => t.id).join("");
    expect(ids(moveTab(s, "a", "c", true))).toBe("bca");
    expect(ids(moveTab(s, "a", "c", false))).toBe("bac");
    expect(ids(moveTab(s, "c", "a", false))).toBe("cab");
    expect(ids(moveTab(s, "b", "b", true))).toBe("abc");
  });

  it("a new search tab is active, labelled Search, and never stored", () => {
    const s = openSearchTab({ tabs: [{ id: "a", kind: "folder", folder: "/a" }], active: "a" }, () => "s1");
    expect(s.active).toBe("s1");
    expect(tabLabel(s.tabs[1])).toBe("Search");
    expect(parseStoredTabs(storedTabsText(s.tabs)).map((t) => t.id)).toEqual(["a"]);
  });

  it("tabs at or under a renamed folder follow it", () => {
    const s = folderFollowed({ tabs: [{ id: "a", kind: "folder", folder: "/p/a/x" }, { id: "b", kind: "folder", folder: "/p/ab" }], active: "a" }, "/p/a", "/p/z");
    expect(s.tabs.map((t) => (t.kind === "folder" ? t.folder : ""))).toEqual(["/p/z/x", "/p/ab"]);
  });
});

describe("tabs out of view", () => {
  const view = { left: 100, right: 400 };
  const cases: { label: string; tabs: [number, number][]; n: number }[] = [
    { label: "all inside", tabs: [[100, 200], [200, 300]], n: 0 },
    { label: "exactly half out still counts as shown", tabs: [[350, 450]], n: 0 },
    { label: "more than half out on the right", tabs: [[300, 400], [360, 460], [460, 560]], n: 2 },
    { label: "scrolled: more than half out on the left", tabs: [[0, 100], [40, 140], [60, 160]], n: 2 },
    { label: "a tab wider than the view, seen in its middle", tabs: [[0, 500]], n: 0 },
    { label: "a tab not laid out yet", tabs: [[0, 0]], n: 0 },
  ];
  it.each(cases)("$label", ({ tabs, n }) => expect(tabsOutOfView(view, tabs.map(([left, right]) => ({ left, right })))).toBe(n));
});

describe("selection", () => {
  const order = ["a", "b", "c", "d", "e", "f"];
  const none: Selection = { selected: new Set(), anchor: null, cursor: null };
  const sel = (s: Selection) => [...s.selected].sort();
  it("click, click again, Ctrl-click and Shift-click", () => {
    let s = clickSelect(none, "b", { toggle: false, range: false }, order);
    expect(sel(s)).toEqual(["b"]);
    expect(sel(clickSelect(s, "b", { toggle: false, range: false }, order))).toEqual([]);
    s = clickSelect(s, "e", { toggle: true, range: false }, order);
    expect(sel(s)).toEqual(["b", "e"]);
    const base = s.selected;
    s = clickSelect(s, "c", { toggle: false, range: true }, order, base);
    expect(sel(s)).toEqual(["b", "c", "d", "e"]);
    // A second Shift-click replaces the range, not the earlier selection.
    s = clickSelect(s, "f", { toggle: false, range: true }, order, base);
    expect(sel(s)).toEqual(["b", "e", "f"]);
  });

  it("arrows move by tile and row, clamped, and Shift extends from the anchor", () => {
    let s = clickSelect(none, "b", { toggle: false, range: false }, order);
    s = arrowSelect(s, "down", false, order, 3);
    expect(sel(s)).toEqual(["e"]);
    s = arrowSelect(s, "down", false, order, 3);
    expect(sel(s)).toEqual(["f"]);
    s = arrowSelect(s, "up", true, order, 3);
    expect(sel(s)).toEqual(["c", "d", "e", "f"]);
  });

  const picked = new Set(["b", "d"]);
  const surfaceCases: { label: string; enabled: boolean; selected: Set<string>; start: string; steppedTo: string | null; paths: string[] }[] = [
    { label: "follows a selection of two that holds the start", enabled: true, selected: picked, start: "d", steppedTo: null, paths: ["b", "d"] },
    { label: "keeps the tile stepped to last, in grid order", enabled: true, selected: picked, start: "d", steppedTo: "c", paths: ["b", "c", "d"] },
    { label: "a start outside the selection gets every shown tile", enabled: true, selected: picked, start: "a", steppedTo: null, paths: order },
    { label: "one selected tile gets every shown tile", enabled: true, selected: new Set(["b"]), start: "b", steppedTo: null, paths: order },
    { label: "stepping that follows the selection turned off", enabled: false, selected: picked, start: "b", steppedTo: "c", paths: order },
  ];
  it.each(surfaceCases)("viewer list: $label", ({ enabled, selected, start, steppedTo, paths }) => {
    expect(viewerPaths(order, selected, followsSelection(enabled, selected, start), steppedTo)).toEqual(paths);
  });

  it("the neighbour comes from the whole shown list and stops at its ends", () => {
    expect(neighbourOf(order, "b", 1)).toBe("c");
    expect(neighbourOf(order, "b", -1)).toBe("a");
    expect(neighbourOf(order, "a", -1)).toBeNull();
    expect(neighbourOf(order, "f", 1)).toBeNull();
    expect(neighbourOf(order, "gone", 1)).toBeNull();
  });
});

describe("listing", () => {
  const a = [f("/s/a.jpg", { capture_at: 10, capture_subsec_ms: 5 }), f("/s/b.jpg")];
  const cases: { label: string; next: ScannedFile[]; differs: boolean }[] = [
    { label: "same files", next: [f("/s/b.jpg"), f("/s/a.jpg", { capture_at: 10, capture_subsec_ms: 5 })], differs: false },
    { label: "one more file", next: [...a, f("/s/c.jpg")], differs: true },
    { label: "a renamed file", next: [a[0], f("/s/c.jpg")], differs: true },
    { label: "new capture time", next: [f("/s/a.jpg", { capture_at: 11, capture_subsec_ms: 5 }), a[1]], differs: true },
    { label: "new sub-seconds", next: [f("/s/a.jpg", { capture_at: 10, capture_subsec_ms: 6 }), a[1]], differs: true },
    { label: "size of a file with capture time does not count", next: [f("/s/a.jpg", { capture_at: 10, capture_subsec_ms: 5, file_size: 9 }), a[1]], differs: false },
    { label: "size without capture time counts", next: [a[0], f("/s/b.jpg", { file_size: 9 })], differs: true },
  ];
  it.each(cases)("$label", ({ next, differs }) => expect(listingDiffers(a, next)).toBe(differs));

  it("loading and size texts", () => {
    expect(loadingText({ scan_id: "x", phase: "walk", done: 400, total: 0 })).toBe("Loading photos… 400 files found");
    expect(loadingText({ scan_id: "x", phase: "read", done: 32, total: 450 })).toBe("Loading photos… 32 of 450 files");
    expect([999, 1000, 9_949, 12_345_678, 3e12].map(sizeText)).toEqual(["999 B", "1.0 KB", "9.9 KB", "12 MB", "3.0 TB"]);
  });
});
