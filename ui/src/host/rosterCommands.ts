// The roster family of the command map: rosters, rows and versions, team
// settings, folder bindings, code sets and their assignments, templates,
// folder template defaults, import and export. Records keep the back end's
// snake_case keys; arguments are camelCase.


// The values a roster row is written with.
export type NewRosterRow = {
  shortcode: string;
  first_name: string | null;
  last_name: string | null;
  full_name: string;
  jersey: string | null;
  position: string | null;
  team: string | null;
  conf: string | null;
  league: string | null;
  prefix: string;
  suffix: string;
  custom_json: string | null;
  sort_index: number;
  is_common_code: boolean;
  feed_json: string | null;
  locked_fields: string | null;
};
export type RosterRow = NewRosterRow & { id: number; roster_id: number };
export type UpdateRosterRow = NewRosterRow & { id: number };

export type TeamSettingRow = { id: number; roster_id: number; team_name: string; prefix: string; suffix: string; sort_index: number };
export type NewTeamSetting = { team_name: string; prefix: string; suffix: string; sort_index: number };

// The settings a roster is created or updated with; the optional ones take
// the back end's defaults when left out.
export type RosterSettingsInput = {
  name: string;
  league?: string | null;
  teams_json: string;
  source_kind: string;
  source_file?: string | null;
  auto_update: boolean;
  column_count: number;
  columns_config_json: string;
  shortcode_structure: string;
  shortcode_codes_json: string;
  coach_code: string;
  staff_code: string;
  mlb_coach_position_based: boolean;
  mlb_coach_number_based: boolean;
};
export type NewRoster = Omit<RosterSettingsInput, "column_count" | "columns_config_json" | "shortcode_structure" | "shortcode_codes_json" | "coach_code" | "staff_code" | "mlb_coach_position_based" | "mlb_coach_number_based"> &
  Partial<RosterSettingsInput> & { template_id?: number | null };
export type UpdateRoster = RosterSettingsInput & { id: number };
export type Roster = Required<RosterSettingsInput> & {
  id: number;
  template_id: number | null;
  last_fetched_at: string | null;
  created_at: string;
  updated_at: string;
  row_count: number;
  current_version_id: number | null;
  archived_at: string | null;
};

export type ReplaceOutcome = { changed: boolean; version_id: number | null; row_count: number };

export type RosterVersion = {
  id: number;
  roster_id: number | null;
  origin: string;
  row_count: number;
  created_at: string;
  is_current: boolean;
  roster_name: string | null;
  league: string | null;
  columns_config_json: string | null;
  shortcode_structure: string | null;
  coach_code: string | null;
  staff_code: string | null;
  mlb_coach_position_based: boolean | null;
  mlb_coach_number_based: boolean | null;
};

export type FolderRosterBinding = {
  folder_path: string;
  roster_id: number;
  cascade: boolean;
  version_id: number | null;
  league: string | null;
  home_team: string | null;
  template_id: number | null;
  created_at: string;
  updated_at: string;
};
export type BindingInput = {
  folder_path: string;
  roster_id: number;
  cascade: boolean;
  version_id?: number | null;
  league?: string | null;
  home_team?: string | null;
  template_id?: number | null;
};
export type EffectiveRosterBinding = {
  roster_id: number | null;
  version_id: number | null;
  inherited_from: string | null;
  league: string | null;
  home_team: string | null;
  template_id: number | null;
};

export type CodeSet = {
  id: number;
  name: string;
  column_count: number;
  description: string | null;
  source: string;
  source_file: string | null;
  sort_index: number;
  created_at: string;
  updated_at: string;
  row_count: number;
};
export type NewCodeSet = {
  name: string;
  column_count: number;
  description?: string | null;
  source?: string;
  source_file?: string | null;
  sort_index?: number;
};
export type UpdateCodeSet = {
  id: number;
  name: string;
  column_count: number;
  description?: string | null;
  source_file?: string | null;
  sort_index: number;
};
export type NewCodeSetRow = {
  code: string;
  col_b?: string | null;
  col_c?: string | null;
  col_d?: string | null;
  col_e?: string | null;
  col_f?: string | null;
  sort_index: number;
};
export type CodeSetRow = Required<NewCodeSetRow> & { id: number; set_id: number };

export type RosterTemplateFields = {
  name: string;
  description?: string | null;
  league?: string | null;
  team_count: number;
  column_count: number;
  columns_config_json: string;
  shortcode_structure: string;
  shortcode_codes_json: string;
  coach_code: string;
  staff_code: string;
  mlb_coach_position_based: boolean;
  mlb_coach_number_based: boolean;
  default_teams_json: string;
  team_rows_json?: string | null;
};
export type UpdateRosterTemplate = RosterTemplateFields & { id: number };
export type RosterTemplate = Required<UpdateRosterTemplate> & { created_at: string; updated_at: string };
export type FolderTemplateDefault = { folder_path: string; template_id: number; created_at: string; updated_at: string };

