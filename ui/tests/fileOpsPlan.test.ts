// The rename, restore, copy/move and trash arithmetic of the file dialogs.
import { describe, expect, it } from "vitest";
import type { PatternPhoto } from "../src/screens/files/namingPattern";
import { pairFinalPaths } from "../src/screens/files/ingestPlan";
import { continuedBy, inlineOutcome, inlineTargets, readRenameProfiles, renameToast, restoreNothingToast, restorePlan, restoreToast } from "../src/screens/files/renamePlan";
import { cancelledText, landingFolder, landingGroups, nextSeqText, readSeqMemory, rememberSeq, saveToast, sizeCapKb } from "../src/screens/files/saveAsPlan";
import { chunksOf, failureReasons, movedPairs, targetNameOf, transferStems, transferToast, trashToast } from "../src/screens/files/transferPlan";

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
    expect(pairFinalPaths(["/a", "/b", "/c"], answer({ failed: [{ source: "/b", error: "x" }], final_paths: ["/n/a", "/n/c"] }))).toEqual([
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

  it.each([
    ["no skips: the failed source is left out", ["/s/a.jpg", "/s/b.jpg", "/s/c.jpg"], { skipped: 0, failed: [{ source: "/s/b.jpg" }], final_paths: ["/d/a.jpg", "/d/c-b.jpg"] }, [["/s/a.jpg", "/d/a.jpg"], ["/s/c.jpg", "/d/c-b.jpg"]]],
    ["a skipped file is told by its name", ["/s/a.jpg", "/s/b.jpg", "/s/c.jpg"], { skipped: 1, failed: [], final_paths: ["/d/a.jpg", "/d/c.jpg"] }, [["/s/a.jpg", "/d/a.jpg"], ["/s/c.jpg", "/d/c.jpg"]]],
    ["a skip with a failure", ["/s/a.jpg", "/s/b.jpg", "/s/c.jpg"], { skipped: 1, failed: [{ source: "/s/a.jpg" }], final_paths: ["/d/c.jpg"] }, [["/s/c.jpg", "/d/c.jpg"]]],
    ["names that do not account for every landed file pair nothing", ["/s/a.jpg", "/s/b.jpg"], { skipped: 1, failed: [], final_paths: ["/d/a-b.jpg"] }, []],
  ])("pairs a move: %s", (_, sources, out, pairs) => {
    const names = sources.map((p) => targetNameOf(p.slice(p.lastIndexOf("/") + 1), null));
    expect(movedPairs(sources, names, out)).toEqual(pairs);
  });

  it("names a file by its new stem and own extension", () => {
    expect(targetNameOf("IMG_1.CR3", "game_007")).toBe("game_007.CR3");
    expect(targetNameOf("README", "notes")).toBe("notes");
    expect(targetNameOf("IMG_1.jpg", null)).toBe("IMG_1.jpg");
  });

  it("sums a transfer and names the commonest reasons", () => {
    expect(transferToast("Copied", { total: 3, succeeded: 3, failed: [], renamed: 0, skipped: 0 }).text).toBe("Copied 3 photos");
    expect(transferToast("Moved", { total: 3, succeeded: 1, failed: [], renamed: 1, skipped: 2 }).text).toBe("Moved 1 (1 renamed to avoid conflict, 2 skipped — already there)");
    expect(transferToast("Copied", { total: 3, succeeded: 2, failed: [1], renamed: 0, skipped: 0 })).toEqual({ text: "Copied 2/3 — 1 failed", error: true });
    const failed = ["a", "b", "c", "d", "e"].map((n, i) => ({ source: `/s/${n}.jpg`, error: ["full", "full", "locked", "gone", "odd"][i] }));
    expect(failureReasons("Copied", "/d", failed)).toBe("Copied to /d: 5 failed. Why: 2× full (e.g. a.jpg) · 1× locked (e.g. c.jpg) · 1× gone (e.g. d.jpg) · +1 more reasons");
  });
});

