// Refresh from the roster feed over a fake feed answer: held corrections kept
// and released, ambiguous keys, team rows, messages and a failing fetch mark.
import { describe, expect, it } from "vitest";
import {
  baselineText,
  buildCorrectionIndex,
  countCorrected,
  readBaseline,
  readHeld,
  recordCorrections,
  refreshRoster,
  refreshSummary,
  RosterRefreshError,
  type FeedRow,
  type StoredRow,
} from "../src/screens/rosters/refresh";
import { buildTeamRow } from "../src/screens/rosters/shortcodes";
import { teamArticle } from "../src/screens/rosters/outputColumns";

const roster = {
  id: 3,
  source_kind: "snap",
  league: "NFL",
  teams_json: '["Kestrels","Ospreys"]',
  shortcode_structure: "prefix",
  coach_code: "hc",
  staff_code: "ac",
};
const settings = [
  { team_name: "Kestrels", prefix: "k", suffix: "", sort_index: 0 },
  { team_name: "Ospreys", prefix: "o", suffix: "", sort_index: 1 },
];
const baseline = (first: string, last: string, jersey: string, position: string, team: string) =>
  JSON.stringify({ first_name: first, last_name: last, jersey, position, team });
const stored = (p: Partial<StoredRow>): StoredRow => ({ shortcode: "x", ...p });

// A fake back end: the commands the refresh calls, with the written rows kept.
function fakeBackEnd(feed: FeedRow[], current: StoredRow[], opts: { failMark?: boolean; r?: object } = {}) {
  const calls: string[] = [];
  const written: { rows?: Record<string, unknown>[]; origin?: string } = {};
  const call = async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push(cmd);
    switch (cmd) {
      case "rosters_get":
        return (args.id === 3 ? { ...roster, ...opts.r } : null) as T;
      case "roster_team_settings_list":
        return settings as T;
      case "roster_snap_roster":
        expect(args).toEqual({ league: "NFL", teams: ["Kestrels", "Ospreys"] });
        return feed as T;
      case "roster_rows_list":
        return current as T;
      case "roster_rows_replace":
        written.rows = args.rows as Record<string, unknown>[];
        written.origin = args.origin as string;
        return { changed: true, version_id: 1, row_count: written.rows.length } as T;
      case "rosters_mark_fetched":
        if (opts.failMark) throw "database is locked";
        return null as T;
    }
    throw new Error(`unexpected ${cmd}`);
  };
  return { call, calls, written };
}

describe("baseline, held fields and the recording of corrections", () => {
  it.each([
    ["unparsable", "{", null],
    ["not an object", "[1]", null],
    ["missing and non-string fields read empty", '{"first_name":"Ana","jersey":12}', { first_name: "Ana", last_name: "", jersey: "", position: "", team: "" }],
  ])("baseline %s", (_l, json, want) => expect(readBaseline(json)).toEqual(want));

  it.each([
    ["unparsable", "{", null],
    ["with a misspelt key", '{"first_name":"Ana","jerssey":"7"}', '{"first_name":"Ana","last_name":"","jersey":"","position":"","team":""}'],
    ["already whole", '{"first_name":"Ana","last_name":"Li","jersey":"7","position":"QB","team":"Hawks"}', '{"first_name":"Ana","last_name":"Li","jersey":"7","position":"QB","team":"Hawks"}'],
  ])("a stored baseline %s is sent back as what it reads as", (_l, json, want) => expect(baselineText(json)).toBe(want));

  it.each([
    ["unknown names ignored, field order kept", '["team","bogus","jersey"]', ["jersey", "team"]],
    ["not an array", '{"a":1}', []],
    ["unparsable", "[", []],
    ["absent", null, []],
  ])("held %s", (_l, json, want) => expect(readHeld(json)).toEqual(want));

  const feedSaid = baseline("Ana", "Alder", "12", "QB", "Kestrels");
  const values = (p: Partial<Record<string, string>>) => ({
    first_name: "Ana",
    last_name: "Alder",
    jersey: "12",
    position: "QB",
    team: "Kestrels",
    ...p,
  });
  it.each([
    ["no baseline passes through and holds nothing", values({ jersey: "9" }), null, null],
    ["an edit is held", values({ jersey: "9", last_name: "Older" }), feedSaid, '["jersey","last_name"]'],
    ["an edit equal to the feed (case, accent, blanks) holds nothing", values({ last_name: " ÁLDER " }), feedSaid, null],
  ])("%s", (_l, v, feedJson, locked) => {
    expect(recordCorrections(v, feedJson)).toEqual({ feed_json: feedJson, locked_fields: locked });
  });

  it("counts rows that hold a field", () => {
    expect(countCorrected([stored({ locked_fields: '["jersey"]' }), stored({ locked_fields: "[]" }), stored({})])).toBe(1);
  });

  it("drops a key that two corrections claim", () => {
    const b = baseline("Ana", "Alder", "12", "QB", "Kestrels");
    const index = buildCorrectionIndex([
      stored({ feed_json: b, locked_fields: '["position"]' }),
      stored({ feed_json: b, locked_fields: '["position"]' }),
      stored({ feed_json: b, locked_fields: '["position"]' }),
    ]);
    expect(index.size).toBe(0);
  });
});

