import { describe, expect, it } from "vitest";
import { photoContext } from "../src/screens/metadata/captionComposer";
import { evaluateSet, parseMatchKeys, type MatchKey, type SetRow } from "../src/screens/metadata/brantleEval";
import { emptyHistory, recordEdit, redo, undo, HISTORY_LIMIT } from "../src/screens/metadata/editHistory";
import { FIELDS, currentValues } from "../src/screens/metadata/fieldCatalog";
import { exportFields, fieldsFromXmp, insertToken, personDefaults, readHandOff, templateSelection, type TokenSet } from "../src/screens/metadata/editorTools";
import { bindingsOf, labelBrantleTokens, rowsToSave, validateSet, type DraftRow } from "../src/screens/metadata/brantleRules";
import { SAMPLES, previewTemplate } from "../src/screens/metadata/templatePreview";
import { takesTrigger } from "../src/screens/metadata/ApplyShortcut";
import { applyPlan, buildWriteList, photoWriteList, type EditorState } from "../src/screens/metadata/writeList";

const state = (values: Record<string, string>, more: Partial<EditorState> = {}): EditorState => ({
  values,
  apply: Object.fromEntries(Object.keys(values).map((k) => [k, true])),
  mode: {},
  brantleSetId: null,
  ...more,
});

describe("field catalogue", () => {
  it("holds each field once, supplemental categories sharing one tag", () => {
    expect(new Set(FIELDS.map((f) => f.id)).size).toBe(FIELDS.length);
    expect(FIELDS.filter((f) => f.slot).map((f) => [f.id, f.tag, f.slot])).toEqual([
      ["supp_cat_1", "XMP-photoshop:SupplementalCategories", 1],
      ["supp_cat_2", "XMP-photoshop:SupplementalCategories", 2],
      ["supp_cat_3", "XMP-photoshop:SupplementalCategories", 3],
    ]);
  });
  it("reads the fallback tag when the written one is missing", () => {
    const v = currentValues({ "IPTC:Caption-Abstract": "old", "XMP-dc:Title": "t", "IPTC:ObjectName": "ignored" });
    expect([v.description, v.title_object_name, v.headline]).toEqual(["old", "t", ""]);
  });
});

describe("write list", () => {
  const photo = (path: string, values: Record<string, string> = {}) => photoContext({ filePath: path, values, now: new Date(2026, 0, 1) });
  const cases: { label: string; state: EditorState; photo?: string; current?: Record<string, string>; want: unknown }[] = [
    {
      label: "keywords append: the roster token vanishes and Soccer is a duplicate",
      state: state({ keywords: "Soccer, {person_name}" }),
      photo: "/p/a.jpg",
      current: { keywords: "Team, soccer" },
      want: [{ tag: "XMP-dc:Subject", value: "Team, soccer", list: true }],
    },
    {
      label: "description of two tokens on a photo without description",
      state: state({ description: "{iptc_description} - {filename}" }),
      photo: "/p/IMG_1.jpg",
      current: { description: "" },
      want: [{ tag: "XMP-dc:Description", value: "- IMG_1.jpg", list: false }],
    },
    {
      label: "a blank EXIF field writes nothing; a blank headline in replace mode clears it",
      state: state({ datetime_original: "", headline: "" }),
      want: [{ tag: "XMP-photoshop:Headline", value: "", list: false }],
    },
    {
      label: "only slot 2 of the supplemental categories",
      state: state({ supp_cat_1: "", supp_cat_2: "Football", supp_cat_3: "" }),
      want: [{ tag: "XMP-photoshop:SupplementalCategories", value: "Football", list: true }],
    },
    {
      label: "mixed values and unticked fields are left out",
      state: state({ headline: "<multiple>", city: "Oslo", credit: "x" }, { apply: { headline: true, city: true } }),
      want: [{ tag: "XMP-photoshop:City", value: "Oslo", list: false }],
    },
    {
      label: "without a photo every token comes out empty",
      state: state({ title_object_name: "{filename}" }, { mode: { title_object_name: "replace" } }),
      want: [{ tag: "XMP-dc:Title", value: "", list: false }],
    },
  ];
  it.each(cases)("$label", ({ state: s, photo: p, current, want }) => {
    const list = p ? photoWriteList(s, photo(p, current), current ?? {}) : buildWriteList(s);
    expect(list).toEqual(want);
  });

  it("drops a field whose per-photo token resolved to nothing", () => {
    const s = state({ city: "{iptc_city}", headline: "H" });
    expect(photoWriteList(s, photo("/p/a.jpg"), { city: "" })).toEqual([{ tag: "XMP-photoshop:Headline", value: "H", list: false }]);
  });

  it.each<{ label: string; values: Record<string, string>; want: unknown }>([
    { label: "plain text, replace", values: { headline: "H" }, want: { perPhoto: false, folderTemplate: {} } },
    { label: "a list field appends by default", values: { keywords: "A" }, want: { perPhoto: true, folderTemplate: {} } },
    { label: "a person token is recorded for the folder", values: { persons: "{person_name}" }, want: { perPhoto: true, folderTemplate: { persons: "{person_name}" } } },
    { label: "a photo token needs the per-photo pass", values: { headline: "{filename}" }, want: { perPhoto: true, folderTemplate: {} } },
  ])("plan: $label", ({ values, want }) => {
    expect(applyPlan(state(values))).toEqual(want);
  });
});

