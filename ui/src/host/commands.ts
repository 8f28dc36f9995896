// Every back-end command the interface may call, by name, with the argument
// record it sends and the answer it gets. callCommand accepts only these
// names; a test compares them with the names the back end registers.
import { METADATA_COMMANDS } from "./metadataCommands";
import { ROSTER_COMMANDS } from "./rosterCommands";

export type PendingOpenEntry = { path: string; is_dir: boolean };

export type MenuModelNode = {
  kind: "item" | "predefined" | "separator" | "submenu";
  id?: string;
  caption?: string;
  accelerator?: string;
  action?: string;
  enabled?: boolean;
  items?: MenuModelNode[];
};
export type MenuModel = { native: boolean; menus: MenuModelNode[] };

export type MenuContextRecord = {
  browse: boolean;
  folder_open: boolean;
  selection: number;
  tabs: number;
  surface_open: boolean;
  edit_rail_open: boolean;
};

export type SettingEntry = { key: string; value: string | null };

export type DiagnosticsReport = {
  app_version: string;
  build_profile: string;
  identifier: string;
  // The distribution's name and version (the key keeps its historical name).
  macos_version: string;
  arch: string;
  home: string;
  cache_dir: string;
  cache_exists: boolean;
  cache_count: number;
  cache_bytes: number;
  sample_thumb: string | null;
  exiftool_path: string;
  exiftool_exists: boolean;
  engine_available: boolean;
  engine_coreml: boolean;
  engine_recognizer: string;
  engine_init_error: string | null;
  engine_selftest: string;
  exiftool_ver: string;
  db_writable: boolean;
  db_error: string | null;
  subjects_count: number;
  categories_count: number;
  native_log_path: string;
  native_log_tail: string[];
};

type NoArgs = Record<string, never>;
type ScreenArgs = Record<string, unknown>;
type Command<Args, Result> = { args: Args; result: Result };

// The values exist only so that the names are there at run time as well;
// their types carry the contract.
const command = <Args, Result>() => ({}) as Command<Args, Result>;

export const COMMANDS = {
  activity_log_append: command<{ lines: string[] }, string>(),
  activity_log_path: command<NoArgs, string>(),
  app_restart: command<NoArgs, null>(),
  clipboard_write_text: command<{ text: string }, null>(),
  diagnostics_report: command<NoArgs, DiagnosticsReport>(),
  dir_watch_subscribe: command<{ path: string }, null>(),
  dir_watch_unsubscribe: command<{ path: string }, null>(),
  force_quit: command<NoArgs, null>(),
  get_pending_open: command<NoArgs, PendingOpenEntry[]>(),
  menu_click: command<{ id: string }, null>(),
  menu_model: command<NoArgs, MenuModel>(),
  menu_set_context: command<{ ctx: MenuContextRecord }, null>(),
  set_vorlink_active: command<{ active: boolean }, null>(),
  settings_get: command<{ key: string }, string | null>(),
  settings_list: command<NoArgs, SettingEntry[]>(),
  settings_set: command<{ key: string; value: string | null }, null>(),
  shell_reveal_in_finder: command<{ path: string }, null>(),
  // Commands of the screens: their argument and result types stand beside
  // the screens that call them (screens/*/api.ts).
  assignments_create: command<ScreenArgs, unknown>(),
  assignments_create_bulk: command<ScreenArgs, unknown>(),
  assignments_delete: command<ScreenArgs, unknown>(),
  assignments_list_for_job: command<ScreenArgs, unknown>(),
  assignments_update: command<ScreenArgs, unknown>(),
  categories_create: command<ScreenArgs, unknown>(),
  categories_delete: command<ScreenArgs, unknown>(),
  categories_list: command<ScreenArgs, unknown>(),
  jobs_delete: command<ScreenArgs, unknown>(),
  jobs_get: command<ScreenArgs, unknown>(),
  jobs_list: command<ScreenArgs, unknown>(),
  jobs_list_by_org: command<ScreenArgs, unknown>(),
  jobs_update: command<ScreenArgs, unknown>(),
  organizations_create: command<ScreenArgs, unknown>(),
  organizations_delete: command<ScreenArgs, unknown>(),
  organizations_get: command<ScreenArgs, unknown>(),
  organizations_list: command<ScreenArgs, unknown>(),
  organizations_update: command<ScreenArgs, unknown>(),
  reports_photos_per_subject: command<ScreenArgs, unknown>(),
  reports_write_csv: command<ScreenArgs, unknown>(),
  subcategories_create: command<ScreenArgs, unknown>(),
  subcategories_delete: command<ScreenArgs, unknown>(),
  subcategories_list: command<ScreenArgs, unknown>(),
  subcategories_list_by_org: command<ScreenArgs, unknown>(),
  subcategories_update: command<ScreenArgs, unknown>(),
  subcategory_apply_team: command<ScreenArgs, unknown>(),
  subjects_count: command<ScreenArgs, unknown>(),
  subjects_count_uncategorized: command<ScreenArgs, unknown>(),
  subjects_create: command<ScreenArgs, unknown>(),
  subjects_delete: command<ScreenArgs, unknown>(),
  subjects_delete_bulk: command<ScreenArgs, unknown>(),
  subjects_export_csv: command<ScreenArgs, unknown>(),
  subjects_external_ids_with_prefix: command<ScreenArgs, unknown>(),
  subjects_import_csv_apply: command<ScreenArgs, unknown>(),
  subjects_import_csv_preview: command<ScreenArgs, unknown>(),
  subjects_list_by_category: command<ScreenArgs, unknown>(),
  subjects_list_by_org: command<ScreenArgs, unknown>(),
  subjects_list_by_subcategory: command<ScreenArgs, unknown>(),
  subjects_list_uncategorized: command<ScreenArgs, unknown>(),
  subjects_move_bulk: command<ScreenArgs, unknown>(),
  subjects_update: command<ScreenArgs, unknown>(),
  vorlink_code_sets_for_scope: command<ScreenArgs, unknown>(),
  vorlink_code_sets_replace_for_scope: command<ScreenArgs, unknown>(),
  // The roster family, typed in its own module.
  ...ROSTER_COMMANDS,
  // The metadata family, typed in its own module.
  ...METADATA_COMMANDS,
};

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

// Commands without arguments may be called with none.
export type CommandArgsParam<K extends CommandName> =
  NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];
