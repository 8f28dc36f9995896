// Output columns: presets, long forms, coach formats, position dictionaries,
// team names and tokens, and the export tables.
import { describe, expect, it } from "vitest";
import {
  buildExportTable,
  cellText,
  checkedRowCells,
  codeSetExportTable,
  columnsConfigText,
  customCols,
  displayTeamName,
  loadExportTable,
  ofTeamPhrase,
  isColumnsConfig,
  positionInfo,
  readColumnsConfig,
  resolveTeamTokens,
  rowCells,
  rowCellsText,
  staffAbbreviation,
  teamArticle,
  writeColumnsConfig,
  type CoachEntry,
  type ColumnsConfig,
  type ExportInput,
  type Person,
} from "../src/screens/rosters/outputColumns";

const player: Person = { fullName: "Ana Alder", jersey: "12", position: "QB", team: "Kestrels", conf: "North" };
const coach: Person = { fullName: "Kim Lee", jersey: "", position: "Head Coach", team: "Kestrels" };
const nfl = { league: "NFL", mlbPositionBased: true };
const preset = (value: string) => ({ type: "preset" as const, value });

describe("presets for a player", () => {
  it.each([
    ["", ""],
    ["name", "Ana Alder"],
    ["firstName", "Ana"],
    ["lastName", "Alder"],
    ["number1", "12"],
    ["number2", "#12"],
    ["number3", "(12)"],
    ["pos1", "QB"],
    ["pos2", "quarterback"],
    ["pos3", "Quarterback"],
    ["team", "Kestrels"],
    ["conf", "North"],
    ["long1", "Kestrels Ana Alder (12)"],
    ["long2", "Ana Alder #12 of the Kestrels"],
    ["long3", "Kestrels quarterback Ana Alder"],
    ["long4", "Kestrels quarterback Ana Alder (12)"],
    ["unknown", ""],
  ])("%j → %j", (value, want) => expect(cellText(player, preset(value), undefined, nfl)).toBe(want));

  it.each([
    ["number2 without a jersey", "number2", ""],
    ["number3 without a jersey", "number3", ""],
    ["long1 without a jersey", "long1", "Kestrels Ana"],
    ["long2 without team or jersey", "long2", "Ana"],
    ["lastName of one word", "lastName", "Ana"],
  ])("%s", (_l, value, want) => {
    const lone: Person = { fullName: "Ana", jersey: "", position: "", team: value === "long1" ? "Kestrels" : "" };
    expect(cellText(lone, preset(value), undefined, nfl)).toBe(want);
  });

  // Folding is for comparing names only: what is written keeps the roster's spelling.
  it.each([
    ["long2", "Søren Ærø", "Søren Ærø #12 of the Kestrels"],
    ["name", "Sofía Núñez", "Sofía Núñez"],
    ["lastName", "Sofía Núñez", "Núñez"],
  ])("keeps the spelling of the name in %s", (value, fullName, want) => {
    expect(cellText({ ...player, fullName }, preset(value), undefined, nfl)).toBe(want);
    expect(cellText({ ...player, fullName }, { type: "custom", value: "{name}" }, undefined, nfl)).toBe(fullName);
  });
});

describe("long forms of coaching staff", () => {
  it.each([
    ["long1", "Kestrels Head Coach Kim Lee"],
    ["long2", "Kim Lee Head Coach of the Kestrels"],
    ["long3", "Kestrels head coach Kim Lee"],
    ["long4", "Kestrels head coach Kim Lee"],
  ])("head coach without a jersey, %s", (form, want) => expect(cellText(coach, preset(form), undefined, nfl)).toBe(want));

  it.each([
    ["jersey 5 outside MLB reads like a player", { ...coach, jersey: "5" }, nfl, "Kim Lee #5 of the Kestrels"],
    [
      "MLB manager with a number keeps the title form",
      { ...coach, jersey: "5", position: "Manager" },
      { league: "MLB", mlbPositionBased: true },
      "Kim Lee Manager of the Kestrels",
    ],
    [
      "MLB with the position-based flag off",
      { ...coach, jersey: "5", position: "Manager" },
      { league: "MLB", mlbPositionBased: false },
      "Kim Lee #5 of the Kestrels",
    ],
  ])("%s", (_l, person, ctx, want) => expect(cellText(person, preset("long2"), undefined, ctx)).toBe(want));
});