describe("edit history", () => {
  const typed = (steps: [string, number][]) => {
    let h = emptyHistory();
    let values: Record<string, string> = {};
    for (const [field, at] of steps) {
      h = recordEdit(h, values, field, at);
      values = { ...values, [field]: (values[field] ?? "") + "x" };
    }
    return { h, values };
  };
  it.each([
    { label: "three quick keystrokes in one field are one step", steps: [["a", 0], ["a", 300], ["a", 650]] as [string, number][], want: 1 },
    { label: "a pause of 700 ms starts a new step", steps: [["a", 0], ["a", 700]] as [string, number][], want: 2 },
    { label: "the gap counts from the last keystroke", steps: [["a", 0], ["a", 600], ["a", 1200]] as [string, number][], want: 1 },
    { label: "two fields make two steps", steps: [["a", 0], ["b", 100]] as [string, number][], want: 2 },
  ])("$label", ({ steps, want }) => {
    expect(typed(steps).h.undo).toHaveLength(want);
  });

  it("undo restores the value before the run; redo brings it back; an edit empties redo", () => {
    const { h, values } = typed([["a", 0], ["a", 100], ["a", 200]]);
    const u = undo(h, values)!;
    expect(u.values).toEqual({});
    const r = redo(u.history, u.values)!;
    expect(r.values).toEqual({ a: "xxx" });
    expect(recordEdit(u.history, u.values, "a", 5000).redo).toEqual([]);
  });

  it("keeps the latest steps only", () => {
    let h = emptyHistory();
    for (let i = 0; i <= HISTORY_LIMIT; i++) h = recordEdit(h, { n: String(i) }, null, i * 1000);
    expect(h.undo).toHaveLength(HISTORY_LIMIT);
    expect(h.undo[0]).toEqual({ n: "1" });
  });
});

