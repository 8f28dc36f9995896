// The phone's roster requests: the companion server queues each one in the
// setting field_roster_requests and sends "field-roster-request"; the
// interface builds or refreshes the roster from the roster feed and hands
// the outcome to the back end, which merges it under its write lock (so a
// request the phone adds meanwhile is never lost). One run at a time.
import { useEffect } from "react";
import { listen } from "../../host/bridge";
import { commandCaller } from "../../host/callCommand";
import type { CommandName, ScopedInvoke } from "../../host/commands";
import { buildFeedRows, feedTeamSettings } from "./newRosterRules";
import type { NewRosterRow } from "../../host/contract";
import { jsonText } from "../../host/jsonText";
import { columnsConfigText } from "./outputColumns";

export const REQUESTS_KEY = "field_roster_requests";
export const REQUEST_EVENT = "field-roster-request";

export type FieldRosterInput = {
  name: string;
  league: string;
  teams: string[];
  codes: string[];
  column_count?: number;
  columns_config_json?: string;
  roster_id?: number;
  code_set_ids?: number[];
};
type StoredRequest = { id: string; status: string; input: FieldRosterInput };

export type Call = ScopedInvoke<CommandName>;

export async function buildRosterFromRequest(input: FieldRosterInput, call: Call): Promise<{ rosterId: number; rowCount: number }> {
  const league = input.league;
  const teams = input.teams.filter((t) => t.trim() !== "");
  const codes = input.codes.map((c) => c.trim().toLowerCase());
  if (teams.length === 0) throw new Error("no teams");
  if (codes.length !== teams.length || codes.some((c) => c === "")) throw new Error("one shortcode prefix per team required");
  const chosen = teams.map((team, i) => ({ team, code: codes[i] }));
  const feed = (await call("roster_snap_roster", { league, teams })).map((r) => ({
    name: r.name ?? undefined,
    jersey: r.jersey ?? undefined,
    position: r.position ?? undefined,
    team: r.team ?? undefined,
    conf: r.conf ?? undefined,
    league: r.league ?? undefined,
  }));
  const rows: NewRosterRow[] = buildFeedRows({
    feed,
    chosen,
    league,
    structure: "prefix",
    coachCode: "hc",
    staffCode: "ac",
    teamRows: { enabled: true, kind: "blank", text: "" },
  });
  const settings = {
    name: input.name.trim(),
    league,
    teams_json: jsonText(teams),
    source_kind: "snap",
    source_file: null,
    auto_update: false,
    column_count: input.column_count ?? 2,
    columns_config_json: columnsConfigText(input.columns_config_json ?? "{}"),
    shortcode_structure: "prefix",
    shortcode_codes_json: jsonText([0, 1, 2, 3].map((i) => codes[i] ?? "")),
    coach_code: "hc",
    staff_code: "ac",
    mlb_coach_position_based: true,
    mlb_coach_number_based: false,
  };
  const refreshing = typeof input.roster_id === "number" && input.roster_id !== 0;
  let rosterId: number;
  if (refreshing) {
    rosterId = input.roster_id!;
    await call("rosters_update", { input: { ...settings, id: rosterId } });
  } else {
    rosterId = await call("rosters_create", { input: { ...settings, template_id: null } });
  }
  await call("roster_team_settings_replace", { rosterId, settings: feedTeamSettings(chosen, "prefix") });
  await call("roster_rows_replace", { rosterId, rows, origin: refreshing ? "refresh" : "feed" });
  await call("rosters_mark_fetched", { id: rosterId });
  await call("roster_code_set_assignments_replace_for_roster", { rosterId, setIds: input.code_set_ids ?? [] });
  return { rosterId, rowCount: rows.length };
}

function pendingOf(text: string | null): StoredRequest[] {
  let all: unknown;
  try {
    all = JSON.parse(text ?? "{}");
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
  if (typeof all !== "object" || all === null || Array.isArray(all)) return [];
  return Object.values(all as Record<string, StoredRequest>)
    .filter((r) => r && r.status === "pending" && typeof r.id === "string")
    .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

const failure = (e: unknown) => (e instanceof Error ? `Error: ${e.message}` : String(e));

async function runOnce(call: Call): Promise<void> {
  const pending = pendingOf(await call("settings_get", { key: REQUESTS_KEY }));
  for (const req of pending) {
    try {
      const { rosterId, rowCount } = await buildRosterFromRequest(req.input, call);
      await call("catalog_sync_roster_request_done", { id: req.id, status: "done", rosterId, rowCount });
    } catch (e) {
      await call("catalog_sync_roster_request_done", { id: req.id, status: "error", error: failure(e) });
    }
  }
}

let running: Promise<void> | null = null;
let again = false;

// Processes every pending request; a call during a run starts one more run
// after it.
export function processFieldRosterRequests(call: Call): Promise<void> {
  if (running) {
    again = true;
    return running;
  }
  running = (async () => {
    try {
      do {
        again = false;
        await runOnce(call).catch((e) => console.warn("field roster requests:", e));
      } while (again);
    } finally {
      running = null;
    }
  })();
  return running;
}

export const callBackEnd: Call = commandCaller;

// Mounted once by the application root: answers the event, and takes up
// requests stored while no interface was open shortly after start.
export function FieldRosterRequests(): null {
  useEffect(() => {
    const off = listen(REQUEST_EVENT, () => void processFieldRosterRequests(callBackEnd));
    const t = setTimeout(() => void processFieldRosterRequests(callBackEnd), 4000);
    return () => {
      off();
      clearTimeout(t);
    };
  }, []);
  return null;
}