describe("refresh merge", () => {
  const feed: FeedRow[] = [
    { name: "Ana Alder", jersey: "12", position: "QB", team: "Kestrels", conf: "North", league: "NFL" },
    { name: "Bo Young", jersey: "12", position: "CB", team: "Kestrels" },
    { name: "Cy Mason", jersey: "3", position: "TE", team: "Elsewhere" },
    { name: "Dee Nolan", jersey: "", position: "Head Coach", team: "Ospreys" },
    { name: "Free Agent", jersey: "44" },
  ];

  it("builds rows in feed order with codes, baselines and side-of-the-ball letters", async () => {
    const { call, calls, written } = fakeBackEnd(feed, []);
    const result = await refreshRoster(3, call);
    expect(calls).toEqual([
      "rosters_get",
      "roster_team_settings_list",
      "roster_snap_roster",
      "roster_rows_list",
      "roster_rows_replace",
      "rosters_mark_fetched",
    ]);
    expect(written.origin).toBe("refresh");
    expect(written.rows!.map((r) => [r.shortcode, r.full_name, r.team, r.prefix, r.sort_index, r.locked_fields])).toEqual([
      ["k12o", "Ana Alder", "Kestrels", "k", 0, null],
      ["k12d", "Bo Young", "Kestrels", "k", 1, null],
      ["ohc", "Dee Nolan", "Ospreys", "o", 2, null],
      ["44", "Free Agent", null, "", 3, null],
    ]);
    expect(written.rows![0]).toMatchObject({ conf: "North", league: "NFL", first_name: "Ana", last_name: "Alder" });
    expect(readBaseline(written.rows![1].feed_json as string)).toEqual({
      first_name: "Bo",
      last_name: "Young",
      jersey: "12",
      position: "CB",
      team: "Kestrels",
    });
    expect(result).toEqual({ rowCount: 4, collisions: 2, held: 0, released: [] });
  });

  const heldJersey = stored({
    first_name: "Ana",
    last_name: "Alder",
    jersey: "7",
    position: "QB",
    team: "Kestrels",
    feed_json: baseline("Ana", "Alder", "12", "QB", "Kestrels"),
    locked_fields: '["jersey"]',
  });
  const heldLast = stored({
    first_name: "Bo",
    last_name: "Yöung",
    jersey: "5",
    position: "CB",
    team: "Kestrels",
    feed_json: baseline("Bo", "Yung", "5", "CB", "Kestrels"),
    locked_fields: '["last_name"]',
  });

  it.each([
    [
      "keeping: a held jersey stays, codes follow it, the baseline keeps the feed's number; a caught-up name is released",
      true,
      [heldJersey, heldLast],
      [
        ["k7", "7", '["jersey"]', "12"],
        ["k5", "5", null, "5"],
      ],
      { held: 1, released: ["Last name"], collisions: 0 },
    ],
    [
      "using the feed drops every correction",
      false,
      [heldJersey, heldLast],
      [
        ["k12", "12", null, "12"],
        ["k5", "5", null, "5"],
      ],
      { held: 0, released: [], collisions: 0 },
    ],
    [
      "two corrections with the same keys apply to nobody",
      true,
      [heldJersey, { ...heldJersey }],
      [
        ["k12", "12", null, "12"],
        ["k5", "5", null, "5"],
      ],
      { held: 0, released: [], collisions: 0 },
    ],
    [
      "a correction without a baseline is found by its current values",
      true,
      [stored({ first_name: "Bo", last_name: "Young", jersey: "5", team: "Kestrels", position: "S", locked_fields: '["position"]' })],
      [
        ["k12", "12", null, "12"],
        ["k5", "5", '["position"]', "5"],
      ],
      { held: 1, released: [], collisions: 0 },
    ],
  ])("%s", async (_l, keep, current, want, counts) => {
    const twoPlayers = [feed[0], { ...feed[1], jersey: "5" }];
    const { call, written } = fakeBackEnd(twoPlayers, current);
    const result = await refreshRoster(3, call, keep);
    expect(
      written.rows!.map((r) => [r.shortcode, r.jersey, r.locked_fields, readBaseline(r.feed_json as string)!.jersey]),
    ).toEqual(want);
    expect(result).toEqual({ rowCount: 2, ...counts });
    if (keep && counts.released.length) expect(written.rows![1].last_name).toBe("Young");
  });

  it("a corrected player who left the feed is dropped with his correction", async () => {
    const gone = { ...heldJersey, first_name: "Zed", feed_json: baseline("Zed", "Alder", "99", "QB", "Kestrels") };
    const { call, written } = fakeBackEnd(feed.slice(0, 1), [gone]);
    const result = await refreshRoster(3, call);
    expect(written.rows!.map((r) => r.shortcode)).toEqual(["k12"]);
    expect(result.held).toBe(0);
  });

  it("rebuilds one team row per team after the players, lettering a code a player holds", async () => {
    const teamRow = buildTeamRow({
      shortcode: "k",
      teamName: "Kestrels",
      league: "NFL",
      structure: "prefix",
      teamCode: "k",
      kind: "players_of",
      text: "",
      sortIndex: 0,
      article: teamArticle,
    });
    const { call, written } = fakeBackEnd(
      [{ name: "Dee Nolan", jersey: "", position: "Head Coach", team: "Ospreys" }, { name: "Opal", jersey: "", team: "Kestrels" }],
      [teamRow as StoredRow],
      {},
    );
    // "Opal" with no jersey gets the initial "o" after the team code k: "ko"; the
    // Ospreys coach is "ohc"; the team codes k and o are free.
    settings[1].prefix = "ohc";
    try {
      const result = await refreshRoster(3, call);
      expect(written.rows!.map((r) => [r.shortcode, r.full_name, r.sort_index])).toEqual([
        ["ohchc", "Dee Nolan", 0],
        ["ko", "Opal", 1],
        ["k", "Kestrels", 2],
        ["ohc", "Ospreys", 3],
      ]);
      expect(JSON.parse(written.rows![2].custom_json as string).cols[1]).toBe("Players of the Kestrels");
      expect(result).toEqual({ rowCount: 4, collisions: 0, held: 0, released: [] });
    } finally {
      settings[1].prefix = "o";
    }
  });

  it("a team code already used by a player gets a letter and counts as a collision", async () => {
    const teamRow = buildTeamRow({
      shortcode: "o",
      teamName: "Ospreys",
      league: "NFL",
      structure: "prefix",
      teamCode: "o",
      kind: "blank",
      text: "",
      sortIndex: 0,
      article: teamArticle,
    });
    settings[0].prefix = "";
    try {
      const { call, written } = fakeBackEnd([{ name: "Opal", jersey: "", team: "Kestrels" }], [teamRow as StoredRow]);
      const result = await refreshRoster(3, call);
      expect(written.rows!.map((r) => r.shortcode)).toEqual(["o", "oa"]);
      expect(result.collisions).toBe(1);
    } finally {
      settings[0].prefix = "k";
    }
  });

  it.each([
    ["missing roster", { id: 8 }, "roster 8 not found"],
    ["file roster", { r: { source_kind: "tsv" } }, "Refresh isn't supported for tsv rosters."],
    ["no league", { r: { league: null } }, "Roster has no league — can't refresh from the Tarnsvale Roster Feed."],
    ["bad teams", { r: { teams_json: "{" } }, "Roster teams_json is malformed."],
    ["no teams", { r: { teams_json: "[]" } }, "Roster has no teams selected."],
  ])("%s fails with the user's message and writes nothing", async (_l, o, message) => {
    const { call, calls } = fakeBackEnd(feed, [], { r: (o as { r?: object }).r });
    const err = await refreshRoster((o as { id?: number }).id ?? 3, call).catch((e) => e);
    expect(err).toBeInstanceOf(RosterRefreshError);
    expect(err.message).toBe(message);
    expect(calls).not.toContain("roster_rows_replace");
  });

  it("a failing fetch mark fails after the rows are written", async () => {
    const { call, written } = fakeBackEnd(feed.slice(0, 1), [], { failMark: true });
    await expect(refreshRoster(3, call)).rejects.toBe("database is locked");
    expect(written.rows).toHaveLength(1);
  });

  it.each([
    [{ rowCount: 4, collisions: 0, held: 0, released: [] }, ""],
    [{ rowCount: 4, collisions: 1, held: 2, released: [] }, " · 1 collision disambiguated · 2 manual corrections kept"],
    [
      { rowCount: 4, collisions: 2, held: 1, released: ["Last name", "Jersey"] },
      " · 2 collisions disambiguated · 1 manual correction kept · feed caught up on Last name, Jersey — now tracking again",
    ],
  ])("summary %#", (r, want) => expect(refreshSummary(r)).toBe(want));
});
