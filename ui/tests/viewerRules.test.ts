import { describe, expect, it } from "vitest";
import { baseLevels, rectZoom, sliderStops, zoomCycle, zoomIn, zoomLabel, zoomLevels, zoomOut } from "../src/screens/browse/zoom";
import { canAdvance, cullKey, dotClick, gridKey, starClick, stepIndex, windowKey, type KeyInput } from "../src/screens/browse/keys";
import { foldersToExpand, jobMarks, parseHidden, parsePathList, parseSections, parseSplit, pushRecent, rootOf, DEFAULT_HIDDEN_HOME } from "../src/screens/browse/navRules";

describe("zoom levels", () => {
  it("run from 1 to 8 in quarter steps", () => {
    const l = baseLevels();
    expect(l[0]).toBe(1);
    expect(l[1]).toBe(1.25);
    expect(l[l.length - 1]).toBe(8);
    expect(l).toHaveLength(29);
  });

  const cases: { label: string; pixel: number | null; check: (l: number[]) => void }[] = [
    { label: "unknown size adds nothing", pixel: null, check: (l) => expect(l).toEqual(baseLevels()) },
    { label: "100 % above 8 is appended", pixel: 10, check: (l) => expect(l.slice(-2)).toEqual([8, 10]) },
    { label: "100 % just above Fit is inserted after 1", pixel: 1.1, check: (l) => expect(l.slice(0, 3)).toEqual([1, 1.1, 1.25]) },
    { label: "100 % elsewhere replaces the nearest level", pixel: 3.1, check: (l) => expect(l.filter((z) => z > 2.8 && z < 3.3)).toEqual([3.1, 3.25]) },
    { label: "a photo at 100 % or more at Fit adds none", pixel: 0.8, check: (l) => expect(l).toEqual(baseLevels()) },
  ];
  it.each(cases)("$label", ({ pixel, check }) => check(zoomLevels(pixel)));

  it("steps up and down, stops at the ends, and Z wraps to Fit", () => {
    const l = zoomLevels(null);
    expect(zoomIn(l, 1)).toBe(1.25);
    expect(zoomIn(l, 8)).toBe(8);
    expect(zoomOut(l, 1.25)).toBe(1);
    expect(zoomOut(l, 1)).toBe(1);
    expect(zoomOut(l, 1.3)).toBe(1.25);
    expect(zoomCycle(l, 7.75)).toBe(8);
    expect(zoomCycle(l, 8)).toBe(1);
  });

  // A stage of 800 × 600 at (100, 50); its centre is (500, 350).
  const stage = { left: 100, top: 50, width: 800, height: 600 };
  const rectCases: { label: string; from: [number, number]; to: [number, number]; want: { zoom: number; x: number; y: number } | null }[] = [
    { label: "a quarter of the stage around its centre", from: [400, 275], to: [600, 425], want: { zoom: 4, x: 0, y: 0 } },
    { label: "drawn backwards, off centre: the centre moves to the stage's", from: [500, 350], to: [300, 200], want: { zoom: 4, x: 100 * 4, y: 75 * 4 } },
    { label: "the tighter side decides", from: [500, 350], to: [900, 400], want: { zoom: 2, x: -200 * 2, y: -25 * 2 } },
    { label: "a thin line zooms by its long side", from: [500, 350], to: [700, 351], want: { zoom: 4, x: -100 * 4, y: -0.5 * 4 } },
    { label: "a tiny rectangle is capped at the highest level", from: [500, 350], to: [520, 365], want: { zoom: 8, x: -10 * 8, y: -7.5 * 8 } },
    { label: "a rectangle larger than the stage stays at Fit", from: [0, 0], to: [1000, 700], want: { zoom: 1, x: 0, y: 0 } },
    { label: "a click is no rectangle", from: [500, 350], to: [503, 346], want: null },
  ];
  it.each(rectCases)("rectangle zoom: $label", ({ from, to, want }) => {
    const got = rectZoom(stage, { x: from[0], y: from[1] }, { x: to[0], y: to[1] }, 8);
    if (want === null) return expect(got).toBeNull();
    expect(got!.zoom).toBeCloseTo(want.zoom);
    expect(got!.x).toBeCloseTo(want.x);
    expect(got!.y).toBeCloseTo(want.y);
  });

  it("labels and slider stops follow the Fit percentage", () => {
    // At Fit the photo shows at 25 % of its pixel size.
    expect(zoomLabel(1, 4)).toBe("Fit 25%");
    expect(zoomLabel(2, 4)).toBe("50%");
    const stops = sliderStops(zoomLevels(4), 4);
    expect(stops[0]).toBe(1);
    expect(stops[1] * 25).toBeCloseTo(30);
    expect(stops[stops.length - 1] * 25).toBeCloseTo(200);
  });
});

