// The rename, restore, copy/move and trash arithmetic of the file dialogs.
import { describe, expect, it } from "vitest";
import type { PatternPhoto } from "../src/screens/files/namingPattern";
import { continuedBy, readRenameProfiles, renameToast, renamedPairs, restoreNothingToast, restorePlan, restoreToast } from "../src/screens/files/renamePlan";
import { chunksOf, failureReasons, transferStems, transferToast, trashToast } from "../src/screens/files/transferPlan";

const f = (name: string, kind = "direct"): PatternPhoto & { kind: string } => ({
  file_path: `/shoot/${name}`,
  file_name: name,
  extension: name.slice(name.lastIndexOf(".") + 1).toLowerCase(),
  capture_at: Date.UTC(2026, 4, 28, 9) / 1000,
  capture_subsec_ms: null,
  modified_at: null,
  kind,
});

const answer = (over: Partial<Parameters<typeof renameToast>[0]> = {}) => ({ total: 2, succeeded: 2, failed: [], renamed: 0, final_paths: ["/n/a", "/n/b"], ...over });

describe("rename", () => {
  it("reads profiles with Default always there and missing members from it", () => {
    const all = readRenameProfiles(JSON.stringify({ Games: { pattern: "{seq}", seqDigits: 9 } }));
    expect(all.Default).toEqual({ pattern: "{date}_{name}_{seq}", seqDigits: 3, seqStart: 1, seqCrossBatch: false });
    expect(all.Games).toEqual({ pattern: "{seq}", seqDigits: 6, seqStart: 1, seqCrossBatch: false });
    expect(Object.keys(readRenameProfiles("{bad"))).toEqual(["Default"]);
  });

  it("moves the start on by the distinct stems of the files that did not fail", () => {
    const paths = ["/a.CR3", "/a.JPG", "/b.JPG", "/c.JPG", "/d.JPG"];
    const targets = ["x_001.CR3", "x_001.JPG", "x_002.JPG", "x_003.JPG", "x_004.JPG"];
    expect(continuedBy(paths, targets, [])).toBe(4);
    expect(continuedBy(paths, targets, [{ source: "/d.JPG" }])).toBe(3);
  });

  it.each([
    [answer(), "Renamed 2 photos", false],
    [answer({ total: 1, succeeded: 1, final_paths: ["/n/a"] }), "Renamed 1 photo", false],
    [answer({ renamed: 1 }), "Renamed 2 (1 auto-suffixed)", false],
    [answer({ succeeded: 1, failed: [{ source: "/b", error: "busy" }], final_paths: ["/n/a"] }), "Renamed 1/2 — 1 failed", true],
  ])("sums %o as %s", (out, text, error) => {
    expect(renameToast(out)).toEqual({ text, error });
  });

  it("pairs the sources that succeeded with their new paths", () => {
    expect(renamedPairs(["/a", "/b", "/c"], answer({ failed: [{ source: "/b", error: "x" }], final_paths: ["/n/a", "/n/c"] }))).toEqual([
      ["/a", "/n/a"],
      ["/c", "/n/c"],
    ]);
  });
});

describe("restore", () => {
  const tags = (entries: [string, string, string?][]) => new Map(entries.map(([n, kept, raw]) => [`/shoot/${n}`, { "XMP-xmpMM:PreservedFileName": kept, ...(raw ? { "XMP-crs:RawFileName": raw } : {}) }]));

  it("takes the primary file's recorded name for every member, each with its own extension", () => {
    const files = [f("2026_001.CR3", "raw"), f("2026_001.JPG"), f("2026_002.JPG"), f("IMG_9.JPG"), f("2026_003.JPG")];
    const plan = restorePlan(files, tags([["2026_001.JPG", "IMG_1.JPG"], ["2026_002.JPG", "  ", "C:\\card\\IMG_2.JPG"], ["IMG_9.JPG", "IMG_9.JPG"]]));
    expect(plan).toEqual({ paths: ["/shoot/2026_001.CR3", "/shoot/2026_001.JPG", "/shoot/2026_002.JPG"], targets: ["IMG_1.CR3", "IMG_1.JPG", "IMG_2.JPG"], alreadyOriginal: 1, hadNone: 1 });
    expect(restoreToast(plan, { total: 3, succeeded: 3, failed: [], renamed: 0, final_paths: [] }).text).toBe("Restored 3 filenames · 1 already original · 1 had none recorded");
  });

  it("says why nothing was restored", () => {
    expect(restoreNothingToast({ paths: [], targets: [], alreadyOriginal: 2, hadNone: 0 }, 2)).toEqual({ text: "Already using the original filenames", error: false });
    expect(restoreNothingToast({ paths: [], targets: [], alreadyOriginal: 0, hadNone: 1 }, 1).error).toBe(true);
  });
});

describe("copy, move and trash", () => {
  it("sends 401 trashed files as 400 and 1", () => {
    expect(chunksOf(Array.from({ length: 401 }, (_, i) => i), 400).map((c) => c.length)).toEqual([400, 1]);
  });

  it.each([
    [3, 6, 0, "Moved 3 photos to Trash", false],
    [1, 2, 0, "Moved 1 photo to Trash", false],
    [3, 4, 2, "Partial — 4 trashed, 2 failed", true],
    [3, 0, 6, "Failed to trash 6 file(s)", true],
  ])("trash of %i photos, %i ok, %i failed: %s", (photos, ok, failed, text, error) => {
    expect(trashToast(photos, ok, failed)).toEqual({ text, error });
  });

  it("gives one stem per capture, numbered from the start with its digits, and -2 for a repeat", () => {
    const files = [f("A.CR3", "raw"), f("A.JPG"), f("B.JPG"), f("C.JPG")];
    expect(transferStems(files, "game_{seq}", "007")).toEqual(["game_007", "game_007", "game_008", "game_009"]);
    expect(transferStems(files, "final", "1")).toEqual(["final", "final", "final-2", "final-3"]);
    expect(transferStems(files, "{headline}", "1")).toEqual(["A", "A", "B", "C"]);
  });

  it("sums a transfer and names the commonest reasons", () => {
    expect(transferToast("Copied", { total: 3, succeeded: 3, failed: [], renamed: 0, skipped: 0 }).text).toBe("Copied 3 photos");
    expect(transferToast("Moved", { total: 3, succeeded: 1, failed: [], renamed: 1, skipped: 2 }).text).toBe("Moved 1 (1 renamed to avoid conflict, 2 skipped — already there)");
    expect(transferToast("Copied", { total: 3, succeeded: 2, failed: [1], renamed: 0, skipped: 0 })).toEqual({ text: "Copied 2/3 — 1 failed", error: true });
    const failed = ["a", "b", "c", "d", "e"].map((n, i) => ({ source: `/s/${n}.jpg`, error: ["full", "full", "locked", "gone", "odd"][i] }));
    expect(failureReasons("Copied", "/d", failed)).toBe("Copied to /d: 5 failed. Why: 2× full (e.g. a.jpg) · 1× locked (e.g. c.jpg) · 1× gone (e.g. d.jpg) · +1 more reasons");
  });
});
