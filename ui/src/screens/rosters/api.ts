// The roster commands these screens call, with their argument and result
// shapes in one place.
import { callCommand, commandCaller } from "../../host/callCommand";
import { grantPicked } from "../../host/pathGrant";
import { hostOp } from "../../host/bridge";
import type { NewRoster, NewRosterRow, NewTeamSetting, SnapRow, UpdateRoster } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export type { BindingInput, CodeSet, CodeSetRow, EffectiveRosterBinding, FolderRosterBinding, FolderTemplateDefault, ImportedRow, ImportResult, NewCodeSetRow, NewRoster, NewTeamSetting, ReplaceOutcome, Roster, RosterRow, RosterTemplate, RosterTemplateFields, RosterVersion, TeamSettingRow, UpdateRoster } from "../../host/contract";

// A feed row as the roster rules read it (the feed answers SnapRow): any
// field may be missing or null.
export type SnapRosterRow = Partial<SnapRow>;

export const rosterApi = {
  list: () => callCommand("rosters_list"),
  get: (id: number) => callCommand("rosters_get", { id }),
  create: (input: NewRoster) => callCommand("rosters_create", { input }),
  update: (input: UpdateRoster) => callCommand("rosters_update", { input }),
  setArchived: (id: number, archived: boolean) => callCommand("rosters_set_archived", { id, archived }),
  remove: (id: number) => callCommand("rosters_delete", { id }),
  teamSettings: (rosterId: number) => callCommand("roster_team_settings_list", { rosterId }),
  replaceTeamSettings: (rosterId: number, settings: NewTeamSetting[]) =>
    callCommand("roster_team_settings_replace", { rosterId, settings }),
  rows: (rosterId: number) => callCommand("roster_rows_list", { rosterId }),
  replaceRows: (rosterId: number, rows: NewRosterRow[], origin?: string) =>
    callCommand("roster_rows_replace", { rosterId, rows, origin }),
  codeSetIds: (rosterId: number) => callCommand("roster_code_set_assignments_for_roster", { rosterId }),
  replaceCodeSetIds: (rosterId: number, setIds: number[]) =>
    callCommand("roster_code_set_assignments_replace_for_roster", { rosterId, setIds }),
  templateCodeSetIds: (templateId: number) => callCommand("code_set_assignments_for_template", { templateId }),
  codeSets: () => callCommand("code_sets_list"),
  codeSet: (id: number) => callCommand("code_sets_get", { id }),
  codeSetRows: (setId: number) => callCommand("code_set_rows_list", { setId }),
  snapTeams: (league: string) => call("roster_snap_teams", { league }),
  snapRoster: (league: string, teams: string[]) => call("roster_snap_roster", { league, teams }),
  exportTsv: (path: string, header: string[], rows: string[][]) =>
    callCommand("rosters_export_tsv", { path, header, rows }),
  exportXlsx: (path: string, header: string[], rows: string[][]) =>
    callCommand("rosters_export_xlsx", { path, header, rows }),
};

// The caller the pure loaders take.
export const call = commandCaller;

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
      traceFailure("path.resolve_directory", defaultPath),
    );
    const picked = await fallback(title, inHome);
    if (picked) await grantPicked([picked]);
    return picked;
  }
}
