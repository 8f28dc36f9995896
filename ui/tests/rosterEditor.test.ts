// The roster editor's rules apart from the screen: ordering, team checks,
// rebuilding codes, custom-column edits and the Save sequence.
import { describe, expect, it } from "vitest";
import type { Roster } from "../src/screens/rosters/api";
import {
  compareValues,
  editCustomCell,
  headerSortClick,
  headerSorted,
  INITIAL_HEADER_SORT,
  loadOrder,
  orderRows,
  rebuildCodes,
  rowToWrite,
  saveRoster,
  teamChecks,
  teamsToAdd,
  toWorkRow,
  type EditorState,
  type SaveApi,
  type WorkRow,
} from "../src/screens/rosters/editorRules";
import { exportFileName, formatOfPath } from "../src/screens/rosters/labels";
import { jsonText, type JsonText } from "../src/host/jsonText";
import type { RosterRowCells } from "../src/host/contract";

const roster: Roster = {
  id: 5,
  name: "Kestrels",
  template_id: null,
  league: "NFL",
  teams_json: jsonText(["Kestrels"]),
  source_kind: "snap",
  source_file: null,
  auto_update: false,
  last_fetched_at: null,
  column_count: 2,
  columns_config_json: jsonText({}),
  shortcode_structure: "prefix",
  shortcode_codes_json: jsonText(["h", "a", "", ""]),
  coach_code: "hc",
  staff_code: "ac",
  mlb_coach_position_based: true,
  mlb_coach_number_based: false,
  created_at: "",
  updated_at: "",
  row_count: 1,
  current_version_id: null,
  archived_at: null,
};
const row = (p: Partial<WorkRow>) => ({ ...toWorkRow({}), ...p });

describe("ordering", () => {
  it.each([
    ["", "", 0],
    ["", "a", 1],
    ["a", "", -1],
    ["9", "10", -1],
    ["10", "9", 1],
    ["10", "10.0", -1],
    ["ä", "A", 0],
    ["b", "A", 1],
  ])("compare %j %j", (a, b, sign) => expect(Math.sign(compareValues(a, b))).toBe(sign));

  it("loads and heads rows in natural shortcode order within a team", () => {
    const rows = ["e14", "e1", "e10", "e3"].map((shortcode) => row({ shortcode, team: "Kestrels" }));
    const other = row({ shortcode: "a2", team: "Herons" });
    expect(loadOrder([...rows, other]).map((r) => r.shortcode)).toEqual(["a2", "e1", "e3", "e10", "e14"]);
    expect(headerSorted(rows, INITIAL_HEADER_SORT, false).map((r) => r.shortcode)).toEqual(["e1", "e3", "e10", "e14"]);
    expect(headerSorted(rows, [{ key: "shortcode", desc: true }], false).map((r) => r.shortcode)).toEqual(["e14", "e10", "e3", "e1"]);
  });

  it("puts common codes last, then sorts by the keys, ties in place", () => {
    const rows = [
      row({ shortcode: "hc", is_common_code: true, jersey: "" }),
      row({ shortcode: "a", jersey: "12", last_name: "Young" }),
      row({ shortcode: "b", jersey: "", last_name: "Alder" }),
      row({ shortcode: "c", jersey: "3", last_name: "Alder" }),
    ];
    const codes = (o: Parameters<typeof orderRows>[1]) => orderRows(rows, o).map((r) => r.shortcode);
    expect(codes({ primary: "jersey", primaryDesc: false, secondary: "", secondaryDesc: false })).toEqual(["c", "a", "b", "hc"]);
    expect(codes({ primary: "jersey", primaryDesc: true, secondary: "", secondaryDesc: false })).toEqual(["b", "a", "c", "hc"]);
    expect(codes({ primary: "last_name", primaryDesc: false, secondary: "jersey", secondaryDesc: true })).toEqual([
      "b",
      "c",
      "a",
      "hc",
    ]);
    expect(codes({ primary: "", primaryDesc: false, secondary: "jersey", secondaryDesc: false })).toEqual(["hc", "a", "b", "c"]);
  });

  it.each([
    ["click on the first key reverses it", false, "type", [{ key: "type", desc: true }, { key: "shortcode", desc: false }]],
    ["click on another key makes it first", false, "team", [{ key: "team", desc: false }, { key: "type", desc: false }]],
    ["shift-click on the second reverses it", true, "shortcode", [{ key: "type", desc: false }, { key: "shortcode", desc: true }]],
    ["shift-click on the first does nothing", true, "type", [{ key: "type", desc: false }, { key: "shortcode", desc: false }]],
    ["shift-click elsewhere makes it second", true, "jersey", [{ key: "type", desc: false }, { key: "jersey", desc: false }]],
  ] as const)("%s", (_l, shift, key, want) => {
    const start = [
      { key: "type" as const, desc: false },
      { key: "shortcode" as const, desc: false },
    ];
    expect(headerSortClick(start, key, shift)).toEqual(want);
  });
});

