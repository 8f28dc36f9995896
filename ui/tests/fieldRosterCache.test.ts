import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests, type Transport } from "../src/host/bridge";
import { resetFieldRosterCacheForTests } from "../src/frame/fieldRosterCache";
import { cachedRoster, writeFieldRosterCache } from "../src/screens/rosters/fieldRosterCache";
import type { Call } from "../src/screens/rosters/fieldRequests";
import { rosterRecord } from "./rosterRecord";
import type { RosterColumns, RosterRow, RosterRowCells, TeamSettingRow } from "../src/host/contract";
import { jsonText, type JsonText } from "../src/host/jsonText";

// A text stored by an older version, which need not hold the cells document.
const stored = (text: string) => text as JsonText<RosterRowCells>;

const row = (more: Partial<RosterRow>): RosterRow => ({
  id: 1,
  roster_id: 7,
  shortcode: "o12",
  first_name: "Ann",
  last_name: "Lee",
  full_name: "Ann Lee",
  jersey: "12",
  position: "QB",
  team: "Owls",
  conf: null,
  league: null,
  prefix: "o",
  suffix: "",
  custom_json: null,
  sort_index: 0,
  is_common_code: false,
  feed_json: null,
  locked_fields: null,
  ...more,
});
const team = (team_name: string, sort_index: number): TeamSettingRow => ({ id: sort_index, roster_id: 7, team_name, prefix: "", suffix: "", sort_index });

describe("roster cache member", () => {
  it("uses the five default columns when none is configured and renders the person", () => {
    const m = cachedRoster(rosterRecord(7), [row({ jersey: " #12a " })], []);
    expect(m.column_info.map((c) => c.preset_value)).toEqual(["name", "long2", "number1", "team", "pos2"]);
    expect(m.column_info.map((c) => c.index)).toEqual([1, 2, 3, 4, 5]);
    const [r] = m.rows;
    expect(r.cells).toHaveLength(5);
    expect(r.cells[0]).toBe("Ann Lee");
    expect(r.cells[3]).toBe("Owls");
    expect(r).toMatchObject({ shortcode: "o12", is_common_code: false, jersey: " #12a ", name: "Ann Lee", team: "Owls", position: "QB" });
    expect(r.person).toMatchObject({ person_name: "Ann Lee", first_name: "Ann", last_name: "Lee", jersey_number: "12", team: "Owls" });
    expect(r.person?.long).toBe(r.person?.long2);
  });

  it("lists only configured columns, a custom one with an empty preset, and honours the long style", () => {
    const config = jsonText<RosterColumns>({
      col2: { type: "preset", value: "lastName" },
      col4: { type: "custom", value: "{first}!" },
      style: { long: "long3" },
    });
    const m = cachedRoster(rosterRecord(7, { columns_config_json: config }), [row({})], []);
    expect(m.column_info).toEqual([
      { index: 1, preset_value: "lastName" },
      { index: 3, preset_value: "" },
    ]);
    expect(m.rows[0].cells).toEqual(["Lee", "", "Ann!", "", ""]);
    expect(m.rows[0].person?.long).toBe(m.rows[0].person?.long3);
  });

  it("keeps a row's own cells and resolves team slots only in common-code rows", () => {
    const rows = [
      row({ shortcode: "t", custom_json: stored(JSON.stringify({ cols: ["{team1} vs {team2}", 5, "x"] })), is_common_code: true, full_name: "", jersey: null }),
      row({ shortcode: "p", custom_json: jsonText({ cols: ["{team1}"] }) }),
      row({ shortcode: "bad", custom_json: stored("not json") }),
    ];
    const m = cachedRoster(rosterRecord(7), rows, [team("Owls", 0), team("Hawks", 1), team("Extra", 9)]);
    expect(m.rows[0].cells).toEqual(["Owls vs Hawks", "", "x", "", ""]);
    expect(m.rows[0].person).toBeNull();
    expect(m.rows[0].jersey).toBe("");
    expect(m.rows[1].cells).toEqual(["{team1}", "", "", "", ""]);
    expect(m.rows[2].cells[0]).toBe("Ann Lee");
  });
});

