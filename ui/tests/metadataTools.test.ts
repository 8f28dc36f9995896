// Rules of the metadata editor's tools: the templates manager, sharing,
// token sets and favourites, roster shortcodes, and rows pasted or imported
// into a camera-serial set with its steps moved.
import { describe, expect, it } from "vitest";
import type { MatchKey } from "../src/screens/metadata/brantleEval";
import { importIntoStep, importedCells, moveStep, parsePasted } from "../src/screens/metadata/brantleImport";
import { parseColumnLabels, type Bindings, type DraftRow } from "../src/screens/metadata/brantleRules";
import { RETURN_MS, choiceDiffers, noneLabel, returnOffered, setNameOf } from "../src/screens/metadata/brantleChoice";
import { deleteTemplates, parseTemplates, renameInProfiles, renameTemplate, shareToast, type NamedTemplate, type Templates } from "../src/screens/metadata/templateRules";
import { readPublishReply, templatePayload } from "../src/screens/teamLibrary/publish";
import { photoFieldValues, withPhotoValues } from "../src/screens/metadata/editorTools";
import { MULTIPLE } from "../src/screens/metadata/fieldCatalog";
import { expandTypedShortcode, filterShortcodes, newTokenSetId, parseFavorites, parseTokenSets, shortcodeDelimiter, shortcodeText, tokenSections } from "../src/screens/metadata/tokenSets";
import type { ImportedRow, TokenCatalogEntry } from "../src/host/contract";

const t = (more: Partial<NamedTemplate> = {}): NamedTemplate => ({ values: {}, apply: {}, mode: {}, brantleSetId: null, ...more });
const locked = (key: string) => t({ team: { item_key: key, version: 2, locked: true } });
const all: Templates = { Default: t(), Game: t({ values: { city: "Oslo" } }), Team: locked("k1"), Other: locked("k2"), Spare: t() };

describe("stored templates", () => {
  it.each([
    { label: "missing setting", raw: null, want: ["Default"] },
    { label: "not JSON", raw: "{oops", want: ["Default"] },
    { label: "an array", raw: "[1]", want: ["Default"] },
    { label: "Default missing goes first", raw: '{"B":{},"A":{}}', want: ["Default", "B", "A"] },
    { label: "stored order kept", raw: '{"B":{},"Default":{},"A":{}}', want: ["B", "Default", "A"] },
  ])("$label", ({ raw, want }) => {
    expect(Object.keys(parseTemplates(raw))).toEqual(want);
  });

  it("keeps readable members and drops the rest", () => {
    const raw = JSON.stringify({ G: { values: { city: "Oslo", n: 3 }, apply: { city: true, x: "yes" }, mode: { keywords: "append", city: "merge" }, brantleSetId: -2, team: { item_key: "k", version: 3, locked: true } } });
    expect(parseTemplates(raw).G).toEqual({ values: { city: "Oslo" }, apply: { city: true }, mode: { keywords: "append" }, brantleSetId: null, team: { item_key: "k", version: 3, locked: true } });
  });

  it("reads a marker of the older spelling, and never takes a template named __proto__", () => {
    const parsed = parseTemplates('{"__proto__":{"values":{"x":"y"}},"G":{"team":{"itemKey":"old","version":2}}}');
    expect(Object.keys(parsed)).toEqual(["Default", "G"]);
    expect(parsed.G.team).toEqual({ item_key: "old", version: 2 });
    expect(Object.getPrototypeOf(parsed)).toBeNull();
  });
});

