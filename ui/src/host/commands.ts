// Every back-end command the interface may call, by name, with the argument
// record it sends and the answer it gets. callCommand accepts only these
// names; a test compares them with the names the back end registers.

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
};

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

// Commands without arguments may be called with none.
export type CommandArgsParam<K extends CommandName> =
  NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];
