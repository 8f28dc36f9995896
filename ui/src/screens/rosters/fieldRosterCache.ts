// The companion phone app's roster snapshot: every roster's rows with their
// caption cells already rendered, stored in the setting field_roster_cache
// for the LAN server to serve. The server passes the rows through as they
// are, so all caption rendering happens here with the roster screen's rules.
import { SETTINGS_KEY_FIELD_ROSTER_CACHE } from "../../frame/fieldRosterCache";
import {
  COLUMN_KEYS,
  cellText,
  customCols,
  defaultColumns,
  isColumnSet,
  readColumnsConfig,
  resolveTeamTokens,
  rowCells,
  type CellContext,
  type ColumnsConfig,
  type LongForm,
  type Person,
  type TeamSlot,
} from "./outputColumns";
import type { Call } from "./fieldRequests";
import type { Roster, RosterRow, TeamSettingRow } from "../../host/contract";

export type ColumnInfo = { index: number; preset_value: string };
export type CachedPerson = {
  long: string;
  person_name: string;
  first_name: string;
  last_name: string;
  jersey_number: string;
  position: string;
  team: string;
  long1: string;
  long2: string;
  long3: string;
  long4: string;
};
export type CachedRow = {
  shortcode: string;
  cells: string[];
  is_common_code: boolean;
  jersey: string;
  name: string;
  team: string;
  position: string;
  person: CachedPerson | null;
};
export type CachedRoster = { column_info: ColumnInfo[]; rows: CachedRow[] };
export type FieldRosterCache = { v: 1; generated_at: string; rosters: Record<string, CachedRoster> };

type RosterFields = Pick<Roster, "league" | "columns_config_json" | "mlb_coach_position_based">;

export function columnInfo(config: ColumnsConfig): ColumnInfo[] {
  const configured = COLUMN_KEYS.flatMap((k, i) => {
    const e = config[k];
    return isColumnSet(e) ? [{ index: i + 1, preset_value: e.type === "custom" ? "" : e.value }] : [];
  });
  if (configured.length > 0) return configured;
  return defaultColumns(config.style).map((e, i) => ({ index: i + 1, preset_value: e.value }));
}

// Team slots 1 to 4 come from the team settings' sort indexes 0 to 3.
export function teamSlots(settings: TeamSettingRow[]): TeamSlot[] {
  return settings
    .filter((s) => Number.isInteger(s.sort_index) && s.sort_index >= 0 && s.sort_index <= 3)
    .map((s) => ({ team_name: s.team_name, sort_index: s.sort_index }));
}

function personOf(row: RosterRow, config: ColumnsConfig, ctx: CellContext): CachedPerson {
  const person: Person = {
    fullName: row.full_name ?? "",
    jersey: row.jersey,
    position: row.position,
    team: row.team,
    conf: row.conf,
  };
  const coach = config.style?.coach;
  const render = (value: string) => cellText(person, { type: "preset", value }, coach, ctx);
  const long: LongForm = config.style?.long ?? "long2";
  const jersey = (row.jersey ?? "").trim();
  const digits = jersey.replace(/\D/g, "");
  return {
    long: render(long),
    person_name: render("name") || row.full_name || "",
    first_name: render("firstName"),
    last_name: render("lastName"),
    jersey_number: digits || jersey,
    position: row.position ?? "",
    team: row.team ?? "",
    long1: render("long1"),
    long2: render("long2"),
    long3: render("long3"),
    long4: render("long4"),
  };
}

export function cachedRoster(roster: RosterFields, rows: RosterRow[], settings: TeamSettingRow[]): CachedRoster {
  const config = readColumnsConfig(roster.columns_config_json);
  const ctx: CellContext = { league: roster.league, mlbPositionBased: roster.mlb_coach_position_based };
  const slots = teamSlots(settings);
  return {
    column_info: columnInfo(config),
    rows: rows.map((row) => {
      const common = row.is_common_code === true;
      let cells = customCols(row.custom_json) ?? rowCells(row, config, ctx);
      if (common) cells = cells.map((c) => resolveTeamTokens(c, slots, roster.league));
      return {
        shortcode: row.shortcode,
        cells,
        is_common_code: common,
        jersey: row.jersey ?? "",
        name: row.full_name ?? "",
        team: row.team ?? "",
        position: row.position ?? "",
        person: common ? null : personOf(row, config, ctx),
      };
    }),
  };
}

// Reads every roster and stores the whole snapshot; a failure leaves the
// stored one as it was.
export async function writeFieldRosterCache(call: Call, now: () => Date = () => new Date()): Promise<void> {
  const rosters: Record<string, CachedRoster> = {};
  for (const roster of await call("rosters_list", {})) {
    const rows = await call("roster_rows_list", { rosterId: roster.id });
    const settings = await call("roster_team_settings_list", { rosterId: roster.id });
    rosters[String(roster.id)] = cachedRoster(roster, rows, settings);
  }
  const doc: FieldRosterCache = { v: 1, generated_at: now().toISOString(), rosters };
  await call("settings_set", { key: SETTINGS_KEY_FIELD_ROSTER_CACHE, value: JSON.stringify(doc) });
}
