// The stamping pass against a scripted back end: roster tags resolve through
// their own version (or the version a deleted roster left them), Vorlink
// subjects are worded with their category, and each photo's fields are
// written once.
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { jsonText } from "../src/host/jsonText";
import { stampPhotos } from "../src/screens/metadata/stamping";
import { ledgerTag } from "./ledgerTag";
import { rosterRecord } from "./rosterRecord";
import { backEnd } from "./scriptedBackEnd";

afterEach(() => setBridgeForTests(null));

const row = (shortcode: string, full_name: string) => ({
  id: 0, roster_id: 1, shortcode, first_name: null, last_name: null, full_name, jersey: null, position: null, team: null, conf: null, league: null,
  prefix: "", suffix: "", custom_json: null, sort_index: 0, is_common_code: false, feed_json: null, locked_fields: null,
});
const version = (id: number) => ({ id, roster_id: null, origin: "import", row_count: 1, created_at: "", is_current: false, roster_name: "Owls", league: null, columns_config_json: "{}", shortcode_structure: null, coach_code: null, staff_code: null, mlb_coach_position_based: null, mlb_coach_number_based: null });

describe("stamping pass", () => {
  it("resolves roster tags at their version and subjects with their category", async () => {
    const tags = [
      ledgerTag(1, "csv_roster", "7", { roster_version_id: 4 }),
      ledgerTag(2, "csv_roster", "7", { roster_version_id: 2 }),
      ledgerTag(3, "csv_roster", "9", { roster_id: null, roster_version_id: 5 }),
      ledgerTag(4, "vorlink_subject", null, { subject_id: 40 }),
      ledgerTag(5, "vorlink_subject", null, { subject_id: 41 }),
    ];
    const sent = backEnd({
      settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}", headline: "{category}" }) : null),
      roster_effective_for_folder: () => ({ roster_id: null, version_id: null, inherited_from: null }),
      photo_iptc_tags_list: () => tags,
      rosters_get: () => rosterRecord(1, { current_version_id: 4 }),
      roster_rows_list: () => [row("7", "Ben Birch")],
      roster_version_get: ({ versionId }) => version(versionId as number),
      roster_version_rows_list: ({ versionId }) => (versionId === 2 ? [row("7", "Old Ozzy")] : [row("9", "Gone Gus")]),
      subjects_get: ({ id }) => {
        if (id === 41) throw "Subject 41 not found";
        return { id, external_id: "S40", display_name: "Cy Dunn", organization_id: 1, category_id: 2, subcategory_id: null, jersey_number: null, grade_or_year: null, team_or_group: null, notes: null, position: null, reference: null };
      },
      categories_list: () => [{ id: 2, name: "Varsity" }],
      metadata_read_for_photos: () => [{ file_path: "/p/a.jpg", tags: { "XMP-iptcExt:PersonInImage": "Ben Birch, Hand Typed" } }],
      metadata_apply: () => [{ file_path: "/p/a.jpg", ok: true, error: null }],
    });
    expect(await stampPhotos(["/p/a.jpg"], [])).toEqual({ photosWritten: 1, photosSkipped: 0 });
    const fields = sent.find((s) => s.cmd === "metadata_apply")?.args.fields;
    expect(fields).toEqual([
      { tag: "XMP-iptcExt:PersonInImage", value: "Hand Typed, Ben Birch, Old Ozzy, Gone Gus, Cy Dunn", list: true },
      { tag: "XMP-photoshop:Headline", value: "Varsity", list: false },
    ]);
    // Each roster, version and subject is read once.
    expect(sent.filter((s) => s.cmd === "roster_version_rows_list").map((s) => s.args.versionId)).toEqual([2, 5]);
    expect(sent.filter((s) => s.cmd === "rosters_get")).toHaveLength(1);
  });
});

describe("stamping pass {sequence}", () => {
  // Two people in a row keep "; " between them and a code phrase reads on
  // after a space, as the caption panel shows them.
  it.each([
    { codes: [], caption: "Ben Birch; Cy Dunn at the park" },
    { codes: [["scores a goal"]], caption: "Ben Birch; Cy Dunn scores a goal at the park" },
  ])("writes the caption $caption", async ({ codes, caption }) => {
    const tags = [
      ledgerTag(1, "csv_roster", "7", { roster_version_id: 4 }),
      ledgerTag(2, "csv_roster", "9", { roster_version_id: 4 }),
      ...codes.map((c, i) => ledgerTag(10 + i, "common_code", "g", { frozen_json: jsonText(c) })),
    ];
    const sent = backEnd({
      settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ description: "{sequence} at the park" }) : null),
      roster_effective_for_folder: () => ({ roster_id: null, version_id: null, inherited_from: null }),
      photo_iptc_tags_list: () => tags,
      rosters_get: () => rosterRecord(1, { current_version_id: 4 }),
      roster_rows_list: () => [row("7", "Ben Birch"), row("9", "Cy Dunn")],
      metadata_read_for_photos: () => [{ file_path: "/p/a.jpg", tags: {} }],
      metadata_apply: () => [{ file_path: "/p/a.jpg", ok: true, error: null }],
    });
    await stampPhotos(["/p/a.jpg"], []);
    const fields = sent.find((s) => s.cmd === "metadata_apply")?.args.fields as { tag: string; value: string }[];
    expect(fields.find((f) => f.tag === "XMP-dc:Description")?.value).toBe(caption);
  });
});
