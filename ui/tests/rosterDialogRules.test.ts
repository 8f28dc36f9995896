// The roster dialogs' pure rules: a read file as rows and team settings,
// default team prefixes and the Set roster preview, code-set merges, the
// New roster checks and rows, and the roster a retry updates.
import { describe, expect, it } from "vitest";
import { buildPreview, DEFAULT_SORT, previewKeys, teamCodesJson, withDefaultPrefixes, type PreviewSetup } from "../src/screens/rosters/bindRules";
import { addAllStarters, codeSetFileName, codeSetProblem, emptyRow, mergeRows, parsePaste, rowsToWrite, sortByCode } from "../src/screens/rosters/codeSetRules";
import {
  commonCodeCandidates,
  detectedColumns,
  fileKindLabel,
  fileNames,
  importedToast,
  importProblem,
  importRows,
  importTeamSettings,
  initialCommonFlags,
  unusableFile,
} from "../src/screens/rosters/importRules";
import { sourceLabel } from "../src/screens/rosters/labels";
import { buildFeedRows, chosenTeams, createProblem, datedName } from "../src/screens/rosters/newRosterRules";
import { RosterDraft } from "../src/screens/rosters/rosterDraft";
import { DEFAULT_TEAM_ROW_SETTING } from "../src/screens/rosters/shortcodes";
import type { ImportedRow, Roster } from "../src/host/contract";
import { jsonText } from "../src/host/jsonText";

const row = (p: Partial<ImportedRow>): ImportedRow => ({
  shortcode: null,
  name: null,
  first_name: null,
  last_name: null,
  jersey: null,
  position: null,
  team: null,
  conf: null,
  league: null,
  prefix: null,
  suffix: null,
  cols: [],
  ...p,
});