describe("stepping and culling decisions", () => {
  const steps: { label: string; at: number; by: 1 | -1; loop: boolean; want: number }[] = [
    { label: "Right on the last stays without looping", at: 4, by: 1, loop: false, want: 4 },
    { label: "Right on the last wraps with looping", at: 4, by: 1, loop: true, want: 0 },
    { label: "Left on the first stays", at: 0, by: -1, loop: false, want: 0 },
    { label: "Left on the first wraps", at: 0, by: -1, loop: true, want: 4 },
  ];
  it.each(steps)("$label", ({ at, by, loop, want }) => expect(stepIndex(at, 5, by, loop)).toBe(want));

  it("a rating on the last photo advances only when looping", () => {
    expect(canAdvance(4, 5, false)).toBe(false);
    expect(canAdvance(4, 5, true)).toBe(true);
    expect(canAdvance(0, 1, true)).toBe(false);
  });

  it("clicking the current star or the set dot clears it", () => {
    expect(starClick(3, 3)).toBe(0);
    expect(starClick(3, 4)).toBe(4);
    expect(starClick(0, 1)).toBe(1);
    expect(dotClick("red", "red")).toBeNull();
    expect(dotClick("red", "blue")).toBe("blue");
  });
});

const k = (key: string, mods: Partial<KeyInput> = {}): KeyInput => ({ key, ...mods });

describe("cull view keys", () => {
  const cases: { label: string; e: KeyInput; raw?: boolean; want: unknown }[] = [
    { label: "Escape closes", e: k("Escape"), want: { kind: "close" } },
    { label: "Space closes", e: k(" "), want: { kind: "close" } },
    { label: "Delete asks first", e: k("Delete"), want: { kind: "trash", confirm: true } },
    { label: "Ctrl+Backspace trashes at once", e: k("Backspace", { ctrlKey: true }), want: { kind: "trash", confirm: false } },
    { label: "Shift+Delete does nothing", e: k("Delete", { shiftKey: true }), want: null },
    { label: "Shift+Tab steps back", e: k("Tab", { shiftKey: true }), want: { kind: "step", by: -1 } },
    { label: "Cmd+N steps on", e: k("n", { metaKey: true }), want: { kind: "step", by: 1 } },
    { label: "Alt+Left goes to the neighbouring tile", e: k("ArrowLeft", { altKey: true }), want: { kind: "neighbour", by: -1 } },
    { label: "= zooms in", e: k("="), want: { kind: "zoom", to: "in" } },
    { label: "R resets to Fit", e: k("r"), want: { kind: "zoom", to: "fit" } },
    { label: "] rotates right", e: k("]"), want: { kind: "rotate", dir: "right" } },
    { label: "H hides", e: k("h"), want: { kind: "focus", status: "hidden" } },
    { label: "0 clears the label", e: k("0"), want: { kind: "color", label: null } },
    { label: "8 is trash", e: k("8"), want: { kind: "color", label: "trash" } },
    { label: "9 does nothing", e: k("9"), want: null },
    // The menu's rating shortcuts are taken on the key, in turn with the view's own keys.
    { label: "Ctrl+3 rates 3", e: k("3", { ctrlKey: true }), want: { kind: "rate", rating: 3 } },
    { label: "Cmd+0 clears the rating", e: k("0", { metaKey: true }), want: { kind: "rate", rating: 0 } },
    { label: "Ctrl on the 2 key of a layout that types é rates 2", e: k("é", { ctrlKey: true, code: "Digit2" }), want: { kind: "rate", rating: 2 } },
    { label: "Ctrl+6 does nothing", e: k("6", { ctrlKey: true }), want: null },
    { label: "Ctrl+Shift+3 does nothing", e: k("3", { ctrlKey: true, shiftKey: true, code: "Digit3" }), want: null },
    { label: "C on a RAW opens the default view", e: k("c"), raw: true, want: { kind: "open", view: "tag" } },
    { label: "E on a RAW opens the external application", e: k("e"), raw: true, want: { kind: "open", view: "external" } },
    { label: "E on a JPEG opens the edit tool", e: k("E", { shiftKey: false }), want: { kind: "open", view: "edit" } },
  ];
  it.each(cases)("$label", ({ e, raw, want }) => expect(cullKey(e, { raw: !!raw })).toEqual(want));
});

