// Shortcode rules: folding, names, base codes, placement, football sides,
// letters, collisions, team rows and the import duplicate report.
import { describe, expect, it } from "vitest";
import {
  baseCode,
  buildTeamRow,
  collisionGroups,
  compareCodes,
  detectTeamRows,
  duplicateReport,
  findDuplicates,
  foldName,
  isFootballLeague,
  isLikelyCommonCode,
  isStaffTitle,
  joinFullName,
  letterOf,
  looksLikePerson,
  placeCode,
  readStructure,
  readTeamRowSetting,
  resolveCollisions,
  sideFreeLetter,
  sideOfBall,
  splitFeedName,
  uniqueTeamCode,
} from "../src/screens/rosters/shortcodes";
import { byCode, teamArticle } from "../src/screens/rosters/outputColumns";

describe("natural order of shortcodes", () => {
  it.each([
    { label: "numbers after the same letter compare as numbers", codes: ["e14", "e1", "e10", "e3"], want: ["e1", "e3", "e10", "e14"] },
    { label: "letters first, then the number", codes: ["h2", "a10", "h10", "a2"], want: ["a2", "a10", "h2", "h10"] },
    { label: "case does not part equal codes from their neighbours", codes: ["E10", "e2", "E1"], want: ["E1", "e2", "E10"] },
    { label: "bare numbers", codes: ["100", "20", "3"], want: ["3", "20", "100"] },
    { label: "leading zeros keep the number's place", codes: ["p010", "p9", "p011"], want: ["p9", "p010", "p011"] },
    { label: "a suffix after the number", codes: ["12b", "12a", "2z"], want: ["2z", "12a", "12b"] },
    { label: "codes without digits by letters", codes: ["hc", "ac", "Bench"], want: ["ac", "Bench", "hc"] },
  ])("$label", ({ codes, want }) => expect([...codes].sort(compareCodes)).toEqual(want));

  it("code-set rows list in the same order", () => {
    const rows = ["e14", "e1", "e10", "e3"].map((code) => ({ code }));
    expect(rows.sort(byCode).map((r) => r.code)).toEqual(["e1", "e3", "e10", "e14"]);
  });
});

describe("name folding", () => {
  it.each([
    ["o with stroke, l with stroke, sharp s, ae", "Søren Łukasz Weiß Ærø", "Soren Lukasz Weiss AEro"],
    ["accents dropped", "José Müller Ñúñez", "Jose Muller Nunez"],
    ["quotes and dashes", "O\u2019Neil \u201CJJ\u201D Smith\u2013Jones\u2014x", "O'Neil \"JJ\" Smith-Jones-x"],
    ["no-break space and thorn", "Þór\u00A0Ðiðriksson", "Thor Didriksson"],
    ["dotless and dotted i", "Iİı", "IIi"],
    ["compatibility forms", "ﬁnal ①", "final 1"],
    ["empty stays empty", "", ""],
  ])("%s", (_label, input, want) => {
    expect(foldName(input)).toBe(want);
  });
  it("leaves null as it is", () => expect(foldName(null)).toBeNull());
});

describe("feed name split and full-name join", () => {
  it.each([
    ["two words", "Ana Alder", "Ana", "Alder"],
    ["three words", "Ana de Alder", "Ana", "de Alder"],
    ["one word", "Pelé", "Pelé", ""],
    ["blanks around", "  Ana   Alder ", "Ana", "Alder"],
    ["empty", "   ", "", ""],
  ])("%s", (_l, name, first, last) => {
    expect(splitFeedName(name)).toEqual({ first, last });
  });
  it.each([
    ["Ana", "Alder", "Ana Alder"],
    ["Ana", "", "Ana"],
    ["", "Alder", "Alder"],
    ["", "", ""],
  ])("join %j %j", (first, last, want) => expect(joinFullName(first, last)).toBe(want));
});