describe("import wizard", () => {
  it.each([
    ["no file", null, "x", "Pick a file first"],
    ["no name", [row({ shortcode: "p1" })], "  ", "Give the roster a name"],
    ["no rows", [], "x", "File has no data rows"],
    ["no codes", [row({ name: "Ana" })], "x", "No shortcode column detected — every row needs a shortcode in the file"],
    [
      "case and blanks",
      [row({ shortcode: "P1" }), row({}), row({ shortcode: " p1 " })],
      "x",
      'Duplicate shortcodes — "p1" on rows 1 and 3. Every code must be unique within a roster; fix the file, or give each team its own prefix so "p1" becomes "hp1" and "vp1".',
    ],
    ["two blank rows are no duplicate", [row({ shortcode: "a" }), row({}), row({})], "x", null],
  ])("%s", (_label, rows, name, problem) => {
    expect(importProblem(rows, name)).toBe(problem);
  });

  it.each([
    { label: "no rows", rows: [], want: "File has no data rows" },
    { label: "every row without a code", rows: [row({ name: "Ana" }), row({ shortcode: "  ", name: "Bo" })], want: "No shortcode column detected — every row needs a shortcode in the file" },
    { label: "one row with a code is enough", rows: [row({ name: "Ana" }), row({ shortcode: "p1" })], want: null },
    { label: "duplicates are left to the Import check", rows: [row({ shortcode: "p1" }), row({ shortcode: "P1" })], want: null },
  ])("a file no import can use: $label", ({ rows, want }) => expect(unusableFile(rows)).toBe(want));

  it.each([
    ["/r/team.csv", "tsv", "csv"],
    ["/r/TEAM.CSV", "tsv", "csv"],
    ["/r/team.txt", "tsv", "txt"],
    ["/r/team.tsv", "tsv", "tsv"],
    ["/r/team.xls", "xlsx", "xls"],
    ["/r/team.xlsx", "xlsx", "xlsx"],
    ["/r/team", "tsv", "tsv"],
  ])("the source of %s read as %s is labelled %s", (path, kind, label) => expect(fileKindLabel(path, kind)).toBe(label));

  it.each([
    ["first and last", row({ first_name: " Ana ", last_name: "Ruiz", name: "ignored" }), { first: "Ana", last: "Ruiz", full: "Ana Ruiz" }],
    ["name split at its first space", row({ name: "Ana de la Cruz" }), { first: "Ana", last: "de la Cruz", full: "Ana de la Cruz" }],
    ["one word", row({ name: "Cher" }), { first: "Cher", last: "", full: "Cher" }],
    ["nothing", row({}), { first: "", last: "", full: "" }],
  ])("file names: %s", (_label, r, names) => {
    expect(fileNames(r)).toEqual(names);
  });

  const file = [
    row({ shortcode: "hp12", name: "Ana Ruiz", team: "Hawks", prefix: "h" }),
    row({ name: "Bo Lee", team: "Hawks", prefix: "h" }),
    row({ shortcode: "hp7", name: "Cy Mason", team: "Hawks", prefix: "x" }),
    row({ shortcode: "ref", name: "Referee", team: "Vipers", prefix: "v", suffix: "s" }),
  ];

  it("keeps the first row's prefix per team, skips rows without a code and keeps the gaps", () => {
    expect(importTeamSettings(file)).toEqual([
      { team_name: "Hawks", prefix: "h", suffix: "", sort_index: 0 },
      { team_name: "Vipers", prefix: "v", suffix: "s", sort_index: 1 },
    ]);
    const flags = initialCommonFlags(file);
    expect([...flags]).toEqual([3]);
    const plan = importRows(file, flags);
    expect(plan.rows.map((r) => [r.shortcode, r.sort_index, r.prefix, r.is_common_code])).toEqual([
      ["hp12", 0, "h", false],
      ["hp7", 2, "x", false],
      ["ref", 3, "v", true],
    ]);
    expect(importedToast(plan, 2)).toBe("Imported 3 rows (1 as common code) (skipped 1 with no shortcode), 2 code sets assigned");
    expect(importedToast(importRows(file, new Set()), 0)).toBe("Imported 3 rows (skipped 1 with no shortcode)");
  });

  it("takes code-replacement columns over as they are, with the code as a missing name", () => {
    const plan = importRows([row({ shortcode: " tck ", cols: ["tackles", "", "", "", ""], prefix: "p" })], new Set());
    expect(plan.rows[0]).toMatchObject({ shortcode: "tck", full_name: "tck", prefix: "", custom_json: '{"cols":["tackles","","","",""]}' });
    expect(detectedColumns([row({ shortcode: "a", cols: ["x", "y"], jersey: "1" })])).toEqual(["shortcode", "B", "C", "jersey"]);
    expect(detectedColumns([row({ shortcode: "a", name: "A", team: "T" })])).toEqual(["shortcode", "name", "team"]);
  });

  it.each([
    ["names without numbers", [row({ shortcode: "ana", name: "Ana Ruiz" }), row({ shortcode: "bo", name: "Bo Lee" })], []],
    ["numbers beside codes", [row({ shortcode: "p12", name: "Ana Ruiz" }), row({ shortcode: "hc", name: "Head Coach" })], [1]],
    ["a code set's rows", [row({ shortcode: "fg", cols: ["field goal"] }), row({ shortcode: "td", cols: ["touchdown"] })], [0, 1]],
  ])("common codes flagged when read: %s", (_label, rows, flagged) => expect([...initialCommonFlags(rows)]).toEqual(flagged));

  it.each([
    ["tsv", "/r/team.csv", "Uploaded · CSV"],
    ["tsv", "/r/team.TXT", "Uploaded · TXT"],
    ["tsv", null, "Uploaded · TSV"],
    ["xlsx", "/r/old.xls", "Uploaded · XLS"],
    ["xlsx", "/r/team.xlsx", "Uploaded · XLSX"],
    ["snap", "/r/team.csv", "Tarnsvale"],
  ])("a %s roster from %s is listed as %s", (kind, file, label) => expect(sourceLabel(kind, file)).toBe(label));

  it("lists person-like common codes first", () => {
    const c = commonCodeCandidates([row({ shortcode: "ref", name: "referee" }), row({ shortcode: "hc", name: "Head Coach" }), row({ shortcode: "p1" })]);
    expect(c.map((x) => [x.code, x.personLike])).toEqual([
      ["hc", true],
      ["ref", false],
    ]);
  });
});