describe("coach formats", () => {
  const coachIn = (value: string): CoachEntry => ({ type: "preset", value });
  it.each([
    ["nameCommaPosOfTeamLower", "Kim Lee, head coach of the Kestrels,"],
    ["teamPosNameLower", "Kestrels head coach Kim Lee"],
    ["namePosOfTeamLower", "Kim Lee head coach of the Kestrels"],
    ["posNameSentence", "Head coach Kim Lee"],
    ["posNameTitle", "Head Coach Kim Lee"],
    ["nameCommaPosOfTeamTitle", "Kim Lee, Head Coach of the Kestrels,"],
    ["teamPosNameTitle", "Kestrels Head Coach Kim Lee"],
    ["namePosOfTeamTitle", "Kim Lee Head Coach of the Kestrels"],
    ["posNameLower", "head coach Kim Lee"],
    ["unknownFormat", "Kim Lee Head Coach of the Kestrels"],
  ])("%s in a long2 column", (format, want) => {
    expect(cellText(coach, preset("long2"), coachIn(format), nfl)).toBe(want);
  });

  it.each([
    ["custom coach format", preset("long1"), { type: "custom", value: "{name} ({pos_title})" }, coach, "Kim Lee (Head Coach)"],
    ["no team drops the of-team part", preset("long2"), coachIn("nameCommaPosOfTeamLower"), { ...coach, team: "" }, "Kim Lee, head coach,"],
    ["players keep the column format", preset("long2"), coachIn("posNameTitle"), player, "Ana Alder #12 of the Kestrels"],
    ["a plain preset ignores the coach format", preset("name"), coachIn("posNameTitle"), coach, "Kim Lee"],
    [
      "a custom column takes the coach format",
      { type: "custom" as const, value: "{first}" },
      coachIn("teamPosNameLower"),
      coach,
      "Kestrels head coach Kim Lee",
    ],
  ] as const)("%s", (_l, column, c, person, want) => {
    expect(cellText(person, column, c as CoachEntry, nfl)).toBe(want);
  });
});

describe("custom formats", () => {
  it.each([
    ["{first} #{jersey} - {team}", player, "Ana #12 - Kestrels"],
    ["{FIRST}{#}{Jersey_Parens} {of_team}", player, "Ana#12(12) of the Kestrels"],
    ["{last}/{jersey_hash}/{pos}/{position}/{pos_lower}/{pos_title}/{conf}", player, "Alder/#12/QB/QB/quarterback/Quarterback/North"],
    ["{name}{#}{jersey_parens}", { ...player, jersey: "" }, "Ana Alder"],
    ["{of_team}", { ...player, team: "" }, ""],
    ["${name}$&", player, "$Ana Alder$&"],
  ])("%j", (format, person, want) => {
    expect(cellText(person, { type: "custom", value: format }, undefined, nfl)).toBe(want);
  });
});

describe("position dictionaries and staff titles", () => {
  it.each([
    ["NFL", "qb", { abbr: "QB", lower: "quarterback", title: "Quarterback" }],
    ["NFL", "RB", { abbr: "RB", lower: "running back", title: "Running Back" }],
    ["NCAA D2 FCS", "CB", { abbr: "CB", lower: "cornerback", title: "Cornerback" }],
    ["CFL", "QB", { abbr: "QB", lower: "", title: "QB" }],
    ["NBA", "G", { abbr: "G", lower: "guard", title: "Guard" }],
    ["MLS", "G", { abbr: "G", lower: "goalkeeper", title: "Goalkeeper" }],
    ["NHL", "D", { abbr: "D", lower: "defenseman", title: "Defenseman" }],
    ["MLB", "1B", { abbr: "1B", lower: "first baseman", title: "First Baseman" }],
    ["MLB", "LHP", { abbr: "LHP", lower: "left-handed pitcher", title: "Left-handed Pitcher" }],
    ["", "Special Teams Coordinator", { abbr: "ST Coord", lower: "special teams coordinator", title: "Special Teams Coordinator" }],
    ["", "Video Analyst", { abbr: "Video Analyst", lower: "video analyst", title: "Video Analyst" }],
    ["", "HEAD COACH", { abbr: "HC", lower: "head coach", title: "Head Coach" }],
    ["", "wr", { abbr: "WR", lower: "", title: "WR" }],
    ["", "", { abbr: "", lower: "", title: "" }],
  ])("%j %j", (league, pos, want) => expect(positionInfo(league, pos)).toEqual(want));

  it.each([
    ["Assistant Pitching Coach", "Asst PC"],
    ["Head Coach Emeritus", "HC"],
    ["Strength Coach", "COACH"],
    ["Recruiting Coordinator", "COORD"],
    ["Trainer", null],
  ])("staff abbreviation of %j", (title, want) => expect(staffAbbreviation(title)).toBe(want));
});

