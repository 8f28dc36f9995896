// The roster commands these screens call, with their argument and result
// shapes in one place.
import { callCommand } from "../../host/callCommand";
import { hostOp } from "../../host/bridge";
import type { RowInput } from "./shortcodes";

export type Roster = {
  id: number;
  name: string;
  template_id: number | null;
  league: string | null;
  teams_json: string;
  source_kind: string;
  source_file: string | null;
  auto_update: boolean;
  last_fetched_at: string | null;
  column_count: number;
  columns_config_json: string;
  shortcode_structure: string;
  shortcode_codes_json: string;
  coach_code: string;
  staff_code: string;
  mlb_coach_position_based: boolean;
  mlb_coach_number_based: boolean;
  created_at: string;
  updated_at: string;
  row_count: number;
  current_version_id: number | null;
  archived_at: string | null;
};

export type RosterRow = RowInput & { id: number; roster_id: number };
export type TeamSettingRow = { id: number; roster_id: number; team_name: string; prefix: string; suffix: string; sort_index: number };
export type NewTeamSetting = { team_name: string; prefix: string; suffix: string; sort_index: number };
export type CodeSet = {
  id: number;
  name: string;
  column_count: number;
  description: string | null;
  source: string;
  source_file: string | null;
  sort_index: number;
  row_count: number;
};
export type CodeSetRow = {
  id: number;
  set_id: number;
  code: string;
  col_b: string | null;
  col_c: string | null;
  col_d: string | null;
  col_e: string | null;
  col_f: string | null;
  sort_index: number;
};
export type NewRoster = {
  name: string;
  template_id?: number | null;
  league?: string | null;
  teams_json: string;
  source_kind: string;
  source_file?: string | null;
  auto_update: boolean;
};
export type UpdateRoster = Omit<Roster, "template_id" | "last_fetched_at" | "created_at" | "updated_at" | "row_count" | "current_version_id" | "archived_at">;
export type ReplaceOutcome = { changed: boolean; version_id: number | null; row_count: number };
export type SnapRosterRow = { name?: string; jersey?: string; position?: string; team?: string; conf?: string; league?: string };

export const rosterApi = {
  list: () => callCommand<Roster[]>("rosters_list"),
  get: (id: number) => callCommand<Roster | null>("rosters_get", { id }),
  create: (input: NewRoster) => callCommand<number>("rosters_create", { input }),
  update: (input: UpdateRoster) => callCommand<null>("rosters_update", { input }),
  setArchived: (id: number, archived: boolean) => callCommand<null>("rosters_set_archived", { id, archived }),
  remove: (id: number) => callCommand<null>("rosters_delete", { id }),
  teamSettings: (rosterId: number) => callCommand<TeamSettingRow[]>("roster_team_settings_list", { rosterId }),
  replaceTeamSettings: (rosterId: number, settings: NewTeamSetting[]) =>
    callCommand<null>("roster_team_settings_replace", { rosterId, settings }),
  rows: (rosterId: number) => callCommand<RosterRow[]>("roster_rows_list", { rosterId }),
  replaceRows: (rosterId: number, rows: RowInput[], origin: string) =>
    callCommand<ReplaceOutcome>("roster_rows_replace", { rosterId, rows, origin }),
  codeSetIds: (rosterId: number) => callCommand<number[]>("roster_code_set_assignments_for_roster", { rosterId }),
  replaceCodeSetIds: (rosterId: number, setIds: number[]) =>
    callCommand<null>("roster_code_set_assignments_replace_for_roster", { rosterId, setIds }),
  templateCodeSetIds: (templateId: number) => callCommand<number[]>("code_set_assignments_for_template", { templateId }),
  codeSets: () => callCommand<CodeSet[]>("code_sets_list"),
  codeSet: (id: number) => callCommand<CodeSet | null>("code_sets_get", { id }),
  codeSetRows: (setId: number) => callCommand<CodeSetRow[]>("code_set_rows_list", { setId }),
  snapTeams: (league: string) => call<string[]>("roster_snap_teams", { league }),
  snapRoster: (league: string, teams: string[]) => call<SnapRosterRow[]>("roster_snap_roster", { league, teams }),
  exportTsv: (path: string, header: string[], rows: string[][]) =>
    callCommand<number>("rosters_export_tsv", { path, header, rows }),
  exportXlsx: (path: string, header: string[], rows: string[][]) =>
    callCommand<number>("rosters_export_xlsx", { path, header, rows }),
};

export const FEED_NOT_CONFIGURED = "roster feed is not configured";

// The generic caller the pure loaders take. Until the roster feed is part of
// the program its commands are missing; that reads as the feed's own
// "not configured" answer.
export async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await callCommand<T>(cmd, args);
  } catch (e) {
    if (cmd.startsWith("roster_snap_") && String(e) === `Command ${cmd} not found`) throw FEED_NOT_CONFIGURED;
    throw e;
  }
}

export type SaveFilter = { name: string; extensions: string[] };

// The platform's save dialog; null when the user cancels. Without a window
// the host has no dialog and `fallback` asks in the page.
export async function saveDialog(
  title: string,
  defaultPath: string,
  filters: SaveFilter[],
  fallback: (title: string, defaultPath: string) => Promise<string | null>,
): Promise<string | null> {
  try {
    return await hostOp<string | null>("dialog.save", { title, defaultPath, filters });
  } catch (e) {
    if (!String(e).includes("not supported")) throw e;
    const inHome = await hostOp<string>("path.resolve_directory", { directory: "Home", path: defaultPath }).catch(
      () => defaultPath,
    );
    return fallback(title, inHome);
  }
}
