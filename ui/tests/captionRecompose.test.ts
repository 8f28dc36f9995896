// The caption panel's composition of its template fields from the tags.
import { describe, expect, it } from "vitest";
import { joinSequence, recompose, templateReset } from "../src/screens/metadata/captionRecompose";
import { NO_ROSTER, rosterEntries, type FolderRoster } from "../src/screens/metadata/captionRoster";
import { ledgerTag } from "./ledgerTag";
import { rosterRecord } from "./rosterRecord";

const row = (shortcode: string, full_name: string, is_common_code = false) => ({
  id: 0, roster_id: 1, shortcode, first_name: null, last_name: null, full_name, jersey: null, position: null, team: null, conf: null, league: null,
  prefix: "", suffix: "", custom_json: null, sort_index: 0, is_common_code, feed_json: null, locked_fields: null,
});
const rows = [row("7", "Ben Birch"), row("12", "Ann Alder"), row("hnd", "hands off", true)];
const roster: FolderRoster = { ...NO_ROSTER, rosterId: 1, versionId: 4, roster: rosterRecord(1), rows, ...rosterEntries(rows, rosterRecord(1), {}) };
const photo = { filePath: "/shoot/IMG_7.jpg" };
const TEMPLATE = { persons: "{person_name}", headline: "{person_name} {common_code}" };

describe("caption panel composition", () => {
  it.each([
    { label: "players in tag order, hand-typed names kept", tags: [ledgerTag(1, "csv_roster", "12"), ledgerTag(2, "csv_roster", "7")], values: { persons: "Ben Birch, Zed Hand" }, out: { persons: "Zed Hand, Ann Alder, Ben Birch", headline: "Ann Alder and Ben Birch" } },
    { label: "a tag pinned to another version names that version's player", tags: [ledgerTag(1, "csv_roster", "7", { roster_version_id: 2 })], values: {}, out: { persons: "Old Ozzy", headline: "Old Ozzy" } },
    { label: "a code without frozen values takes its current row", tags: [ledgerTag(1, "csv_roster", "7"), ledgerTag(2, "common_code", "hnd")], values: {}, out: { persons: "Ben Birch", headline: "Ben Birch hands off" } },
    { label: "an untagged player leaves the list", tags: [], values: { persons: "Ben Birch, Zed Hand", headline: "old" }, out: { persons: "Zed Hand", headline: "" } },
  ])("$label", ({ tags, values, out }) => {
    const versions = new Map([[2, [row("7", "Old Ozzy")]]]);
    expect(recompose(TEMPLATE, values as Record<string, string>, tags, { roster, subjects: new Map(), versions, photoFacts: photo })).toEqual(out);
  });

  it("answers only the fields that change, and fills photo facts on a reset", () => {
    expect(recompose(TEMPLATE, { persons: "Ben Birch", headline: "Ben Birch" }, [ledgerTag(1, "csv_roster", "7")], { roster, subjects: new Map(), versions: new Map(), photoFacts: photo })).toEqual({});
    expect(templateReset("headline", { headline: "{filename_no_ext} · {brantle_b} {person_name}" }, {}, { ...photo, brantle: { brantle_b: "Ann Shooter" } })).toBe("IMG_7 · Ann Shooter");
  });
});

describe("the sequence", () => {
  it("tells two people apart and reads on into a code phrase", () => {
    expect(
      joinSequence([
        { text: "Sheldon Cooper #7 of the Riverside Rams", person: true },
        { text: "Raj Koothrappali #3 of the Riverside Rams", person: true },
        { text: " scores ", person: false },
        { text: "Leonard Hofstadter", person: true },
        { text: "", person: true },
      ]),
    ).toBe("Sheldon Cooper #7 of the Riverside Rams; Raj Koothrappali #3 of the Riverside Rams scores Leonard Hofstadter");
  });
});
