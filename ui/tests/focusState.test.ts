// @vitest-environment node
// What Browse counts as checked, soft, hidden and sharp, and the labels the
// Focus check button and the Sharp chip derive from those counts.
import { describe, expect, it } from "vitest";
import { facesNotChecked, focusBadge, focusCounts, idleLabel, noPreviewText, photoFocus, sharpChipTitle } from "../src/screens/browse/focus/focusState";
import type { ListedFile } from "../src/screens/browse/thumbScheduler";
import type { FocusScore } from "../src/host/contract";

const file = (name: string, kind: ListedFile["kind"] = "direct"): ListedFile => ({
  file_path: `/f/${name}`,
  file_name: name,
  file_size: 1,
  modified_at: null,
  capture_at: null,
  capture_subsec_ms: null,
  kind,
});
const score = (name: string, s: Partial<FocusScore>): [string, FocusScore] => [
  `/f/${name}`,
  { file_path: `/f/${name}`, frame_score: 100, low_confidence: false, face_score: null, face_scanned: true, blur_status: null, no_preview: false, ...s },
];

describe("focus counts", () => {
  const files = [file("a.jpg"), file("b.jpg"), file("c.cr2", "raw"), file("d.jpg"), file("e.jpg"), file("v.mp4", "video")];
  const map = new Map([
    score("a.jpg", {}),
    score("b.jpg", { face_scanned: false }), // frame only: a JPEG still needs its faces
    score("c.cr2", { face_scanned: false, blur_status: "flagged" }), // RAW: the frame is all there is
    score("d.jpg", { blur_status: "hidden" }),
    score("e.jpg", { frame_score: null, blur_status: "soft" }),
  ]);

  it("counts checked files by kind and the flags by status", () => {
    expect(focusCounts(files, map)).toEqual({ listed: 5, checked: 3, remaining: 2, soft: 2, hidden: 1, sharp: 1, noPreview: 0 });
  });

  it.each([
    ["photos left", files, map, { text: "Check focus · 2 left", disabled: false }],
    ["all checked", [file("a.jpg")], map, { text: "Focus checked", disabled: true }],
    ["no photos", [file("v.mp4", "video")], map, { text: "Check focus", disabled: true }],
  ])("labels the button with %s", (_l, list, m, want) => {
    expect(idleLabel(focusCounts(list, m))).toMatchObject(want);
  });

  it("counts a scored frame as checked when no face engine runs, and a frame never scored still as left", () => {
    // b.jpg has its frame score only; e.jpg has none.
    expect(focusCounts(files, map, "frames")).toEqual({ listed: 5, checked: 4, remaining: 1, soft: 2, hidden: 1, sharp: 2, noPreview: 0 });
    expect(idleLabel(focusCounts([file("b.jpg")], map, "frames"))).toMatchObject({ text: "Focus checked", disabled: true });
  });

  it.each([
    ["loaded", null],
    ["loading", /still loading/],
    ["unavailable", /face models are not installed/],
    [null, /face models are not installed/],
  ])("says why faces were not checked when the engine is %s", (phase, want) => {
    const text = facesNotChecked(phase);
    if (want === null) expect(text).toBeNull();
    else expect(text).toMatch(want);
  });

  it("counts a RAW file without a readable preview as checked, never as sharp, and says why it has no score", () => {
    const raws = [file("a.jpg"), file("x.nef", "raw"), file("y.cr3", "raw"), file("z.arw", "raw")];
    const scores = new Map([
      score("a.jpg", {}),
      score("x.nef", { frame_score: null, face_scanned: false, no_preview: true }),
      score("y.cr3", { frame_score: null, face_scanned: false, no_preview: true }),
    ]);
    const some = focusCounts(raws, scores);
    expect(some).toEqual({ listed: 4, checked: 3, remaining: 1, soft: 0, hidden: 0, sharp: 1, noPreview: 2 });
    expect(idleLabel(some).text).toBe("Check focus · 1 left");
    expect(idleLabel(some).title).toContain(" 2 RAW files have no preview that can be read, so they were checked without a focus score");
    // Once the last one is checked the button finishes and keeps the reason.
    const all = focusCounts(raws.slice(0, 3), scores);
    expect(idleLabel(all)).toEqual({
      text: "Focus checked · 2 no preview",
      title: "All photos in this folder are checked. 2 RAW files have no preview that can be read, so they were checked without a focus score: look at them yourself.",
      disabled: true,
    });
    expect(noPreviewText(1)).toBe("1 RAW file has no preview that can be read, so it was checked without a focus score: look at it yourself.");
  });

  // A RAW+JPEG pair is one photo judged by its JPEG; a RAW without a
  // readable preview is under "no preview" and nowhere else; so the chips
  // add up to the photos.
  it("counts photos, a pair once, and the chips add up to them", () => {
    const card = [file("a.jpg"), file("a.nef", "raw"), file("b.nef", "raw"), file("c.jpg"), file("d.jpg"), file("e.cr2", "raw"), file("e.jpg"), file("f.jpg"), file("f.arw", "raw")];
    const scores = new Map([
      score("a.jpg", {}),
      score("a.nef", { frame_score: null, face_scanned: false, no_preview: true }),
      score("b.nef", { frame_score: null, face_scanned: false, no_preview: true }),
      score("c.jpg", { blur_status: "flagged" }),
      score("e.cr2", { face_scanned: false }), // the RAW scored, its JPEG not yet
      score("f.arw", { face_scanned: false, blur_status: "flagged" }),
      score("f.jpg", { blur_status: "hidden" }),
    ]);
    const c = focusCounts(card, scores);
    expect(c).toEqual({ listed: 6, checked: 4, remaining: 2, soft: 1, hidden: 1, sharp: 1, noPreview: 1 });
    expect(c.soft + c.sharp + c.hidden + c.noPreview + c.remaining).toBe(c.listed);
    expect(idleLabel(c).text).toBe("Check focus · 2 left");
    const where = (names: string[]) => photoFocus(card.filter((f) => names.includes(f.file_name)), scores);
    expect([where(["a.jpg", "a.nef"]), where(["b.nef"]), where(["c.jpg"]), where(["d.jpg"]), where(["e.cr2", "e.jpg"]), where(["f.jpg", "f.arw"])]).toEqual(["sharp", "no_preview", "soft", "unchecked", "unchecked", "hidden"]);
  });

  it("tells in the Sharp chip what is not checked yet", () => {
    expect(sharpChipTitle(focusCounts(files, map))).toContain(" 2 not checked yet. One click on, one click off.");
    expect(sharpChipTitle(focusCounts(files, new Map()))).toContain(" Nothing checked yet. One click on");
    expect(sharpChipTitle(focusCounts([file("a.jpg")], map))).toMatch(/no hidden\. One click on/);
  });

  it("badges only the two automatic flags", () => {
    expect(["flagged", "soft", "kept", "hidden", null].map((s) => focusBadge(s)?.text ?? null)).toEqual(["BLUR", "SOFT", null, null, null]);
  });
});
