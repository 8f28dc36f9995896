import { describe, expect, it } from "vitest";
import { buildRosterFromRequest, processFieldRosterRequests, type Call } from "../src/screens/rosters/fieldRequests";

type Sent = { cmd: string; args: Record<string, unknown> };

function recorder(answers: Record<string, unknown>) {
  const sent: Sent[] = [];
  const call = (async (cmd: string, args: Record<string, unknown>) => {
    sent.push({ cmd, args });
    const a = answers[cmd];
    if (a instanceof Error) throw a;
    return typeof a === "function" ? (a as (x: unknown) => unknown)(args) : a;
  }) as unknown as Call;
  return { call, sent };
}

const feed = [
  { name: "Ann Lee", jersey: "12", position: "QB", team: "Blue", conf: null, league: "NFL" },
  { name: "Bo Diaz", jersey: "12", position: "LB", team: "Blue", conf: null, league: "NFL" },
];

describe("buildRosterFromRequest", () => {
  it("creates a feed roster with prefix codes, side letters and a team row", async () => {
    const { call, sent } = recorder({ roster_snap_roster: feed, rosters_create: 41 });
    const out = await buildRosterFromRequest({ name: " Varsity ", league: "NFL", teams: ["Blue", " "], codes: [" B "] }, call);
    expect(out).toEqual({ rosterId: 41, rowCount: 3 });
    expect(sent.map((s) => s.cmd)).toEqual([
      "roster_snap_roster",
      "rosters_create",
      "roster_team_settings_replace",
      "roster_rows_replace",
      "rosters_mark_fetched",
      "roster_code_set_assignments_replace_for_roster",
    ]);
    expect(sent[0].args).toEqual({ league: "NFL", teams: ["Blue"] });
    const input = sent[1].args.input as Record<string, unknown>;
    expect(input.name).toBe("Varsity");
    expect(input.shortcode_codes_json).toBe('["b","","",""]');
    const rows = (sent[3].args.rows as { shortcode: string }[]).map((r) => r.shortcode);
    expect(rows).toEqual(["b12o", "b12d", "b"]);
    expect(sent[3].args.origin).toBe("feed");
  });

  it("refreshes the named roster and refuses a request without teams", async () => {
    const { call, sent } = recorder({ roster_snap_roster: feed });
    await buildRosterFromRequest({ name: "V", league: "NFL", teams: ["Blue"], codes: ["b"], roster_id: 7, code_set_ids: [3] }, call);
    expect(sent[1]).toMatchObject({ cmd: "rosters_update", args: { input: { id: 7 } } });
    expect(sent[3].args.origin).toBe("refresh");
    expect(sent[5].args).toEqual({ rosterId: 7, setIds: [3] });
    await expect(buildRosterFromRequest({ name: "V", league: "L", teams: [" "], codes: [] }, call)).rejects.toThrow("no teams");
  });
});

describe("processFieldRosterRequests", () => {
  it("hands each pending request's outcome to the back end in id order", async () => {
    const stored = {
      "2-1-000001": { id: "2-1-000001", status: "pending", input: { name: "A", league: "L", teams: [], codes: [] } },
      "1-1-000000": { id: "1-1-000000", status: "pending", input: { name: "B", league: "L", teams: ["Blue"], codes: ["b"] } },
      "0-1-000000": { id: "0-1-000000", status: "done", input: {} },
    };
    const { call, sent } = recorder({
      settings_get: JSON.stringify(stored),
      roster_snap_roster: feed,
      rosters_create: 5,
      catalog_sync_roster_request_done: true,
    });
    await processFieldRosterRequests(call);
    const outcomes = sent.filter((s) => s.cmd === "catalog_sync_roster_request_done").map((s) => s.args);
    expect(outcomes).toEqual([
      { id: "1-1-000000", status: "done", rosterId: 5, rowCount: 3 },
      { id: "2-1-000001", status: "error", error: "Error: no teams" },
    ]);
  });
});