describe("Set roster", () => {
  it.each([
    ["first letters", ["Kestrels", "Owls"], [], ["k", "o"]],
    ["same first letter at once", ["Kestrels", "Kites"], [], ["k", "i"]],
    ["letters of known teams are taken", ["Kites"], [["Kestrels", "k"]], ["i"]],
    ["every letter of the name taken: the alphabet from the team's place", ["Kk"], [["A", "k"]], ["b"]],
  ] as [string, string[], [string, string][], string[]][])("default prefixes: %s", (_label, selection, known, prefixes) => {
    const current = new Map(known.map(([t, p]) => [t, { prefix: p, suffix: "" }]));
    const all = [...known.map(([t]) => t), ...selection];
    const next = withDefaultPrefixes(all, current);
    expect(selection.map((t) => next.get(t)!.prefix)).toEqual(prefixes);
  });

  it("keeps twin feed rows apart by their keys", () => {
    const r = { name: "Ana", jersey: "1", team: "K" };
    expect(previewKeys([r, r, { ...r, jersey: "2" }])).toEqual(["K\0Ana\u00001", "K\0Ana\u00001\u00001", "K\0Ana\u00002"]);
  });

  const setup = (p: Partial<PreviewSetup>): PreviewSetup => ({
    league: "L",
    selection: ["Kestrels"],
    codes: new Map([["Kestrels", { prefix: "k", suffix: "" }]]),
    structure: "prefix",
    coachCode: "hc",
    staffCode: "ac",
    edits: {},
    deleted: new Set(),
    added: [],
    sort: DEFAULT_SORT,
    ...p,
  });
  const feed = [
    { name: "Bo Young", jersey: "12", team: "Kestrels" },
    { name: "Cy Mason", position: "Head Coach", team: "Kestrels" },
    { name: "Ana Alder", jersey: "3", team: "Kestrels" },
    { name: "Di Park", jersey: "12", team: "Owls" },
    { name: "Ed Free", jersey: "9" },
  ];

  it("builds codes, resolves twins, sorts numbers first and keeps rows without a team", () => {
    const p = buildPreview([...feed, { name: "Al Twin", jersey: "12", team: "Kestrels" }], setup({}));
    expect(p.rows.map((r) => r.shortcode)).toEqual(["k3", "9", "k12a", "k12b", "khc"]);
    expect(p.changed).toBe(2);
  });

  it("keeps an edit through a deselection and counts a typed duplicate as a collision", () => {
    const key = previewKeys(feed)[0];
    const p = buildPreview(feed, setup({ edits: { [key]: { shortcode: "k3" } } }));
    expect(p.collisions).toBe(0);
    expect(p.rows.find((r) => r.key === key)!.shortcode).toBe("k3");
    expect(p.rows.filter((r) => r.shortcode.startsWith("k3")).map((r) => r.shortcode).sort()).toEqual(["k3", "k3a"]);
    const both = buildPreview(feed, setup({ edits: { [key]: { shortcode: "x" }, [previewKeys(feed)[2]]: { shortcode: "x" } } }));
    expect(both.collisions).toBe(1);
  });

  it("fills missing team codes with h and a", () => {
    expect(teamCodesJson(["K"], new Map([["K", { prefix: "k", suffix: "s" }]]), "suffix")).toBe('["s","a","",""]');
  });
});

describe("code sets", () => {
  it("widens the column count to the widest pasted value and skips codes present in any case", () => {
    const rows = [{ code: "ref", values: ["Referee", "", "", "", ""] }, emptyRow()];
    const m = mergeRows(rows, parsePaste("hc,Head coach\nx\ta\t\tc\n\nREF\tagain"), 2);
    expect(m.columnCount).toBe(4);
    expect(m.rows!.map((r) => r.code)).toEqual(["ref", "hc", "x", ""]);
    expect(m.toast.text).toBe("Imported 2 rows (1 duplicate skipped)");
    expect(mergeRows(rows, parsePaste("REF"), 2).toast.text).toBe("All pasted codes are already in this set");
    expect(mergeRows(rows, parsePaste("\tonly a value"), 2).toast.text).toBe("No rows found — expected code in column A");
  });

  it("adds the starters not present yet", () => {
    const first = addAllStarters([emptyRow()], "hockey");
    expect(first.toast.text).toBe("Added 11 Hockey codes");
    const again = addAllStarters(first.rows!, "soccer");
    expect(again.toast.text).toBe("Added 10 Soccer codes (4 already present)");
    expect(addAllStarters(again.rows!, "hockey").toast.text).toBe("All 11 Hockey codes are already in this set");
  });

  it("drops values beyond the column count and rows without a code when saving", () => {
    const rows = [
      { code: " a ", values: ["b", "c", "d", "", ""] },
      { code: "", values: ["lost", "", "", "", ""] },
    ];
    expect(rowsToWrite(rows, 3)).toEqual([{ code: "a", col_b: "b", col_c: "c", col_d: null, col_e: null, col_f: null, sort_index: 0 }]);
    expect(codeSetProblem("n", 3, [...rows, { code: "A", values: ["", "", "", "", ""] }])).toBe('Duplicate code "A" — codes must be unique within the set');
    expect(codeSetProblem("n", 7, rows)).toBe("Column count must be 2–6");
  });

  it("sorts numbers within codes and leaves empty codes last", () => {
    const r = (code: string) => ({ code, values: ["", "", "", "", ""] });
    expect(sortByCode([r(""), r("a10"), r("A2"), r("b")]).map((x) => x.code)).toEqual(["A2", "a10", "b", ""]);
    expect(codeSetFileName("Ref & Coach!", "2026-12-16")).toBe("Ref-Coach-2026-12-16.tsv");
    expect(codeSetFileName("!!", "2026-12-16")).toBe("codes-2026-12-16.tsv");
  });
});