describe("team names", () => {
  it.each([
    ["Kestrels", "NFL", "the "],
    ["FC Dallas", "MLS", ""],
    ["Orlando City SC", "MLS", ""],
    ["Real Salt Lake", "MLS", ""],
    ["sporting Kansas City", "MLS", ""],
    ["Inter Miami CF", "MLS", ""],
    ["Minnesota United", "MLS", ""],
    ["LAFC", "MLS", ""],
    ["Portland Timbers", "MLS", "the "],
    ["FCB Kings", "NBA", "the "],
    ["Club América", "Liga MX", ""],
    ["Netherlands", "FIFA World Cup 26", "the "],
    ["Brazil", "FIFA World Cup 26", ""],
    ["", "NFL", ""],
  ])("article of %j in %j", (team, league, want) => expect(teamArticle(team, league)).toBe(want));

  it.each([
    ["santos", "Liga MX", "Santos Laguna"],
    ["América", "Leagues Cup 26", "Club América"],
    ["Türkiye", "FIFA World Cup 26", "Turkey"],
    ["United States", "FIFA World Cup 26", "USA"],
    ["Santos", "MLS", "Santos"],
  ])("display name of %j in %j", (team, league, want) => expect(displayTeamName(team, league)).toBe(want));

  it("of-team phrase", () => {
    expect(ofTeamPhrase("Kestrels ", "NFL")).toBe("of the Kestrels");
    expect(ofTeamPhrase("FC Ospreys", "MLS")).toBe("of FC Ospreys");
    expect(ofTeamPhrase("", "MLS")).toBe("");
  });
});

describe("team tokens", () => {
  const teams = [
    { team_name: "Kestrels", sort_index: 0 },
    { team_name: "FC Ospreys", sort_index: 1 },
    { team_name: "Far", sort_index: 7 },
  ];
  it.each([
    ["{team1}", teams, "MLS", "Kestrels"],
    ["{TEAM1_THE} fans", teams, "MLS", "the Kestrels fans"],
    ["{team2_the}", teams, "MLS", "FC Ospreys"],
    ["Go {team3_the}", teams, "MLS", "Go "],
    ["plain text", teams, "MLS", "plain text"],
    ["{team1_the}", [{ team_name: "América", sort_index: 0 }], "Liga MX", "Club América"],
    ["{team1}", [{ team_name: "Søgne", sort_index: 0 }], "", "Søgne"],
  ])("%j", (value, t, league, want) => expect(resolveTeamTokens(value, t, league)).toBe(want));
});