describe("camera-serial set evaluation", () => {
  const folderContains: MatchKey = { source: "folder", transform: "contains", fills: ["col_b"] };
  const serial: MatchKey = { source: "exif", tag: "ExifIFD:SerialNumber", transform: "exact", fills: ["col_b", "col_c"] };
  const cases: { label: string; keys: MatchKey[]; rows: SetRow[]; path: string; tags?: Record<string, string>; want: Record<string, string> }[] = [
    {
      label: "contains: the longest match wins",
      keys: [folderContains],
      rows: [
        { key_index: 0, match_value: "101", col_b: "short" },
        { key_index: 0, match_value: "101EOS_B", col_b: "long" },
      ],
      path: "/cards/101EOS_B_game/IMG_1.jpg",
      want: { col_b: "long" },
    },
    {
      label: "a column filled by the first step is never replaced",
      keys: [serial, { ...folderContains, fills: ["col_b", "col_d"] }],
      rows: [
        { key_index: 0, match_value: "ABC123", col_b: "Ann", col_c: "Body 1" },
        { key_index: 1, match_value: "game", col_b: "Ben", col_d: "Half 2" },
      ],
      path: "/cards/game/IMG_1.jpg",
      tags: { "ExifIFD:SerialNumber": " abc123 " },
      want: { col_b: "Ann", col_c: "Body 1", col_d: "Half 2" },
    },
    {
      label: "prefix keeps the text before the first underscore; the first row of a repeated value wins",
      keys: [{ source: "filename", transform: "prefix", fills: ["col_b"] }],
      rows: [
        { key_index: 0, match_value: "JD", col_b: "Jo Doe" },
        { key_index: 0, match_value: "jd", col_b: "later" },
      ],
      path: "/x/JD_0001.CR3",
      want: { col_b: "Jo Doe" },
    },
    {
      label: "a step fills only its ticked columns",
      keys: [{ ...serial, fills: ["col_c"] }],
      rows: [{ key_index: 0, match_value: "S1", col_b: "B", col_c: "C" }],
      path: "/x/a.jpg",
      tags: { "ExifIFD:SerialNumber": "S1" },
      want: { col_c: "C" },
    },
    {
      label: "original file name without its extension",
      keys: [{ source: "original_filename", transform: "exact", fills: ["col_b"] }],
      rows: [{ key_index: 0, match_value: "dsc_0001", col_b: "found" }],
      path: "/x/renamed.jpg",
      tags: { "XMP-xmpMM:PreservedFileName": "DSC_0001.NEF" },
      want: { col_b: "found" },
    },
  ];
  it.each(cases)("$label", ({ keys, rows, path, tags, want }) => {
    const got = evaluateSet(keys, rows, path, tags ?? {});
    expect(Object.fromEntries(Object.entries(got.columns).filter(([, v]) => v))).toEqual(want);
  });

  it("reads stored keys, dropping invalid ones", () => {
    const json = JSON.stringify([
      { source: "exif", tag: "IFD0:Model", transform: "odd", fills: ["col_b", "col_z"] },
      { source: "exif", fills: ["col_b"] },
      { source: "web" },
      "x",
      { source: "folder", transform: "contains", fills: [], label: "Game" },
    ]);
    expect(parseMatchKeys(json)).toEqual([
      { source: "exif", tag: "IFD0:Model", transform: "exact", fills: ["col_b"] },
      { source: "folder", transform: "contains", fills: [], label: "Game" },
    ]);
  });
});

describe("editor tools", () => {
  it.each([
    { label: "at the cursor", value: "ab", start: 1, end: 1, want: "a{x}b" },
    { label: "over the selection", value: "abcd", start: 1, end: 3, want: "a{x}d" },
    { label: "a selection edge inside a token takes the whole token", value: "a {filename} b", start: 4, end: 4, want: "a {x} b" },
    { label: "mixed values are replaced whole", value: "<multiple>", start: 3, end: 3, want: "{x}" },
  ])("insert: $label", ({ value, start, end, want }) => {
    expect(insertToken(value, start, end, "{x}").value).toBe(want);
  });

  it("maps XMP tags to fields, slots and late sources", () => {
    expect(
      fieldsFromXmp({
        "XMP-dc:Title": "T",
        "IPTC:Headline": "H",
        "XMP-photoshop:SupplementalCategories": "a, b",
        "XMP-MicrosoftPhoto:LastKeywordXMP": "Ann",
        "XMP-iptcCore:Scene": "Unknown ()",
      }),
    ).toEqual({ title_object_name: "T", headline: "H", supp_cat_1: "a", supp_cat_2: "b", supp_cat_3: "", scene: "", persons: "Ann" });
  });

  it("exports the three supplemental slots with empty items kept", () => {
    const s = state({ supp_cat_1: "", supp_cat_2: "Mid", supp_cat_3: "", headline: "{filename}" });
    expect(exportFields(s)).toEqual([
      { tag: "XMP-photoshop:Headline", value: "{filename}", list: false },
      { tag: "XMP-photoshop:SupplementalCategories", value: ", Mid, ", list: true },
    ]);
  });
});