describe("New roster", () => {
  const slots = (teams: string[], codes = ["h", "a", "", ""]) => ({ count: 2, teams: [...teams, "", "", ""].slice(0, 4), codes });

  it.each([
    ["no name", "", "L", slots(["K"]), "Give the roster a name"],
    ["no league", "n", "", slots(["K"]), "Pick a league"],
    ["no team", "n", "L", slots(["", ""]), "Pick at least one team"],
    ["codes differing only in case", "n", "L", slots(["K", "O"], ["h", "H", "", ""]), 'Two teams share code "H" — adjust before saving'],
    ["fine", "n", "L", slots(["K", "O"]), null],
  ])("%s", (_label, name, league, s, text) => {
    expect(createProblem(name, league, s)?.text ?? null).toBe(text);
  });

  it("gives a team in the AWAY slot alone the AWAY code", () => {
    expect(chosenTeams(slots(["", "Owls"]))).toEqual([{ team: "Owls", code: "a" }]);
  });

  it("names the roster by date, league and teams", () => {
    expect(datedName("NFL", ["Kestrels", " ", "Owls"], new Date(2026, 0, 5))).toBe("26-0105 NFL: Kestrels vs Owls");
    expect(datedName("", ["Kestrels"])).toBe("");
  });

  it("gives a team row a letter when a player holds its code under no structure", () => {
    const rows = buildFeedRows({
      feed: [{ name: "Ana Alder", jersey: "7", team: "Owls" }, { name: "Bø Lind", jersey: "8", team: "Stray" }],
      chosen: [{ team: "Owls", code: "7" }],
      league: "L",
      structure: "none",
      coachCode: "",
      staffCode: "",
      teamRows: DEFAULT_TEAM_ROW_SETTING,
    });
    expect(rows.map((r) => [r.shortcode, r.full_name, r.sort_index])).toEqual([
      ["7", "Ana Alder", 0],
      ["8", "Bø Lind", 1], // stored as the feed spells it
      ["7a", "Owls", 2],
    ]);
  });
});

describe("a roster created before a failed step", () => {
  it("is updated by the retry and deleted when the dialog gives up", async () => {
    const store = new Map<number, Roster>();
    let next = 1;
    const api = {
      create: async (input: { name: string }) => {
        const id = next++;
        store.set(id, { id, name: input.name, teams_json: "[]", source_kind: "tsv", auto_update: false } as Roster);
        return id;
      },
      get: async (id: number) => store.get(id) ?? null,
      update: async (input: { id: number; name: string }) => {
        store.set(input.id, { ...store.get(input.id)!, ...input });
        return null;
      },
      remove: async (id: number) => {
        store.delete(id);
        return null;
      },
    };
    const draft = new RosterDraft(api);
    const base = { teams_json: jsonText<string[]>([]), source_kind: "tsv", auto_update: false };
    expect(await draft.write({ ...base, name: "first" })).toBe(1);
    expect(await draft.write({ ...base, name: "retry" })).toBe(1);
    expect([...store.values()].map((r) => r.name)).toEqual(["retry"]);
    await draft.abandon();
    expect(store.size).toBe(0);
    expect(await draft.write({ ...base, name: "kept" })).toBe(2);
    draft.finish();
    // A step after the finished part fails and is retried: still the same roster.
    expect(await draft.write({ ...base, name: "kept again" })).toBe(2);
    await draft.abandon();
    expect([...store.values()].map((r) => r.name)).toEqual(["kept again"]);
  });
});