describe("teams", () => {
  const teams = [
    { id: 1, team_name: "Kestrels", prefix: "k", suffix: "" },
    { id: -2, team_name: " Ospreys ", prefix: "", suffix: "" },
    { id: -3, team_name: "Ospreys", prefix: "o", suffix: "" },
    { id: -4, team_name: "Nowhere", prefix: "", suffix: "" },
  ];
  it("teams to add are new feed teams, trimmed, once each", () => {
    expect(teamsToAdd(roster, teams, ["Kestrels", "Ospreys"])).toEqual(["Ospreys"]);
    expect(teamsToAdd({ ...roster, source_kind: "blank" }, teams, ["Ospreys"])).toEqual([]);
    expect(teamsToAdd(roster, teams, [])).toEqual([]);
  });
  it.each([
    ["fine", [teams[0]], "prefix", [], []],
    ["empty name", [teams[0], { ...teams[1], team_name: "  " }], "prefix", [], ["Every team needs a name."]],
    ["same name ignoring case", [teams[0], { ...teams[1], team_name: "KESTRELS" }], "prefix", [], ['Two teams are both named "Kestrels".']],
    [
      "a team to add without its code",
      [teams[0], teams[1]],
      "suffix",
      ["Ospreys"],
      ["Give Ospreys a suffix below — its players' codes are built from it."],
    ],
    ["no code needed under none", [teams[0], teams[1]], "none", ["Ospreys"], []],
  ] as const)("%s", (_l, t, structure, adding, want) => {
    expect(teamChecks([...t], structure, [...adding])).toEqual(want);
  });
});

