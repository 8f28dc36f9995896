// @vitest-environment node
// What Browse counts as checked, soft, hidden and sharp, and the labels the
// Focus check button and the Sharp chip derive from those counts.
import { describe, expect, it } from "vitest";
import { facesNotChecked, focusBadge, focusCounts, idleLabel, sharpChipTitle } from "../src/screens/browse/focus/focusState";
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
  { file_path: `/f/${name}`, frame_score: 100, low_confidence: false, face_score: null, face_scanned: true, blur_status: null, ...s },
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
    expect(focusCounts(files, map)).toEqual({ listed: 5, checked: 3, remaining: 2, soft: 2, hidden: 1, sharp: 1 });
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
    expect(focusCounts(files, map, "frames")).toEqual({ listed: 5, checked: 4, remaining: 1, soft: 2, hidden: 1, sharp: 2 });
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

  it("tells in the Sharp chip what is not checked yet", () => {
    expect(sharpChipTitle(focusCounts(files, map))).toContain(" 2 not checked yet. One click on, one click off.");
    expect(sharpChipTitle(focusCounts(files, new Map()))).toContain(" Nothing checked yet. One click on");
    expect(sharpChipTitle(focusCounts([file("a.jpg")], map))).toMatch(/no hidden\. One click on/);
  });

  it("badges only the two automatic flags", () => {
    expect(["flagged", "soft", "kept", "hidden", null].map((s) => focusBadge(s)?.text ?? null)).toEqual(["BLUR", "SOFT", null, null, null]);
  });
});