describe("writeFieldRosterCache", () => {
  it("reads every roster and stores one document; a failed read stores nothing", async () => {
    const sent: { cmd: string; args: Record<string, unknown> }[] = [];
    const answers: Record<string, (a: Record<string, unknown>) => unknown> = {
      rosters_list: () => [rosterRecord(7), rosterRecord(9)],
      roster_rows_list: (a) => (a.rosterId === 7 ? [row({})] : []),
      roster_team_settings_list: () => [],
      settings_set: () => null,
    };
    const call = (async (cmd: string, args: Record<string, unknown>) => {
      sent.push({ cmd, args });
      return answers[cmd](args);
    }) as unknown as Call;
    await writeFieldRosterCache(call, () => new Date("2026-05-01T10:00:00Z"));
    const set = sent.filter((s) => s.cmd === "settings_set");
    expect(set).toHaveLength(1);
    expect(set[0].args.key).toBe("field_roster_cache");
    const doc = JSON.parse(set[0].args.value as string);
    expect(doc.v).toBe(1);
    expect(doc.generated_at).toBe("2026-05-01T10:00:00.000Z");
    expect(Object.keys(doc.rosters)).toEqual(["7", "9"]);
    expect(doc.rosters["7"].rows[0].shortcode).toBe("o12");
    expect(doc.rosters["9"].rows).toEqual([]);

    sent.length = 0;
    answers.roster_rows_list = () => Promise.reject("database is locked");
    await expect(writeFieldRosterCache(call)).rejects.toBe("database is locked");
    expect(sent.some((s) => s.cmd === "settings_set")).toBe(false);
  });
});

// The roster feature plugs its builder into the frame's refresh: a roster
// change through callCommand ends in a stored cache 1500 ms later.
describe("roster changes rebuild the cache", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetFieldRosterCacheForTests();
  });
  afterEach(() => {
    vi.useRealTimers();
    setBridgeForTests(null);
    resetFieldRosterCacheForTests();
  });

  it("after rosters_export_xlsx or roster_rows_replace, not after a read", async () => {
    vi.resetModules();
    const frame = await import("../src/frame/fieldRosterCache");
    const cc = await import("../src/host/callCommand");
    await import("../src/screens/rosters");
    const sent: string[] = [];
    let onMsg: (t: string) => void = () => {};
    const answer = (cmd: string) => (cmd === "rosters_list" ? [rosterRecord(3)] : cmd.endsWith("_list") ? [] : null);
    const t: Transport = {
      ready: Promise.resolve(),
      send: (text) => {
        const m = JSON.parse(text);
        sent.push(m.cmd);
        queueMicrotask(() => onMsg(JSON.stringify({ id: m.id, ok: answer(m.cmd) })));
      },
      onMessage: (h) => (onMsg = h),
      onClose: () => {},
    };
    const bridge = await import("../src/host/bridge");
    bridge.setBridgeForTests(new bridge.Bridge(t));
    const call = cc.callCommand as unknown as (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
    for (const [cmd, triggers] of [
      ["rosters_get", false],
      ["roster_rows_list", false],
      ["rosters_export_xlsx", true],
      ["roster_rows_replace", true],
    ] as const) {
      sent.length = 0;
      await call(cmd, {});
      await vi.advanceTimersByTimeAsync(1499);
      expect(sent).toEqual([cmd]);
      await vi.advanceTimersByTimeAsync(1);
      await vi.runOnlyPendingTimersAsync();
      expect(sent.includes("settings_set"), cmd).toBe(triggers);
      if (triggers) expect(sent.slice(1)).toEqual(["rosters_list", "roster_rows_list", "roster_team_settings_list", "settings_set"]);
    }
    bridge.setBridgeForTests(null);
    frame.resetFieldRosterCacheForTests();
  });
});