describe("staff titles and base codes", () => {
  it.each([
    ["Head Coach", true],
    ["manager", true],
    ["Bullpen Catcher", true],
    ["Video Analyst", true],
    ["Director of Operations", true],
    ["Catcher", false],
    ["Managerial", false],
    ["", false],
  ])("staff title %j is %s", (p, want) => expect(isStaffTitle(p)).toBe(want));

  it.each([
    ["jersey wins over a title", { jersey: " 7 ", position: "Head Coach", name: "Kim Lee" }, "7"],
    ["any jersey text", { jersey: "00x", name: "Kim Lee" }, "00x"],
    ["HC gives the coach code", { position: "HC", coachCode: "k" }, "k"],
    ["empty coach code reads hc", { position: "head coach", coachCode: "" }, "hc"],
    ["manager is a head coach", { position: "Manager" }, "hc"],
    ["bullpen catcher is staff", { position: "Bullpen Catcher", staffCode: "st" }, "st"],
    ["staff default", { position: "Assistant Coach" }, "ac"],
    ["one-word name", { name: "Pelé" }, "p"],
    ["four-word name", { name: "Ana Maria de Alder" }, "aa"],
    ["nothing", {}, ""],
  ])("%s", (_l, input, want) => expect(baseCode(input)).toBe(want));
});

describe("placement by structure", () => {
  it.each([
    ["suffix", "h", "12", "12h"],
    ["prefix", "h", "12", "h12"],
    ["none", "h", "12", "12"],
    ["prefix", " h ", " 12 ", "h12"],
  ] as const)("%s %j %j", (s, team, base, want) => expect(placeCode(s, team, base)).toBe(want));
  it.each([
    ["none", "none"],
    ["suffix", "suffix"],
    ["prefix", "prefix"],
    ["weird", "prefix"],
    [null, "prefix"],
  ])("stored structure %j reads %s", (v, want) => expect(readStructure(v)).toBe(want));
});

describe("football leagues and sides of the ball", () => {
  it.each([
    ["NFL", true],
    ["n.f.l.", true],
    ["CFL", true],
    ["NCAA FBS", true],
    ["NCAA-FCS", true],
    ["NCAA D3 FB", true],
    ["Arena Football", true],
    ["NCAA MBB", false],
    ["MLS", false],
    ["", false],
  ])("league %j is football: %s", (l, want) => expect(isFootballLeague(l)).toBe(want));

  it.each([
    ["QB", "o"],
    ["cb", "d"],
    ["Defensive Tackle", "d"],
    ["DL/DE", "d"],
    ["D-Line", "d"],
    ["O-Line", "o"],
    ["K", "s"],
    ["Long Snapper", "s"],
    ["Punt Returner", "s"],
    ["Wide Receiver", "o"],
    ["TE/FB", "o"],
    ["Athlete", ""],
    ["", ""],
  ])("position %j is %j", (p, want) => expect(sideOfBall(p)).toBe(want));
});

describe("letters", () => {
  it.each([
    [0, "a"],
    [25, "z"],
    [26, "aa"],
    [27, "ab"],
    [701, "zz"],
    [702, "aaa"],
  ])("letter of %d is %s", (n, want) => expect(letterOf(n)).toBe(want));
  it("the side-free sequence skips o, d and s but no two-letter entry", () => {
    const seq = Array.from({ length: 26 }, (_, i) => sideFreeLetter(i));
    expect(seq.slice(0, 5)).toEqual(["a", "b", "c", "e", "f"]);
    expect(seq).not.toContain("o");
    expect(seq).not.toContain("s");
    expect(seq.slice(22)).toEqual(["z", "aa", "ab", "ac"]);
    expect(sideFreeLetter(26 + 23 + 5)).toBe("bf");
  });
});

describe("collision resolution", () => {
  const rows = (...codes: (string | [string, string?, boolean?])[]) =>
    codes.map((c) => (typeof c === "string" ? { code: c } : { code: c[0], position: c[1], fixed: c[2] }));
  it.each([
    ["three twins outside football", rows("12", "12", "12"), "MLS", ["12a", "12b", "12c"], 3],
    ["a lone 12a pushes the first twin to 12a2", rows("12", "12", "12", "12a"), "MLS", ["12a2", "12b", "12c", "12a"], 3],
    ["quarterback and cornerback", rows(["12", "QB"], ["12", "CB"]), "NCAA FBS", ["12o", "12d"], 2],
    ["two quarterbacks", rows(["12", "QB"], ["12", "QB"]), "NFL", ["12o", "12o2"], 2],
    [
      "no side uses the side-free letters",
      rows(["12", ""], ["12", ""], ["12", ""], ["12", ""]),
      "NFL",
      ["12a", "12b", "12c", "12e"],
      4,
    ],
    ["sides before no side", rows(["12", ""], ["12", "K"]), "NFL", ["12a", "12s"], 2],
    ["a fixed row keeps its code", rows(["h", "", true], "h"), "MLS", ["h", "ha"], 1],
    ["two fixed rows stay duplicates", rows(["h", "", true], ["h", "", true]), "MLS", ["h", "h"], 0],
    ["codes are case-sensitive", rows("A", "a"), "MLS", ["A", "a"], 0],
    ["empty codes take no part", rows("", ""), "MLS", ["", ""], 0],
  ])("%s", (_l, input, league, codes, changed) => {
    expect(resolveCollisions(input, league)).toEqual({ codes, changed });
  });
});