describe("camera-serial set editor rules", () => {
  const row = (key_index: number, match_value: string): DraftRow => ({ key_index, match_value, col_b: "", col_c: "", col_d: "", col_e: "", col_f: "" });
  const serialStep: MatchKey = { source: "exif", tag: "ExifIFD:SerialNumber", transform: "exact", fills: ["col_b"] };
  it.each([
    { label: "a name is required", name: " ", keys: [serialStep], rows: [], want: "Give the Brantle set a name" },
    { label: "a step is required", name: "S", keys: [], rows: [], want: "Add at least one way to identify the photo" },
    { label: "a step must fill a column", name: "S", keys: [{ source: "folder", transform: "contains", fills: [] } as MatchKey], rows: [], want: "Step 1 (Folder name contains) doesn't fill any column — tick at least one" },
    { label: "a value twice in one step, ignoring case", name: "S", keys: [serialStep], rows: [row(0, "ab1"), row(0, " AB1 ")], want: '"AB1" appears twice under ExifIFD:SerialNumber — match values must be unique within a step' },
    { label: "blank rows are neither checked nor a problem", name: "S", keys: [serialStep], rows: [row(0, " "), row(0, "  ")], want: null },
    { label: "the same value under two steps is fine", name: "S", keys: [serialStep, { ...serialStep, tag: "IFD0:Model" }], rows: [row(0, "x"), row(1, "x")], want: null },
  ])("$label", ({ name, keys, rows, want }) => {
    expect(validateSet(name, keys, rows)).toBe(want);
  });

  it("sends only rows with a match value, in step order, with columns past the count or empty as null", () => {
    const full = (key_index: number, match_value: string, col_b: string, col_c: string): DraftRow => ({ ...row(key_index, match_value), col_b, col_c });
    const sent = rowsToSave([full(1, " x1 ", "Ann", "kept past the count"), full(0, "  ", "dropped", ""), full(0, "a", " ", "c"), full(1, "x2", "Bo", "")], 2);
    expect(sent.map((r) => [r.key_index, r.match_value, r.col_b, r.col_c, r.sort_index])).toEqual([
      [0, "a", null, null, 0],
      [1, "x1", "Ann", null, 1],
      [1, "x2", "Bo", null, 2],
    ]);
  });

  it("puts a set's column labels on the column tokens only", () => {
    const tokens = [{ name: "brantle_b", label: "Brantle — Column B" }, { name: "brantle_c", label: "Brantle — Column C" }, { name: "col_b", label: "Column B (raw)" }];
    expect(labelBrantleTokens(tokens, { col_b: "Photographer", col_d: "Half" }).map((t) => t.label)).toEqual(["Photographer (column B)", "Brantle — Column C", "Column B (raw)"]);
  });

  it("counts only positive set ids as bindings", () => {
    expect(bindingsOf('{"A":{"brantleSetId":3},"B":{"brantleSetId":null},"C":{"brantleSetId":-1}}', '{"/p/x":2,"/p/y":"0"}', "4")).toEqual({ templates: { A: 3 }, folders: { "/p/x": 2 }, fallback: 4 });
    expect(bindingsOf("not json", null, "")).toEqual({ templates: {}, folders: {}, fallback: null });
  });
});

describe("template preview", () => {
  const sample = { person_name: "Ana", team: "Kestrels", notes: "" };
  it.each([
    { label: "tokens with values are replaced", t: "{person_name} of {team}", want: { output: "Ana of Kestrels", unknown: [], empty: [] } },
    { label: "an alternation of catalog names is empty, not unknown", t: "{team|person_name}", want: { output: "", unknown: [], empty: ["team|person_name"] } },
    { label: "an alternation with a stranger is unknown only", t: "{team|nosuch}", want: { output: "", unknown: ["team|nosuch"], empty: [] } },
    { label: "an empty sample value is empty", t: "x{notes}y", want: { output: "xy", unknown: [], empty: ["notes"] } },
    { label: "a brace that starts no token is copied", t: "{ a } {B} {", want: { output: "{ a } {B} {", unknown: [], empty: [] } },
  ])("$label", ({ t, want }) => {
    expect(previewTemplate(t, sample)).toEqual(want);
  });
});