describe("photo window keys", () => {
  const cases: { label: string; e: KeyInput; view?: "tag" | "crop" | "edit"; noEdit?: boolean; want: unknown }[] = [
    { label: "Ctrl+Shift+F hands over to the cull view", e: k("F", { ctrlKey: true, shiftKey: true }), want: { kind: "toCull" } },
    { label: "C on a RAW does nothing", e: k("c"), noEdit: true, want: null },
    { label: "E on a RAW opens the external application", e: k("e"), noEdit: true, want: { kind: "open", view: "external" } },
    { label: "C on a JPEG opens the crop view", e: k("c"), want: { kind: "open", view: "crop" } },
    { label: "Z cycles the zoom", e: k("z"), want: { kind: "zoom", to: "cycle" } },
    { label: "Ctrl+Z undoes in the edit view", e: k("z", { ctrlKey: true }), view: "edit", want: { kind: "undo" } },
    { label: "Ctrl+Z does nothing in the tagging view", e: k("z", { ctrlKey: true }), want: null },
    { label: "Enter applies edits in the crop view", e: k("Enter"), view: "crop", want: { kind: "applyEdits" } },
    { label: "X flips only while editing", e: k("x"), want: null },
    { label: "Backspace trashes after confirmation", e: k("Backspace"), want: { kind: "trash", confirm: true } },
    { label: "Cmd+Delete trashes at once", e: k("Delete", { metaKey: true }), want: { kind: "trash", confirm: false } },
    { label: "T protects", e: k("t"), want: { kind: "protect" } },
    { label: "Ctrl+4 rates 4", e: k("4", { ctrlKey: true }), want: { kind: "rate", rating: 4 } },
  ];
  it.each(cases)("$label", ({ e, view, noEdit, want }) => expect(windowKey(e, { view: view ?? "tag", noEditTools: !!noEdit })).toEqual(want));
});