describe("the photos' own values in the editor", () => {
  const row = (tags: Record<string, string>) => ({ file_path: "/p.jpg", tags });
  it.each([
    ["the written tag wins over the IPTC fallback", [row({ "XMP-photoshop:Headline": "Regatta", "IPTC:Headline": "Old" })], "headline", "Regatta"],
    ["an IPTC-only value is shown", [row({ "IPTC:City": "Bergen" })], "city", "Bergen"],
    ["photos that agree show the value", [row({ "IPTC:City": "Bergen" }), row({ "XMP-photoshop:City": "Bergen" })], "city", "Bergen"],
    ["photos that differ show the mixed marker", [row({ "IPTC:City": "Bergen" }), row({ "IPTC:City": "Oslo" })], "city", MULTIPLE],
    ["a value on one photo only is mixed", [row({}), row({ "IPTC:City": "Oslo" })], "city", MULTIPLE],
    ["a slot takes its item", [row({ "XMP-photoshop:SupplementalCategories": "a, b, c" })], "supp_cat_2", "b"],
  ])("%s", (_label, rows, id, expected) => {
    expect(photoFieldValues(rows)[id]).toBe(expected);
  });

  it("fills only the fields not ticked for writing", () => {
    const state = { values: { headline: "To write", city: "Typed earlier" }, apply: { headline: true }, mode: {}, brantleSetId: null };
    const next = withPhotoValues(state, { headline: "In the file", city: "Bergen", credit: "" });
    expect(next.values).toEqual({ headline: "To write", city: "Bergen", credit: "" });
    expect(next.apply).toEqual({ headline: true });
  });
});

describe("renaming a template", () => {
  it.each([
    { label: "Default", from: "Default", to: "X", want: { error: "The Default template can't be renamed" } },
    { label: "locked by the team", from: "Team", to: "X", want: { error: "Locked by your team" } },
    { label: "blank name", from: "Game", to: "   ", want: { error: "Enter a name" } },
    { label: "taken name", from: "Game", to: "Spare", want: { error: '"Spare" already exists' } },
    { label: "unchanged name", from: "Game", to: " Game ", want: { unchanged: true } },
  ])("$label", ({ from, to, want }) => {
    expect(renameTemplate(all, from, to)).toEqual(want);
  });

  it("keeps the order and the template's contents under the trimmed name", () => {
    const out = renameTemplate(all, "Game", "  Final ");
    if (!("templates" in out)) throw new Error("refused");
    expect(out.name).toBe("Final");
    expect(Object.keys(out.templates)).toEqual(["Default", "Final", "Team", "Other", "Spare"]);
    expect(out.templates.Final.values).toEqual({ city: "Oslo" });
  });

  it.each([
    { label: "profiles naming it are rewritten, others kept", raw: JSON.stringify({ Default: { templateName: "Game", x: 1 }, B: { templateName: "Other" } }), want: { Default: { templateName: "Final", x: 1 }, B: { templateName: "Other" } } },
    { label: "no profile names it", raw: JSON.stringify({ Default: { templateName: "Other" } }), want: null },
    { label: "unreadable setting", raw: "{", want: null },
    { label: "missing setting", raw: null, want: null },
  ])("ingest profiles: $label", ({ raw, want }) => {
    const out = renameInProfiles(raw, "Game", "Final");
    expect(out === null ? null : JSON.parse(out)).toEqual(want);
  });
});

describe("deleting templates", () => {
  it.each([
    { label: "one locked", names: ["Team", "Game"], want: { error: '"Team" is locked by your team' } },
    { label: "several locked", names: ["Team", "Other", "Game"], want: { error: "2 of those are locked by your team" } },
    { label: "Default", names: ["Default", "Game"], want: { error: "Can't delete the Default template" } },
    { label: "one", names: ["Game"], want: { toast: 'Deleted "Game"', left: ["Default", "Team", "Other", "Spare"] } },
    { label: "several", names: ["Game", "Spare"], want: { toast: "Deleted 2 templates", left: ["Default", "Team", "Other"] } },
  ])("$label", ({ names, want }) => {
    const out = deleteTemplates(all, names);
    expect("error" in out ? { error: out.error } : { toast: out.toast, left: Object.keys(out.templates) }).toEqual(want);
  });
});

describe("sharing with the team", () => {
  it("sends the template without its camera-serial set and team record", () => {
    const stored = t({ values: { city: "Oslo" }, apply: { city: true }, mode: { keywords: "append" }, brantleSetId: 4, team: { item_key: "k", version: 1 } });
    expect(templatePayload("Game", stored)).toEqual({ v: 1, name: "Game", template: { values: { city: "Oslo" }, apply: { city: true }, mode: { keywords: "append" } } });
  });
  it("reads the publish reply's versions and refuses a reply without them", () => {
    expect(readPublishReply('{"version":2,"config_version":7,"x":1}')).toEqual({ version: 2, config_version: 7 });
    for (const bad of ["", "null", '{"version":1}', '{"version":"1","config_version":2}', "<html>"]) expect(() => readPublishReply(bad)).toThrow();
  });
  it("words the first share and later updates", () => {
    expect([shareToast("Game", 1), shareToast("Game", 4)]).toEqual(['"Game" shared with the team.', '"Game": team copy updated (v4).']);
  });
});

