// The catalog editor's rules: only changed entries become edits, lists are
// split at commas and line breaks, the three supplemental boxes travel as one
// list, and queued values and export names are shown as the user expects.
import { describe, expect, it } from "vitest";
import { buildEdits, displayedValue, formFromDetail, previewFileName } from "../src/screens/catalog/editRules";
import type { CatalogAssetDetail } from "../src/host/contract";

const detail = {
  asset: { id: 7, rating: 2, color_label: null, keywords: '["Final","Cup"]', people: '["Ann Lee"]' },
  meta: { caption: "Old caption", supp_categories: '["A","B"]', city: null },
  instances: [],
  preview_path: null,
  pending_edits: 0,
} as unknown as CatalogAssetDetail;

describe("catalog edits from the form", () => {
  const opened = formFromDetail(detail);

  it("fills the form from the detail", () => {
    expect(opened.texts.keywords).toBe("Final, Cup");
    expect(opened.texts.persons).toBe("Ann Lee");
    expect(opened.texts.supp_cat_2).toBe("B");
    expect(opened.texts.city).toBe("");
  });

  it.each([
    ["nothing changed", {}, []],
    ["a caption trimmed", { texts: { description: "  New  " } }, [{ field_id: "description", label: "Description / Caption", tag: "XMP-dc:Description", value: "New", is_list: false }]],
    [
      "keywords split at commas and line breaks",
      { texts: { keywords: "Final,\n Cup ,,Gold" } },
      [{ field_id: "keywords", label: "Keywords", tag: "XMP-dc:Subject", value: ["Final", "Cup", "Gold"], is_list: true }],
    ],
    [
      "one supplemental box changes all three into one list",
      { texts: { supp_cat_3: " C " } },
      [{ field_id: "supp_categories", label: "Supp Categories", tag: "XMP-photoshop:SupplementalCategories", value: ["A", "B", "C"], is_list: true }],
    ],
    ["the rating cleared", { rating: 0 }, [{ field_id: "rating", label: "Rating", tag: "", value: 0, is_list: false }]],
    ["a colour label set", { colorLabel: "red" }, [{ field_id: "color_label", label: "Color Label", tag: "", value: "red", is_list: false }]],
    ["an empty label equals none", { colorLabel: "" }, []],
  ])("%s", (_label, patch, edits) => {
    const p = patch as { texts?: Record<string, string>; rating?: number; colorLabel?: string | null };
    const now = { ...opened, ...p, texts: { ...opened.texts, ...(p.texts ?? {}) } };
    expect(buildEdits(opened, now)).toEqual(edits);
  });
});

describe("shown values and names", () => {
  it.each([
    ['["Ann","Bo"]', "Ann, Bo"],
    ["null", "—"],
    ['""', "—"],
    ["5", "5"],
    ['"Cup"', "Cup"],
    ["not json", "not json"],
  ])("queued %s shows %s", (stored, shown) => expect(displayedValue(stored)).toBe(shown));

  it.each([
    ["IMG_0001.CR3", "IMG_0001_preview.jpg"],
    ["a.b.jpg", "a.b_preview.jpg"],
    [undefined, "photo_preview.jpg"],
  ])("a preview of %s is named %s", (name, file) => expect(previewFileName(name)).toBe(file));
});