describe("rebuilding codes and writing rows", () => {
  const teams = [{ id: 1, team_name: "Kestrels", prefix: "k", suffix: "" }];
  const ctx = { structure: "prefix" as const, coachCode: "hc", staffCode: "ac", league: "NFL" };
  it("rebuilds person rows, keeps common codes fixed and counts changes", () => {
    const rows = [
      row({ shortcode: "k12o", jersey: "12", position: "QB", team: "Kestrels" }),
      row({ shortcode: "typed", jersey: "12", position: "CB", team: "Kestrels" }),
      row({ shortcode: "khc", is_common_code: true }),
      row({ shortcode: "x", position: "Head Coach", team: "Kestrels" }),
    ];
    expect(rebuildCodes(rows, teams, ctx)).toEqual({ codes: ["k12o", "k12d", "khc", "khca"], changed: 2 });
    const settled = rows.map((r, i) => ({ ...r, shortcode: ["k12o", "k12d", "khc", "khca"][i] }));
    expect(rebuildCodes(settled, teams, ctx).changed).toBe(0);
  });

  it("writes trimmed values, the joined name and the corrections of a feed row", () => {
    const feedJson = JSON.stringify({ first_name: "Ana", last_name: "Alder", jersey: "12", position: "QB", team: "Kestrels" });
    const w = rowToWrite(
      row({ shortcode: " k7 ", first_name: " Ana ", last_name: "Alder", jersey: "7 ", position: "qb", team: "Kestrels", feed_json: feedJson }),
      4,
    );
    expect(w).toMatchObject({ shortcode: "k7", full_name: "Ana Alder", jersey: "7", sort_index: 4, feed_json: feedJson, locked_fields: '["jersey"]' });
    const custom = rowToWrite(row({ shortcode: "p1", full_name: " ", custom_json: jsonText({ cols: ["", "", "", "", ""] }) }), 0);
    expect(custom.full_name).toBe("p1");
    expect(custom.first_name).toBeNull();
  });

  it("edits a custom-column cell and carries the old value through the row", () => {
    const r = row({
      shortcode: "p1",
      full_name: "Ana Alder",
      jersey: "12",
      team: "Kestrels",
      custom_json: jsonText({
        cols: ["Ana Alder", "Ana Alder #12 of Kestrels", "(12)", "Kestrels12", ""],
        team_row: { col_c: { kind: "custom", text: "{team}" } },
      }),
    });
    const memory = { cols: JSON.parse(r.custom_json!).cols, full_name: r.full_name, jersey: "12", position: "", team: "Kestrels", conf: "" };
    const byName = editCustomCell(r, memory, 0, "Ana Older");
    expect(JSON.parse(byName.custom_json!)).toEqual({
      cols: ["Ana Older", "Ana Older #12 of Kestrels", "(12)", "Kestrels12", ""],
      team_row: { col_c: { kind: "custom", text: "{team}" } },
    });
    // A key the program does not take (written by an older version) is not sent back with the edit.
    const stored = toWorkRow({ custom_json: '{"cols":["Ana Alder","","","",""],"extra":1}' as JsonText<RosterRowCells> });
    expect(JSON.parse(editCustomCell(stored, { ...memory, cols: ["Ana Alder", "", "", "", ""] }, 1, "#12").custom_json!)).toEqual({
      cols: ["Ana Alder", "#12", "", "", ""],
    });
    expect(byName.full_name).toBe("Ana Older");
    const byNumber = editCustomCell(r, { ...memory }, 2, "(7)");
    expect(JSON.parse(byNumber.custom_json!).cols).toEqual(["Ana Alder", "Ana Alder #12 of Kestrels", "(7)", "Kestrels12", ""]);
    expect(byNumber.jersey).toBe("7");
  });
});