describe("token sets and favourites", () => {
  it("drops sets without id or name and keeps the rest", () => {
    const raw = JSON.stringify([{ id: "ts_1", name: "Coach", text: "Coach Ann", placeholder: "{coach}", fieldId: "persons" }, { id: "", name: "x" }, { id: "ts_2" }, 7, { id: "ts_3", name: "Bare" }]);
    expect(parseTokenSets(raw)).toEqual([
      { id: "ts_1", name: "Coach", text: "Coach Ann", placeholder: "{coach}", fieldId: "persons" },
      { id: "ts_3", name: "Bare", text: "", placeholder: "", fieldId: null },
    ]);
    expect([parseTokenSets("nope"), parseTokenSets(null)]).toEqual([[], []]);
  });
  it("names a new set by time and five random characters", () => {
    expect(newTokenSetId(36 ** 3, () => 0.5)).toBe("ts_1000_iiiii");
    expect(newTokenSetId()).toMatch(/^ts_[0-9a-z]+_[0-9a-z]{5}$/);
  });
  it("reads favourites as distinct names", () => {
    expect(parseFavorites('["team","team",3,"","city"]')).toEqual(["team", "city"]);
  });

  const catalog: TokenCatalogEntry[] = [
    { name: "person_name", label: "Person Name", category: "subject", example: "" },
    { name: "fullname", label: "Full name", category: "subject", example: "" },
    { name: "team", label: "Team", category: "subject", example: "" },
    { name: "shoot_date", label: "Shoot Date", category: "job", example: "" },
    { name: "camera_serial", label: "Camera Serial", category: "photo", example: "" },
  ];
  const headings = (s: ReturnType<typeof tokenSections>) => s.map((x) => [x.heading, x.tokens.map((k) => k.name)]);
  it.each([
    { label: "hidden tokens left out", favs: [], search: "", want: [["Person", ["person_name", "team"]], ["Job", ["shoot_date"]], ["Date & camera", ["camera_serial"]]] },
    { label: "favourites first, in their order, not repeated", favs: ["camera_serial", "team", "gone"], search: "", want: [["Favorites", ["camera_serial", "team"]], ["Person", ["person_name"]], ["Job", ["shoot_date"]]] },
    { label: "search by label", favs: [], search: " shoot d", want: [["Job", ["shoot_date"]]] },
    { label: "search by name", favs: ["team"], search: "_SER", want: [["Date & camera", ["camera_serial"]]] },
    { label: "a hidden token cannot be searched up", favs: [], search: "fullname", want: [] },
  ])("token list: $label", ({ favs, search, want }) => {
    expect(headings(tokenSections(catalog, favs, search))).toEqual(want);
  });
});

describe("roster shortcodes", () => {
  const rows = [
    { code: "12", name: "Ann Lee", cells: ["Ann Lee", "Ann Lee #12", "12"] },
    { code: "C1", name: "Coach Bo", cells: ["", "Coach Bo (Head Coach)"] },
  ];
  const lookup = (code: string) => {
    const r = rows.find((x) => x.code.toLowerCase() === code);
    return r ? shortcodeText(r, 1) : null;
  };

  it.each([
    { label: "one character", setting: "/", want: "/" },
    { label: "unset", setting: null, want: "\\" },
    { label: "two characters", setting: "//", want: "\\" },
    { label: "empty", setting: "", want: "\\" },
  ])("delimiter: $label", ({ setting, want }) => {
    expect(shortcodeDelimiter(setting)).toBe(want);
  });

  it.each([
    { label: "a typed code becomes its column", value: "Shot of \\12\\ today", delim: "\\", want: { value: "Shot of Ann Lee #12 today", caret: 19 } },
    { label: "case does not matter", value: "/c1/", delim: "/", want: { value: "Coach Bo (Head Coach)", caret: 21 } },
    { label: "an unknown code stays, a later known one is taken", value: "\\99\\ and \\12\\", delim: "\\", want: { value: "\\99\\ and Ann Lee #12", caret: 20 } },
    { label: "one delimiter only", value: "\\12", delim: "\\", want: null },
    { label: "a blank between is no code", value: "\\12 \\", delim: "\\", want: null },
    { label: "a dot delimiter is taken literally", value: "x.12.", delim: ".", want: { value: "xAnn Lee #12", caret: 12 } },
  ])("$label", ({ value, delim, want }) => {
    expect(expandTypedShortcode(value, delim, lookup)).toEqual(want);
  });

  it("filters by code or name and falls back to the first column", () => {
    expect(filterShortcodes(rows, " bo").map((r) => r.code)).toEqual(["C1"]);
    expect(filterShortcodes(rows, "1").map((r) => r.code)).toEqual(["12", "C1"]);
    expect([shortcodeText(rows[0], 4), shortcodeText(rows[1], 0)]).toEqual(["Ann Lee", ""]);
  });
});

