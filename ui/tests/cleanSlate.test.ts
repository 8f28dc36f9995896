import { describe, expect, it } from "vitest";
import { cleanSlatePaths } from "../src/screens/metadata/cleanSlate";

describe("clean slate after an apply", () => {
  it.each([
    {
      label: "every photo written",
      results: [
        { file_path: "/a.jpg", ok: true },
        { file_path: "/b.jpg", ok: true },
      ],
      nothing: [],
      want: ["/a.jpg", "/b.jpg"],
    },
    { label: "a failed write keeps its tags", results: [{ file_path: "/a.jpg", ok: false }], nothing: [], want: [] },
    { label: "photos a stop left untouched keep their tags", results: [{ file_path: "/a.jpg", ok: true }], nothing: [], want: ["/a.jpg"] },
    { label: "a photo with nothing to write counts as done", results: [], nothing: ["/c.jpg"], want: ["/c.jpg"] },
  ])("$label", ({ results, nothing, want }) => {
    expect(cleanSlatePaths(["/a.jpg", "/b.jpg", "/c.jpg"], new Set(nothing), results)).toEqual(want);
  });
});