describe("save", () => {
  const state = (p: Partial<EditorState> = {}): EditorState => ({
    roster,
    name: " Kestrels 2026 ",
    teams: [
      { id: 1, team_name: "Kestrels", prefix: "k", suffix: "" },
      { id: -2, team_name: "Ospreys", prefix: "o", suffix: "" },
    ],
    rows: [row({ shortcode: "o12", jersey: "12", first_name: "Ana", last_name: "Alder", team: "Kestrels" })],
    setIds: [9, 2],
    columnCount: 3,
    config: { col2: { type: "preset", value: "name" } },
    structure: "prefix",
    coachCode: "hc",
    staffCode: "ac",
    leagueTeams: ["Kestrels", "Ospreys"],
    ...p,
  });
  function fakeApi(feed: () => Promise<unknown[]>) {
    const calls: [string, unknown][] = [];
    const rec =
      (name: string) =>
      async (...args: unknown[]) => {
        calls.push([name, args]);
        return null;
      };
    const api: SaveApi = {
      update: rec("update"),
      replaceTeamSettings: rec("replaceTeamSettings"),
      snapRoster: async (league, teams) => {
        calls.push(["snapRoster", [league, teams]]);
        return (await feed()) as never;
      },
      replaceRows: rec("replaceRows"),
      replaceCodeSetIds: rec("replaceCodeSetIds"),
    };
    return { api, calls };
  }

  it("fetches added teams first, then writes roster, teams, rows and code sets", async () => {
    const { api, calls } = fakeApi(async () => [
      { name: "Bo Young", jersey: "12", position: "QB", team: "Ospreys" },
      { name: "Cy Mason", jersey: "12", position: "CB", team: "Ospreys" },
      { name: "Not Added", jersey: "1", team: "Kestrels" },
    ]);
    const message = await saveRoster(state(), api);
    expect(calls.map(([n]) => n)).toEqual(["snapRoster", "update", "replaceTeamSettings", "replaceRows", "replaceCodeSetIds"]);
    const input = (calls[1][1] as Record<string, unknown>[])[0];
    expect(input).toMatchObject({ id: 5, name: "Kestrels 2026", teams_json: '["Kestrels","Ospreys"]', column_count: 3 });
    expect(JSON.parse(input.columns_config_json as string)).toEqual({ col2: { type: "preset", value: "name" } });
    expect(calls[2][1]).toEqual([
      5,
      [
        { team_name: "Kestrels", prefix: "k", suffix: "", sort_index: 0 },
        { team_name: "Ospreys", prefix: "o", suffix: "", sort_index: 1 },
      ],
    ]);
    const [, rows, origin] = calls[3][1] as [number, { shortcode: string; sort_index: number; prefix: string }[], string];
    expect(origin).toBe("edit");
    // o12 is held by the existing row: the added quarterback's o12o is free,
    // and the letters come from the side of the ball.
    expect(rows.map((r) => [r.shortcode, r.sort_index, r.prefix])).toEqual([
      ["o12", 0, ""],
      ["o12o", 1, "o"],
      ["o12d", 2, "o"],
    ]);
    expect(calls[4][1]).toEqual([5, [2, 9]]);
    expect(message).toBe("Saved — added 2 players from Ospreys");
  });

  it("writes nothing when fetching the added teams fails, so they stay to add", async () => {
    const { api, calls } = fakeApi(async () => {
      throw "roster feed is not configured";
    });
    await expect(saveRoster(state(), api)).rejects.toBe("roster feed is not configured");
    expect(calls.map(([n]) => n)).toEqual(["snapRoster"]);
    expect(teamsToAdd(roster, state().teams, state().leagueTeams)).toEqual(["Ospreys"]);
  });

  it("without teams to add it never calls the feed", async () => {
    const { api, calls } = fakeApi(async () => []);
    const message = await saveRoster(state({ teams: state().teams.slice(0, 1) }), api);
    expect(calls.map(([n]) => n)).toEqual(["update", "replaceTeamSettings", "replaceRows", "replaceCodeSetIds"]);
    expect((calls[0][1] as Record<string, unknown>[])[0].teams_json).toBe('["Kestrels"]');
    expect(message).toBe("Saved 1 row");
  });

  it("sends a stored team list or slot codes that do not read as their defaults, never back as they are", async () => {
    const { api, calls } = fakeApi(async () => []);
    const stored = { ...roster, teams_json: "Kestrels" as unknown as Roster["teams_json"], shortcode_codes_json: "{}" as unknown as Roster["shortcode_codes_json"] };
    await saveRoster(state({ roster: stored, teams: state().teams.slice(0, 1) }), api);
    const update = calls.find(([n]) => n === "update");
    expect((update?.[1] as Record<string, unknown>[])[0]).toMatchObject({ shortcode_codes_json: '["h","a","",""]' });
    // A list that does not read shows no teams, so the working team is one to add.
    expect((update?.[1] as Record<string, unknown>[])[0].teams_json).toBe('["Kestrels"]');
  });
});

describe("export file names", () => {
  const day = new Date(2026, 0, 5);
  it.each([
    ["Kestrels Varsity 2026!", "tsv", "kestrels-varsity-2026-2026-01-05.tsv"],
    ["  ***  ", "xlsx", "roster-2026-01-05.xlsx"],
    ["", "txt", "roster-2026-01-05.txt"],
  ])("%j", (name, ext, want) => expect(exportFileName(name, ext, day)).toBe(want));
  it.each([
    ["/a/b.XLSX", "xlsx"],
    ["/a/b.TXT", "txt"],
    ["/a/b.tsv", "tsv"],
    ["/a/b", "tsv"],
  ])("format of %s", (p, want) => expect(formatOfPath(p)).toBe(want));
});