describe("rows pasted or imported into a camera-serial set", () => {
  const row = (key_index: number, match_value: string, col_b = "", col_c = ""): DraftRow => ({ key_index, match_value, col_b, col_c, col_d: "", col_e: "", col_f: "" });
  const brief = (rows: DraftRow[]) => rows.map((r) => [r.key_index, r.match_value, r.col_b, r.col_c, r.col_d].join("|"));

  it("splits lines at tabs when a line has one, else at commas", () => {
    expect(parsePasted(" 101 \tAnn, Lee\t x \r\n\n  \n102, Bo ,Half 2\n")).toEqual([
      ["101", "Ann, Lee", "x"],
      ["102", "Bo", "Half 2"],
    ]);
  });

  it("takes a code file's code and columns, and a person list's name", () => {
    const base: ImportedRow = { shortcode: null, name: null, first_name: null, last_name: null, jersey: null, position: null, team: null, conf: null, league: null, prefix: null, suffix: null, cols: [] };
    expect(importedCells([{ ...base, shortcode: "A1", cols: ["Ann", "Half 1"] }, { ...base, shortcode: "B2", name: "Bo" }, { ...base, name: "No code" }])).toEqual([
      ["A1", "Ann", "Half 1"],
      ["B2", "Bo"],
      ["", "No code"],
    ]);
  });

  const existing = [row(0, "101", "Ann"), row(0, ""), row(1, "X9", "Cy"), row(1, "")];
  it.each([
    { label: "no match values", cells: [["", "Ann"], [" "]], want: { kind: "error", message: "No rows found — expected the match value in column A" } },
    { label: "all already there", cells: [["101"], [" 101 ", "Bo"]], want: { kind: "info", message: "All imported values are already in this step" } },
  ])("$label: nothing changes", ({ cells, want }) => {
    expect(importIntoStep(existing, 0, 2, cells)).toEqual(want);
  });

  it("adds what is new after the kept rows; the step loses its empty rows, other steps keep theirs", () => {
    const out = importIntoStep(existing, 0, 2, [["101", "dup"], ["102", "Bo"], ["x9", "", "", "Half"], ["102", "again"]]);
    if (out.kind !== "success") throw new Error(out.message);
    expect(out.message).toBe("Imported 2 rows (2 duplicates skipped)");
    expect(out.columnCount).toBe(4);
    expect(brief(out.rows)).toEqual(["0|101|Ann||", "1|X9|Cy||", "1||||", "0|102|Bo||", "0|x9|||Half", "0||||"]);
  });

  it.each([
    { label: "stays when nothing wide is added", count: 3, cells: [["a", "b"]], want: 3 },
    { label: "never above six", count: 2, cells: [["a", "1", "2", "3", "4", "5", "6", "7"]], want: 6 },
    { label: "one row, one skip", count: 2, cells: [["a"], ["A"]], want: 2, message: "Imported 1 row (1 duplicate skipped)" },
  ])("column count $label", ({ count, cells, want, message }) => {
    const out = importIntoStep([], 0, count, cells);
    if (out.kind !== "success") throw new Error(out.message);
    expect(out.columnCount).toBe(want);
    if (message) expect(out.message).toBe(message);
  });

  const keys: MatchKey[] = [
    { source: "exif", tag: "ExifIFD:SerialNumber", transform: "exact", fills: ["col_b"] },
    { source: "folder", transform: "contains", fills: ["col_c"] },
    { source: "filename", transform: "prefix", fills: ["col_b"] },
  ];
  const rows = [row(0, "S1"), row(1, "101"), row(2, "IMG"), row(1, "102")];
  it.each([
    { label: "down", i: 0, dir: 1 as const, want: { keys: ["folder", "exif", "filename"], rows: ["0|101", "0|102", "1|S1", "2|IMG"] } },
    { label: "up", i: 2, dir: -1 as const, want: { keys: ["exif", "filename", "folder"], rows: ["0|S1", "1|IMG", "2|101", "2|102"] } },
  ])("moves a step $label with its rows", ({ i, dir, want }) => {
    const out = moveStep(keys, rows, i, dir);
    expect(out && { keys: out.keys.map((k) => k.source), rows: out.rows.map((r) => `${r.key_index}|${r.match_value}`) }).toEqual(want);
  });
  it("does not move past either end", () => {
    expect([moveStep(keys, rows, 0, -1), moveStep(keys, rows, 2, 1)]).toEqual([null, null]);
  });
});