describe("columns configuration", () => {
  it.each([
    ["unparsable", "nope", {}],
    ["array", "[1]", {}],
    [
      "types, values and coach entries",
      '{"col2":{"type":"x","value":5,"coach":{"type":"custom","value":""}},"col3":{"type":"custom","value":"{name}","coach":{"type":"p","value":"posNameTitle"}},"style":{"long":"long9"}}',
      {
        col2: { type: "preset", value: "" },
        col3: { type: "custom", value: "{name}", coach: { type: "preset", value: "posNameTitle" } },
        style: { long: "long2" },
      },
    ],
  ])("reads %s", (_l, json, want) => expect(readColumnsConfig(json)).toEqual(want));

  it("writes only set columns up to the count, and the style", () => {
    const config: ColumnsConfig = { col2: preset("name"), col3: preset(""), col4: preset("team"), style: { long: "long3" } };
    expect(JSON.parse(writeColumnsConfig(config, 4))).toEqual({ col2: preset("name"), col4: preset("team"), style: { long: "long3" } });
    expect(JSON.parse(writeColumnsConfig(config, 3))).toEqual({ col2: preset("name"), style: { long: "long3" } });
  });

  // A stored text sent back must be one the program takes: kept as it is when
  // it holds a configuration, else rewritten from what the page reads in it,
  // which shows the same.
  it.each([
    ["the default layout", "{}", true],
    ["set columns, a coach format and a style", '{"col2":{"type":"custom","value":"{name}","coach":{"type":"preset","value":"posNameTitle"}},"style":{"long":"long4"}}', true],
    ["a column left empty", '{"col3":{}}', true],
    ["an unknown column", '{"col2":{"type":"preset","value":"name"},"col9":{"type":"preset","value":"team"}}', false],
    ["an unknown type", '{"col2":{"type":"x","value":"name"}}', false],
    ["a number as the value", '{"col2":{"type":"preset","value":5}}', false],
    ["an unknown long form", '{"style":{"long":"long9"}}', false],
    ["a misspelt coach key", '{"col2":{"type":"preset","value":"name","coach":{"type":"preset","vaule":"x"}}}', false],
    ["an array", "[]", false],
    ["no JSON", "nope", false],
  ])("sends back %s %s", (_l, text, kept) => {
    const sent = columnsConfigText(text);
    expect(sent === text).toBe(kept);
    expect(isColumnsConfig(JSON.parse(sent))).toBe(true);
    expect(readColumnsConfig(sent)).toEqual(readColumnsConfig(text));
  });

  it("a roster row with one configured column leaves the others empty", () => {
    const row = { full_name: "Ana Alder", jersey: "12", position: "QB", team: "Kestrels" };
    expect(rowCells(row, { col3: preset("long2") }, nfl)).toEqual(["", "Ana Alder #12 of the Kestrels", "", "", ""]);
    expect(rowCells(row, { style: { long: "long1" } }, nfl)).toEqual([
      "Ana Alder",
      "Kestrels Ana Alder (12)",
      "12",
      "Kestrels",
      "quarterback",
    ]);
  });
});

describe("a row's own cells", () => {
  const team = '{"cols":["Hawks","Players of the Hawks","","",""],"team_row":{"col_c":{"kind":"players_of","text":""}}}';
  it.each([
    ["columns", '{"cols":["Ann","#7","","",""]}', '{"cols":["Ann","#7","","",""]}'],
    ["a team row", team, team],
    ["none", null, null],
    ["an unknown key beside the columns", '{"cols":["Ann"],"note":1}', '{"cols":["Ann","","","",""]}'],
    ["a number among the columns", '{"cols":["Ann",7]}', '{"cols":["Ann","","","",""]}'],
    [
      "an unknown team-row kind",
      '{"cols":["Hawks"],"team_row":{"col_c":{"kind":"everyone","text":""}}}',
      '{"cols":["Hawks","","","",""]}',
    ],
    [
      "a team row without its text",
      '{"team_row":{"col_c":{"kind":"custom"}}}',
      '{"team_row":{"col_c":{"kind":"custom","text":""}}}',
    ],
    ["a text that holds nothing the page reads", '{"colz":[]}', null],
    ["no JSON", "cols", null],
  ])("sends back %s", (_l, text, want) => {
    expect(checkedRowCells(text)).toBe(want);
    expect(customCols(checkedRowCells(text))).toEqual(customCols(text));
  });

  it("writes the columns, then a team row's mark", () => {
    expect(rowCellsText(["a", "", "", "", ""], { kind: "blank", text: "" })).toBe(
      '{"cols":["a","","","",""],"team_row":{"col_c":{"kind":"blank","text":""}}}',
    );
    expect(rowCellsText(null, null)).toBeNull();
  });
});