describe("team rows", () => {
  it.each([
    ["free code", ["12"], "h", "h"],
    ["player holds h", ["h"], "h", "ha"],
    ["h and ha taken", ["h", "ha"], "h", "hb"],
    ["empty team code", ["h"], "", ""],
  ])("unique team code: %s", (_l, used, code, want) => {
    const set = new Set(used);
    expect(uniqueTeamCode(set, code)).toBe(want);
    if (want) expect(set.has(want)).toBe(true);
  });

  it.each([
    ["blank", "", "Kestrels", ""],
    ["players_of", "", "Kestrels", "Players of the Kestrels"],
    ["players_of", "", "Real Ñandú", "Players of Real Ñandú"],
    ["team_players", "", "Kestrels", "Kestrels players"],
    ["custom", "Go {team_the}! {team}", "Kestrels", "Go the Kestrels! Kestrels"],
  ] as const)("column C %s %j of %s", (kind, text, team, want) => {
    const row = buildTeamRow({
      shortcode: "k",
      teamName: team,
      league: "NFL",
      structure: "suffix",
      teamCode: "k",
      kind,
      text,
      sortIndex: 9,
      article: teamArticle,
    });
    const custom = JSON.parse(row.custom_json!);
    expect(custom.cols).toEqual([team, want, "", "", ""]);
    expect(custom.team_row).toEqual({ col_c: { kind, text: kind === "custom" ? text : "" } });
    expect(row).toMatchObject({ full_name: team, team, prefix: "", suffix: "k", sort_index: 9, jersey: null });
    expect(detectTeamRows([{ custom_json: null }, row])).toEqual({ kind, text: kind === "custom" ? text : "" });
  });

  it.each([
    ["unparsable", "{", { enabled: true, kind: "blank", text: "" }],
    ["unknown kind", '{"enabled":false,"col_c":{"kind":"odd"}}', { enabled: true, kind: "blank", text: "" }],
    ["custom keeps text", '{"enabled":false,"col_c":{"kind":"custom","text":"x"}}', { enabled: false, kind: "custom", text: "x" }],
    ["other kinds drop text", '{"enabled":true,"col_c":{"kind":"players_of","text":"x"}}', { enabled: true, kind: "players_of", text: "" }],
  ])("template team-row setting: %s", (_l, json, want) => expect(readTeamRowSetting(json)).toEqual(want));
});

describe("checks", () => {
  it("collision groups count codes, not rows, and blanks apart", () => {
    expect(collisionGroups(["12", " 12", "12 ", "7", "7", "", "  ", "A", "a"])).toEqual({ collisions: ["12", "7"], blank: 2 });
  });

  it.each([
    ["none", ["a", "b"], ""],
    ["one group", ["p1", "x", "P1 "], '"p1" on rows 1 and 3'],
    [
      "more than three groups",
      ["d", "c", "b", "a", "a", "b", "c", "d", "d"],
      '"a" on rows 4 and 5; "b" on rows 3 and 6; "c" on rows 2 and 7; and 1 more',
    ],
  ])("duplicate report: %s", (_l, codes, want) => {
    expect(duplicateReport(findDuplicates(codes))).toBe(want);
  });
  it("duplicate groups list every row, sorted by key", () => {
    expect(findDuplicates(["b", "a", "B", "b"])).toEqual([{ key: "b", rows: [1, 3, 4] }]);
  });

  it.each([
    ["hc", true],
    [" ref ", true],
    ["k12", false],
    ["", false],
  ])("likely common code %j: %s", (c, want) => expect(isLikelyCommonCode(c)).toBe(want));
  it.each([
    ["Ana Alder", true],
    ["ANA ALDER", false],
    ["ana Alder", false],
    ["Home Team", true],
    ["", false],
  ])("looks like a person %j: %s", (c, want) => expect(looksLikePerson(c)).toBe(want));
});