describe("the editor's choice of camera-serial set", () => {
  const b: Bindings = { templates: {}, folders: { "/s/a": 1, "/s/b": 2, "/s/c": 1 }, fallback: 3 };
  const none: Bindings = { templates: {}, folders: {}, fallback: null };
  const nameOf = setNameOf([
    { id: 1, name: "Bodies" },
    { id: 2, name: "Cards" },
    { id: 3, name: "Everyone" },
  ]);
  it.each([
    { label: "one bound folder", folders: ["/s/a"], b, want: 'None (the folder uses "Bodies")' },
    { label: "folders bound alike", folders: ["/s/a", "/s/c"], b, want: 'None (the folders use "Bodies")' },
    { label: "folders bound apart", folders: ["/s/a", "/s/b"], b, want: "None (bindings vary by folder)" },
    { label: "a bound and an unbound folder differ", folders: ["/s/a", "/s/x"], b, want: "None (bindings vary by folder)" },
    { label: "unbound folder takes the default", folders: ["/s/x"], b, want: 'None (the default uses "Everyone")' },
    { label: "no photos: the default", folders: [], b, want: 'None (the default uses "Everyone")' },
    { label: "nothing bound", folders: ["/s/x"], b: none, want: "None" },
    { label: "a deleted set", folders: ["/s/x"], b: { ...none, fallback: 9 }, want: "None (the default uses set 9)" },
  ])("None reads: $label", ({ folders, b, want }) => {
    expect(noneLabel(folders, b, nameOf)).toBe(want);
  });

  it.each([
    { label: "nothing chosen", chosen: null, folders: ["/s/a"], want: false },
    { label: "the folder's own set", chosen: 1, folders: ["/s/a", "/s/c"], want: false },
    { label: "one folder bound elsewhere", chosen: 1, folders: ["/s/a", "/s/b"], want: true },
    { label: "the default of an unbound folder", chosen: 3, folders: ["/s/x"], want: false },
    { label: "another set than the default, no photos", chosen: 2, folders: [], want: true },
  ])("this screen only: $label", ({ chosen, folders, want }) => {
    expect(choiceDiffers(chosen, folders, b)).toBe(want);
  });

  const now = 10_000_000;
  it.each([
    { label: "just now", raw: String(now - 1000), want: true },
    { label: "at the limit", raw: String(now - RETURN_MS), want: true },
    { label: "too old", raw: String(now - RETURN_MS - 1), want: false },
    { label: "from the future", raw: String(now + 3_600_000), want: false },
    { label: "missing", raw: null, want: false },
    { label: "blank", raw: " ", want: false },
    { label: "not a time", raw: "soon", want: false },
  ])("the way back to the editor: $label", ({ raw, want }) => {
    expect(returnOffered(raw, now)).toBe(want);
  });

  it("reads stored column labels, trimmed, without other names or non-text", () => {
    expect(parseColumnLabels('{"col_b":" Photographer ","col_c":5,"col_d":"  ","col_g":"x","col_f":"Half"}')).toEqual({ col_b: "Photographer", col_f: "Half" });
    expect([parseColumnLabels("[1]"), parseColumnLabels("nope")]).toEqual([{}, {}]);
  });
});