describe("export table", () => {
  const base: ExportInput = {
    league: "NFL",
    columnCount: 2,
    config: {},
    mlbPositionBased: true,
    rows: [{ shortcode: "k12", full_name: "Ana Alder", jersey: "12", position: "QB", team: "Kestrels" }],
    teams: [{ team_name: "Kestrels", sort_index: 0 }],
    codeSets: [[{ code: "hc2", col_b: "Coach of {team1_the}", col_c: "x", col_d: null }]],
  };
  const customRow = (code: string, cols: string[]) => ({ shortcode: code, full_name: code, custom_json: JSON.stringify({ cols }) });

  it.each([
    [
      "column count 2 gives the default header",
      base,
      ["shortcode", "Full Name", "Long Form 2", "Number → 12"],
      [
        ["k12", "Ana Alder", "Ana Alder #12 of the Kestrels", "12"],
        ["hc2", "Coach of the Kestrels", "x", ""],
      ],
      true,
    ],
    [
      "column count 5 widens the default layout, style long4",
      { ...base, columnCount: 5, config: { style: { long: "long4" as const } }, codeSets: [] },
      ["shortcode", "Full Name", "Long Form 4", "Number → 12", "Team Name"],
      [["k12", "Ana Alder", "Kestrels quarterback Ana Alder (12)", "12", "Kestrels"]],
      true,
    ],
    [
      "configured columns",
      { ...base, columnCount: 4, config: { col2: { type: "custom" as const, value: "{first}" }, col3: preset("number3") } },
      ["shortcode", "Column B", "Number → (12)", ""],
      [
        ["k12", "Ana", "(12)", ""],
        ["hc2", "Coach of the Kestrels", "x", ""],
      ],
      false,
    ],
    [
      "every row with its own columns: no header, widest used column, no code sets",
      { ...base, rows: [customRow("c1", ["A", "", "x", "", ""]), customRow("c2", ["B", " ", "", "", ""])] },
      [],
      [
        ["c1", "A", "", "x"],
        ["c2", "B", " ", ""],
      ],
      false,
    ],
    [
      "one row without its own columns switches to the layout",
      { ...base, codeSets: [], rows: [customRow("c1", ["A", "B", "C", "D", "E"]), ...base.rows] },
      ["shortcode", "Full Name", "Long Form 2", "Number → 12"],
      [
        ["c1", "A", "B", "C"],
        ["k12", "Ana Alder", "Ana Alder #12 of the Kestrels", "12"],
      ],
      true,
    ],
  ])("%s", (_l, input, header, rows, defaultLayout) => {
    expect(buildExportTable(input)).toEqual({ header, rows, defaultLayout });
  });

  it("code-set export keeps its width within 1 to 5 and its rows in sort order", () => {
    const rows = [
      { code: "b", col_b: "2", sort_index: 1 },
      { code: "a", col_b: "1", col_c: "z", sort_index: 0 },
    ];
    expect(codeSetExportTable(3, rows)).toEqual({
      header: ["code", "Column B", "Column C"],
      rows: [
        ["a", "1", "z"],
        ["b", "2", ""],
      ],
    });
    expect(codeSetExportTable(1, rows).header).toEqual(["code", "Column B"]);
    expect(codeSetExportTable(9, rows).header).toHaveLength(6);
  });

  it("the loader falls back to the template's sets and counts a failed set as empty", async () => {
    const answers: Record<string, unknown> = {
      rosters_get: { id: 4, league: "MLS", template_id: 9, column_count: 2, columns_config_json: "{}", mlb_coach_position_based: false },
      roster_rows_list: [{ shortcode: "7", full_name: "Bo Young", jersey: "7", team: "FC Ospreys" }],
      roster_code_set_assignments_for_roster: [],
      code_set_assignments_for_template: [1, 2],
      roster_team_settings_list: [{ team_name: "FC Ospreys", sort_index: 0 }],
    };
    const calls: string[] = [];
    const call = async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
      calls.push(cmd);
      if (cmd === "code_set_rows_list") {
        if (args.setId === 2) throw "no such set";
        return [
          { code: "z", col_b: "{team1_the} fans" },
          { code: "a", col_b: "home" },
        ] as T;
      }
      return answers[cmd] as T;
    };
    const table = await loadExportTable(4, call);
    expect(table.rows).toEqual([
      ["7", "Bo Young", "Bo Young #7 of FC Ospreys", "7"],
      ["a", "home", "", ""],
      ["z", "FC Ospreys fans", "", ""],
    ]);
    await expect(loadExportTable(5, async <T,>() => null as T)).rejects.toThrow("roster 5 not found");
  });
});
