import { describe, expect, it } from "vitest";
import { facesToReview, reviewOrder, type ReviewRow } from "../src/screens/process/reviewRules";

describe("face review figures", () => {
  it.each([
    { label: "proposed matches and jersey-only suggestions wait", sources: [["auto", 4], ["ocr_only", 2]] as [string, number][], want: 6 },
    { label: "approved, confirmed, rejected and unmatched faces are settled", sources: [["auto_approved", 9], ["confirmed", 3], ["rejected", 1], ["unmatched", 5]] as [string, number][], want: 0 },
    { label: "no faces", sources: [] as [string, number][], want: 0 },
  ])("$label", ({ sources, want }) => expect(facesToReview(sources)).toBe(want));

  it("lists the jobs with most to review first, then by name", () => {
    const row = (name: string, toReview: number): ReviewRow => ({ id: name.length, name, org: "", status: "active", photos: 0, matched: 0, toReview });
    expect(reviewOrder([row("Bravo", 0), row("Alpha", 0), row("Cup", 2), row("Derby", 7)]).map((r) => r.name)).toEqual(["Derby", "Cup", "Alpha", "Bravo"]);
  });
});
