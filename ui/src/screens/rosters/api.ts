// The roster commands these screens call, with their argument and result
// shapes in one place.
import { callCommand } from "../../host/callCommand";
import type { CommandName } from "../../host/commands";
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
  list: () => (callCommand("rosters_list") as Promise<Roster[]>),
  get: (id: number) => (callCommand("rosters_get", { id }) as Promise<Roster | null>),
  create: (input: NewRoster) => (callCommand("rosters_create", { input }) as Promise<number>),
  update: (input: UpdateRoster) => (callCommand("rosters_update", { input }) as Promise<null>),
  setArchived: (id: number, archived: boolean) => (callCommand("rosters_set_archived", { id, archived }) as Promise<null>),
  remove: (id: number) => (callCommand("rosters_delete", { id }) as Promise<null>),
  teamSettings: (rosterId: number) => (callCommand("roster_team_settings_list", { rosterId }) as Promise<TeamSettingRow[]>),
  replaceTeamSettings: (rosterId: number, settings: NewTeamSetting[]) =>
    (callCommand("roster_team_settings_replace", { rosterId, settings }) as Promise<null>),
  rows: (rosterId: number) => (callCommand("roster_rows_list", { rosterId }) as Promise<RosterRow[]>),
  replaceRows: (rosterId: number, rows: RowInput[], origin: string) =>
    (callCommand("roster_rows_replace", { rosterId, rows, origin }) as Promise<ReplaceOutcome>),
  codeSetIds: (rosterId: number) => (callCommand("roster_code_set_assignments_for_roster", { rosterId }) as Promise<number[]>),
  replaceCodeSetIds: (rosterId: number, setIds: number[]) =>
    (callCommand("roster_code_set_assignments_replace_for_roster", { rosterId, setIds }) as Promise<null>),
  templateCodeSetIds: (templateId: number) => (callCommand("code_set_assignments_for_template", { templateId }) as Promise<number[]>),
  codeSets: () => (callCommand("code_sets_list") as Promise<CodeSet[]>),
  codeSet: (id: number) => (callCommand("code_sets_get", { id }) as Promise<CodeSet | null>),
  codeSetRows: (setId: number) => (callCommand("code_set_rows_list", { setId }) as Promise<CodeSetRow[]>),
  snapTeams: (league: string) => call<string[]>("roster_snap_teams", { league }),
  snapRoster: (league: string, teams: string[]) => call<SnapRosterRow[]>("roster_snap_roster", { league, teams }),
  exportTsv: (path: string, header: string[], rows: string[][]) =>
    (callCommand("rosters_export_tsv", { path, header, rows }) as Promise<number>),
  exportXlsx: (path: string, header: string[], rows: string[][]) =>
    (callCommand("rosters_export_xlsx", { path, header, rows }) as Promise<number>),
};

export const FEED_NOT_CONFIGURED = "roster feed is not configured";

// The generic caller the pure loaders take. Until the roster feed is part of
// the program its commands are missing; that reads as the feed's own
// "not configured" answer.
export async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    // The feed's commands are not in the command map until the feed exists.
    return (await callCommand(cmd as CommandName, args as never)) as T;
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
