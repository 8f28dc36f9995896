// The catalog screens' rules: sizes, the estimate rescaled to the chips, the
// paths of chosen folders, the chooser's parent-child selection and the
// saved-search setting.
import { describe, expect, it } from "vitest";
import {
  chosenFolder,
  estimatedBytes,
  folderOnDrive,
  parseSavedSearches,
  pathLabel,
  savedSearchFor,
  selectAllNamed,
  sizeText,
  toggleChosen,
  withSavedSearch,
} from "../src/screens/catalog/rules";

describe("catalog rules", () => {
  it.each([
    ["below 1 MiB in rounded KB", 1536, "2 KB"],
    ["exactly 1 MiB in MB", 2 ** 20, "1.0 MB"],
    ["just under 1 GiB still in MB", 2 ** 30 - 1, "1024.0 MB"],
    ["1.5 GiB in GB", 1.5 * 2 ** 30, "1.5 GB"],
  ])("sizes: %s", (_label, bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    ["the sampled settings", 2048, 80, 10 * (400_000 + 50_000)],
    ["half the edge is a quarter of the preview", 1024, 80, 10 * (100_000 + 50_000)],
    ["q75 scales by 0.85", 2048, 75, 10 * (340_000 + 50_000)],
    ["q85 scales by 1.3", 2048, 85, 10 * (520_000 + 50_000)],
  ])("estimate at %s", (_label, edge, quality, bytes) => {
    const e = { groups: 10, sampled: 10, avg_preview_bytes: 400_000, avg_thumb_bytes: 50_000, preview_dim: 2048, preview_quality: 80 };
    expect(estimatedBytes(e, edge, quality)).toBe(bytes);
  });

  it("an estimate sampled at another quality is rescaled between the two factors", () => {
    const e = { groups: 1, sampled: 1, avg_preview_bytes: 130, avg_thumb_bytes: 0, preview_dim: 1000, preview_quality: 85 };
    expect(estimatedBytes(e, 1000, 80)).toBe(100);
  });

  it("paths on a drive and below a chooser's root", () => {
    expect(folderOnDrive("/media/card/", "DCIM/100")).toBe("/media/card/DCIM/100");
    expect(folderOnDrive("/media/card", "")).toBe("/media/card");
    expect(chosenFolder("D:\\Shoots\\", "2024/Game 1")).toEqual({ root: "D:\\Shoots\\2024\\Game 1", label: "2024/Game 1" });
    expect(chosenFolder("/srv/shoots", "a/b/c")).toEqual({ root: "/srv/shoots/a/b/c", label: "b/c" });
    expect(pathLabel("/home/me/Spring Finals/")).toBe("Spring Finals");
    expect(pathLabel("/")).toBe("/");
  });

  it("a selected parent replaces its selected children; checking it again clears it", () => {
    let s = toggleChosen(new Set(), "2024/Game 1");
    s = toggleChosen(s, "2024");
    expect([...s]).toEqual(["2024"]);
    expect([...toggleChosen(s, "2024")]).toEqual([]);
    // A sibling whose name only starts the same is not a child.
    expect([...toggleChosen(new Set(["2024b"]), "2024")].sort()).toEqual(["2024", "2024b"]);
  });

  it("select-all by name skips folders inside a selected one", () => {
    const rows = [
      { rel_path: "g1", name: "g1" },
      { rel_path: "g1/Full Edited", name: "Full Edited" },
      { rel_path: "g2/full edited", name: "full edited" },
      { rel_path: "g3", name: "g3" },
      { rel_path: "g3/Full Edited", name: "Full Edited" },
    ];
    expect([...selectAllNamed(new Set(["g3"]), rows, "FULL EDITED")].sort()).toEqual(["g1/Full Edited", "g2/full edited", "g3"]);
  });

  it("saved searches: unreadable or malformed entries read as nothing, a name is replaced, text matches in any case", () => {
    expect(parseSavedSearches("{not json")).toEqual([]);
    expect(parseSavedSearches(null)).toEqual([]);
    expect(parseSavedSearches('[{"name":"A","text":"x"},{"name":3,"text":"y"},{"name":"B"},"z"]')).toEqual([{ name: "A", text: "x" }]);
    const list = withSavedSearch([{ name: "A", text: "x" }, { name: "B", text: "y" }], { name: "A", text: "z" });
    expect(list).toEqual([{ name: "B", text: "y" }, { name: "A", text: "z" }]);
    expect(savedSearchFor(list, "  Z ")?.name).toBe("A");
  });
});