describe("inline rename", () => {
  const pair = [f("IMG_1.CR3", "raw"), f("IMG_1.JPG")];
  it("renames every file of the photo to the typed stem with its own extension", () => {
    expect(inlineTargets(pair[1], pair, "  goal ")).toEqual({ paths: ["/shoot/IMG_1.CR3", "/shoot/IMG_1.JPG"], targets: ["goal.CR3", "goal.JPG"] });
    expect(inlineTargets(f(".hidden"), [f(".hidden")], "shown")).toEqual({ paths: ["/shoot/.hidden"], targets: ["shown"] });
  });

  it("sends nothing for an empty name or the name the photo has", () => {
    expect(inlineTargets(pair[1], pair, "   ")).toEqual({ message: "Type a name" });
    expect(inlineTargets(pair[1], pair, " IMG_1 ")).toEqual({ message: null });
  });

  it("names the photo's new name, the first failure, or why nothing went", () => {
    const paths = ["/shoot/IMG_1.CR3", "/shoot/IMG_1.JPG"];
    expect(inlineOutcome("/shoot/IMG_1.JPG", paths, answer({ final_paths: ["/shoot/goal.CR3", "/shoot/goalA.JPG"] }))).toEqual({ text: "Renamed to goalA.JPG", error: false });
    expect(
      inlineOutcome("/shoot/IMG_1.JPG", paths, answer({ succeeded: 1, failed: [{ source: "/shoot/IMG_1.CR3", error: "busy" }], final_paths: ["/shoot/goal.JPG"] })),
    ).toEqual({ text: "Renamed to goal.JPG, but IMG_1.CR3 didn't rename: busy", error: true });
    expect(inlineOutcome("/shoot/IMG_1.JPG", paths, answer({ succeeded: 0, failed: [{ source: "/shoot/IMG_1.JPG", error: "denied" }], final_paths: [] }))).toEqual({ message: "Couldn't rename: denied" });
    expect(inlineOutcome("/shoot/IMG_1.JPG", paths, answer({ succeeded: 0, final_paths: [] }))).toEqual({ message: "Couldn't rename: unknown error" });
  });
});

describe("save as", () => {
  it.each([
    ["", "/out"],
    ["web", "/out/web"],
    ["{date}", "/out/2026-05-28"],
    ["{year4}/{month}", "/out/2026/05"],
    ["{headline}", "/out"],
    ["../{headline}x", "/out/x"],
  ])("puts a photo under sub-folder pattern %j in %s", (pattern, folder) => {
    expect(landingFolder(f("A.JPG"), "/out", pattern)).toBe(folder);
  });

  it("groups photos by the folder they land in, in the order first met", () => {
    const items = [f("A.JPG"), { ...f("B.JPG"), capture_at: Date.UTC(2026, 5, 1) / 1000 }, f("C.JPG")].map((photo) => ({ photo }));
    expect(landingGroups(items, "/out", "{date}").map((g) => [g.dest, g.items.map((i) => i.photo.file_name)])).toEqual([
      ["/out/2026-05-28", ["A.JPG", "C.JPG"]],
      ["/out/2026-06-01", ["B.JPG"]],
    ]);
  });

  it("remembers the next start per pattern with its digits, twenty patterns at most", () => {
    expect(nextSeqText("007", 5)).toBe("012");
    expect(nextSeqText("98", 5)).toBe("103");
    expect(nextSeqText("x", 2)).toBe("3");
    let memory: Record<string, string> = {};
    for (let i = 0; i < 22; i++) memory = rememberSeq(memory, `p${i}_{seq}`, String(i));
    memory = rememberSeq(memory, "p5_{seq}", "50");
    expect(Object.keys(memory)).toHaveLength(20);
    expect(memory["p0_{seq}"]).toBeUndefined();
    expect(memory["p1_{seq}"]).toBeUndefined();
    expect(Object.keys(memory).at(-1)).toBe("p5_{seq}");
    expect(readSeqMemory(JSON.stringify(memory))["p5_{seq}"]).toBe("50");
    expect(readSeqMemory("[1]")).toEqual({});
    expect(readSeqMemory("{bad")).toEqual({});
  });

  it("sums a save and says what a cancel left", () => {
    expect(saveToast({ total: 3, succeeded: 2, failed: 1, renamed: 0 }, 1)).toEqual({ text: "Saved 2/3 — 1 failed", error: true });
    expect(saveToast({ total: 3, succeeded: 3, failed: 0, renamed: 2 }, 2).text).toBe("Saved 3 (2 renamed)");
    expect(saveToast({ total: 3, succeeded: 3, failed: 0, renamed: 0 }, 2).text).toBe("Saved 3 photos into 2 folders");
    expect(saveToast({ total: 1, succeeded: 1, failed: 0, renamed: 0 }, 1).text).toBe("Saved 1 photo");
    expect(cancelledText(0, 4, "/out")).toBe("Save cancelled. No files were saved.");
    expect(cancelledText(2, 4, "/out")).toBe("Save cancelled. 2 of 4 photos already saved to /out.");
    expect([sizeCapKb(""), sizeCapKb("500"), sizeCapKb("0"), sizeCapKb("1.5"), sizeCapKb("x")]).toEqual([undefined, 500, undefined, undefined, undefined]);
  });
});