describe("the Browse apply shortcut", () => {
  it.each([
    { label: "the first trigger", last: -Infinity, now: 0, running: false, want: true },
    { label: "a second press within one second", last: 1000, now: 1999, running: false, want: false },
    { label: "a press a second later", last: 1000, now: 2000, running: false, want: true },
    { label: "a press while one runs", last: 0, now: 5000, running: true, want: false },
  ])("$label", ({ last, now, running, want }) => {
    expect(takesTrigger(last, now, running)).toBe(want);
  });
});

describe("person defaults", () => {
  it.each<{ label: string; values: Record<string, string>; t: Record<string, string>; sets: TokenSet[]; want: unknown }>([
    { label: "a word in keywords gets the person appended", values: { keywords: "Soccer" }, t: { keywords: "{person_name}" }, sets: [], want: { values: { keywords: "Soccer, {person_name}" }, changed: ["keywords"] } },
    { label: "an empty field takes the template", values: { persons: "" }, t: { persons: "{person_name}" }, sets: [], want: { values: { persons: "{person_name}" }, changed: ["persons"] } },
    { label: "a trailing comma is not doubled", values: { keywords: "Team," }, t: { keywords: "{person_name}" }, sets: [], want: { values: { keywords: "Team, {person_name}" }, changed: ["keywords"] } },
    { label: "nothing to change", values: { persons: "{person_name}" }, t: { persons: "{person_name}" }, sets: [], want: { values: { persons: "{person_name}" }, changed: [] } },
    {
      label: "a token set replaces its placeholder in its own field only",
      values: { headline: "XX game", city: "XX" },
      t: {},
      sets: [{ id: "ts_1", name: "Team", text: "{team}", placeholder: "XX", fieldId: "headline" }],
      want: { values: { headline: "{team} game", city: "XX" }, changed: ["headline"] },
    },
    { label: "an empty default and no sets", values: {}, t: {}, sets: [], want: { error: "Default XMP template is empty — set it up from Settings → Vorlink Metadata" } },
  ])("$label", ({ values, t, sets, want }) => {
    expect(personDefaults(values, t, sets)).toEqual(want);
  });
});

describe("template hand-offs", () => {
  const now = 1_000_000;
  it.each([
    { label: "a fresh folder hand-off", kind: "folder" as const, raw: JSON.stringify({ folder: "/p", template: { persons: "{person_name}" }, ts: now - 1000 }), want: { kind: "folder", folder: "/p", template: { persons: "{person_name}" } } },
    { label: "older than a minute is ignored", kind: "folder" as const, raw: JSON.stringify({ folder: "/p", template: {}, ts: now - 60_001 }), want: null },
    { label: "a folder hand-off without a folder", kind: "folder" as const, raw: JSON.stringify({ template: {}, ts: now }), want: null },
    { label: "unreadable", kind: "default" as const, raw: "{", want: null },
    { label: "a default hand-off keeps only text values", kind: "default" as const, raw: JSON.stringify({ template: { persons: "{person_name}", n: 3 }, ts: now }), want: { kind: "default", template: { persons: "{person_name}" } } },
  ])("$label", ({ kind, raw, want }) => {
    expect(readHandOff(kind, raw, now)).toEqual(want);
  });

  it("keeps the ticked fields with a value", () => {
    expect(templateSelection(state({ persons: "{person_name}", city: " ", headline: "H" }, { apply: { persons: true, city: true } }))).toEqual({ persons: "{person_name}" });
  });
});

describe("the template preview's sample people", () => {
  it("carry numbers, so the number and the sequence preview", () => {
    for (const s of SAMPLES) {
      expect(previewTemplate("{person_name} #{jersey_number}", s).empty).toEqual([]);
      expect(previewTemplate("{sequence}", s).output).toBe("Ana Alder #12 of the Kestrels; Bo Young #7 of the Kestrels; Cy Mason #3 of the Owls");
    }
  });
});