export type ImportedRow = {
  shortcode: string | null;
  name: string | null;
  first_name: string | null;
  last_name: string | null;
  jersey: string | null;
  position: string | null;
  team: string | null;
  conf: string | null;
  league: string | null;
  prefix: string | null;
  suffix: string | null;
  // Columns B to F of a code-replacement file; empty in the person layout.
  cols: string[];
};
// `encoding`: the character set a text file was read in ("UTF-8", "UTF-16LE",
// "UTF-16BE", "Windows-1252"); null for a workbook.
export type SkippedImportRow = { line: number; reason: string };
export type ImportResult = {
  source_kind: string;
  headers: string[];
  rows: ImportedRow[];
  encoding: string | null;
  file_kind: string;
  skipped_rows: SkippedImportRow[];
  sheet: string | null;
  sheets: string[];
};

type NoArgs = Record<string, never>;
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type Id = { id: number };
type RosterId = { rosterId: number };
type FolderPath = { folderPath: string };
type ExportArgs = { path: string; header: string[]; rows: string[][] };

export const ROSTER_COMMANDS = {
  code_set_assignments_for_set: command<{ setId: number }, number[]>(),
  code_set_assignments_for_template: command<{ templateId: number }, number[]>(),
  code_set_assignments_replace_for_template: command<{ templateId: number; setIds: number[] }, null>(),
  code_set_rows_list: command<{ setId: number }, CodeSetRow[]>(),
  code_set_rows_replace: command<{ setId: number; rows: NewCodeSetRow[] }, null>(),
  code_sets_create: command<{ input: NewCodeSet }, number>(),
  code_sets_delete: command<Id, null>(),
  code_sets_get: command<Id, CodeSet | null>(),
  code_sets_list: command<NoArgs, CodeSet[]>(),
  code_sets_update: command<{ input: UpdateCodeSet }, null>(),
  folder_template_default_delete: command<FolderPath, null>(),
  folder_template_default_effective: command<FolderPath, number | null>(),
  folder_template_default_get: command<FolderPath, FolderTemplateDefault | null>(),
  folder_template_default_list: command<NoArgs, FolderTemplateDefault[]>(),
  folder_template_default_upsert: command<FolderPath & { templateId: number }, null>(),
  roster_binding_delete: command<FolderPath, null>(),
  // Answers "unchanged" when the folder already had that roster.
  roster_binding_ensure: command<FolderPath & { rosterId: number; cascade: boolean }, string>(),
  roster_binding_get: command<FolderPath, FolderRosterBinding | null>(),
  roster_binding_list: command<NoArgs, FolderRosterBinding[]>(),
  roster_binding_upsert: command<{ input: BindingInput }, null>(),
  roster_code_set_assignments_for_roster: command<RosterId, number[]>(),
  roster_code_set_assignments_replace_for_roster: command<RosterId & { setIds: number[] }, null>(),
  roster_effective_for_folder: command<FolderPath, EffectiveRosterBinding>(),
  roster_import_read: command<{ path: string; sheet?: string }, ImportResult>(),
  roster_rows_delete: command<Id, null>(),
  roster_rows_list: command<RosterId, RosterRow[]>(),
  roster_rows_replace: command<RosterId & { rows: NewRosterRow[]; origin?: string }, ReplaceOutcome>(),
  roster_rows_update: command<{ input: UpdateRosterRow }, null>(),
  roster_team_settings_list: command<RosterId, TeamSettingRow[]>(),
  roster_team_settings_replace: command<RosterId & { settings: NewTeamSetting[] }, null>(),
  roster_templates_create: command<{ input: RosterTemplateFields }, number>(),
  roster_templates_delete: command<Id, null>(),
  roster_templates_get: command<Id, RosterTemplate | null>(),
  roster_templates_list: command<NoArgs, RosterTemplate[]>(),
  roster_templates_update: command<{ input: UpdateRosterTemplate }, null>(),
  roster_version_get: command<{ versionId: number }, RosterVersion | null>(),
  roster_version_rows_list: command<{ versionId: number }, RosterRow[]>(),
  roster_versions_list: command<RosterId, RosterVersion[]>(),
  rosters_create: command<{ input: NewRoster }, number>(),
  rosters_delete: command<Id, null>(),
  rosters_export_tsv: command<ExportArgs, number>(),
  rosters_export_xlsx: command<ExportArgs, number>(),
  rosters_get: command<Id, Roster | null>(),
  rosters_list: command<NoArgs, Roster[]>(),
  rosters_mark_fetched: command<Id, null>(),
  rosters_mark_imported: command<Id, null>(),
  rosters_set_archived: command<Id & { archived: boolean }, null>(),
  rosters_update: command<{ input: UpdateRoster }, null>(),
};