describe("grid keys", () => {
  const cases: { label: string; e: KeyInput; raw?: boolean; want: unknown }[] = [
    { label: "Space toggles the cull view", e: k(" "), want: { kind: "cull", toggle: true } },
    { label: "F opens it", e: k("f"), want: { kind: "cull", toggle: false } },
    { label: "E on a RAW goes to the external editor", e: k("e"), raw: true, want: { kind: "external", selection: false } },
    { label: "Ctrl+E opens the selection externally", e: k("e", { ctrlKey: true }), want: { kind: "external", selection: true } },
    { label: "digit sets the colour", e: k("2"), want: { kind: "color", label: "red" } },
    { label: "Alt+digit toggles the colour filter", e: k("¡", { altKey: true, code: "Digit1" }), want: { kind: "colorFilter", digit: 1 } },
    { label: "Alt+Shift+digit toggles a rating filter", e: k("#", { altKey: true, shiftKey: true, code: "Digit3" }), want: { kind: "ratingFilter", rating: 3 } },
    { label: "Cmd+[ does not rotate", e: k("[", { metaKey: true }), want: null },
    { label: "Ctrl+Alt+[ rotates", e: k("[", { ctrlKey: true, altKey: true }), want: { kind: "rotate", dir: "left" } },
    { label: "Ctrl+Shift+U exports a ZIP", e: k("U", { ctrlKey: true, shiftKey: true }), want: { kind: "send", to: "zip" } },
    { label: "Ctrl+Shift+A clears", e: k("A", { ctrlKey: true, shiftKey: true }), want: { kind: "selectAll", clear: true } },
    { label: "Ctrl+M moves the selection", e: k("m", { ctrlKey: true }), want: { kind: "move" } },
    { label: "Ctrl+Shift+M is the menu's Toggle Vorlink Panel, not a move", e: k("M", { ctrlKey: true, shiftKey: true }), want: null },
    { label: "Ctrl+C with text selected is the browser's copy", e: k("c", { ctrlKey: true }), want: null },
    { label: "Shift+Down extends", e: k("ArrowDown", { shiftKey: true }), want: { kind: "arrow", dir: "down", extend: true } },
  ];
  it.each(cases)("$label", ({ e, raw, want, label }) =>
    expect(gridKey(e, { cursorRaw: !!raw, textSelected: label.includes("text selected") })).toEqual(want),
  );
});

describe("navigator rail settings", () => {
  it.each([
    ["0.95", 0.85],
    ["0.05", 0.15],
    ["abc", 1 / 3],
    ["", 1 / 3],
    ["0.5", 0.5],
  ])("split %j opens at %d", (raw, want) => expect(parseSplit(raw)).toBeCloseTo(want));

  it("hidden names, path lists and section flags fall back where invalid", () => {
    expect(parseHidden('{"a":1}')).toEqual(DEFAULT_HIDDEN_HOME);
    expect(parseHidden('["Music", 3]')).toEqual(["Music"]);
    expect(parsePathList('["/a", null, "/b"]')).toEqual(["/a", "/b"]);
    expect(parsePathList("nope")).toBeNull();
    expect(parseSections('{"fav":false,"computer":"yes"}')).toEqual({ fav: false, recent: true, home: true, computer: false, catalog: true });
  });

  it("recent folders: newest first, no duplicates, at most 8", () => {
    let r: string[] = [];
    for (let i = 0; i < 10; i++) r = pushRecent(r, `/f${i}`);
    r = pushRecent(r, "/f5/");
    expect(r).toEqual(["/f5/", "/f9", "/f8", "/f7", "/f6", "/f4", "/f3", "/f2"]);
  });

  it("finds the root and the folders to expand", () => {
    const roots = ["/media/u/CARD", "/home/u", "/media/u"];
    expect(rootOf("/media/u/CARD/DCIM/100", roots)).toBe("/media/u/CARD");
    expect(rootOf("/srv/x", roots)).toBe("/");
    expect(rootOf("relative", roots)).toBeNull();
    expect(foldersToExpand("/home/u/Pictures/2024/game", roots, false)).toEqual(["/home/u", "/home/u/Pictures", "/home/u/Pictures/2024"]);
    expect(foldersToExpand("/srv/x", roots, true)).toEqual(["/", "/srv", "/srv/x"]);
  });

  it("marks a folder with the first job whose trimmed source folder is it", () => {
    const marks = jobMarks([
      { external_id: "J2", source_folder: " /s/a ", completed_at: null, created_at: "2026-01-02" },
      { external_id: "J1", source_folder: "/s/a", completed_at: "2025-01-01" },
    ]);
    expect(marks.get("/s/a")).toEqual({ number: "J2", date: "2026-01-02" });
  });
});
