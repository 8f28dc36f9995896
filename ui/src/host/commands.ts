// Every back-end command the interface may call, by name, with the argument
// record it sends and the answer it gets. callCommand accepts only these
// names; a test compares them with the names the back end registers.
import { BACKUP_COMMANDS } from "./backupCommands";
import { BROWSE_COMMANDS } from "./browseCommands";
import { CATALOG_COMMANDS } from "./catalogCommands";
import { CLOUD_COMMANDS } from "./cloudCommands";
import { CLOUD_TEAMS_COMMANDS } from "./cloudTeamsCommands";
import { CATALOG_SYNC_COMMANDS } from "./catalogSyncCommands";
import { INGEST_COMMANDS } from "./ingestCommands";
import { FILE_COMMANDS } from "./fileCommands";
import { FILE_OPS_COMMANDS } from "./fileOpsCommands";
import { DELIVERY_COMMANDS } from "./deliveryCommands";
import { EDIT_COMMANDS } from "./editCommands";
import { FOCUS_COMMANDS } from "./focusCommands";
import { MEMO_COMMANDS } from "./memoCommands";
import { METADATA_COMMANDS } from "./metadataCommands";
import { PROCESSING_COMMANDS } from "./processingCommands";
import { ROSTER_COMMANDS } from "./rosterCommands";

import type {
  Assignment,
  AssignmentUpdate,
  AssignmentWithSubject,
  BulkAssignResult,
  Category,
  CategoryWithCount,
  ExportFilter,
  ExportResult,
  Job,
  JobUpdate,
  MoveResult,
  NewJob,
  NewAssignment,
  NewCategory,
  NewOrganization,
  NewSubject,
  Organization,
  PhotosPerSubjectRow,
  Preview,
  Subcategory,
  SubcategoryPayload,
  SubcategoryWithCount,
  Subject,
  UpdateOrganization,
  UpdateSubcategory,
  UpdateSubject,
} from "./peopleTypes";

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
// Where the key of the saved passwords is kept this run.
export type SecretsStorage = { kind: "secret_service" | "key_file"; folder: string | null; reason: string | null };

// What the face engine made of each model role, read from the running
// program: "loaded", "missing", "refused: …" or "not loaded: …".
export type FaceModelRole = { role: string; file: string; folder: string | null; state: string };
export type FaceEngineStatus = {
  phase: "loading" | "loaded" | "unavailable";
  error: string | null;
  folders: string[];
  put_folder: string;
  models: FaceModelRole[];
  // One line for the screens when no engine runs; empty when it does.
  line: string;
};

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
  engine_accelerated: boolean;
  engine_recognizer: string;
  engine_init_error: string | null;
  engine_selftest: string;
  engine_models: FaceEngineStatus | null;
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
  face_engine_status: command<NoArgs, FaceEngineStatus>(),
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
  secrets_storage_status: command<NoArgs, SecretsStorage>(),
  // The update service's manifest, read by the program; null while the check is off or failed.
  update_check: command<NoArgs, Record<string, unknown> | null>(),
  shell_reveal_in_finder: command<{ path: string }, null>(),
  // The people, jobs and reports screens.
  assignments_create: command<{ payload: NewAssignment }, Assignment>(),
  assignments_create_bulk: command<{ jobId: number; items: NewAssignment[] }, BulkAssignResult>(),
  assignments_delete: command<{ id: number }, null>(),
  assignments_list_for_job: command<{ jobId: number }, AssignmentWithSubject[]>(),
  assignments_update: command<{ payload: AssignmentUpdate }, Assignment>(),
  categories_create: command<{ payload: NewCategory }, Category>(),
  categories_delete: command<{ id: number }, null>(),
  categories_list: command<{ organizationId: number }, CategoryWithCount[]>(),
  jobs_create: command<{ payload: NewJob; inheritRoster: boolean | null }, Job>(),
  jobs_delete: command<{ id: number }, null>(),
  jobs_get: command<{ id: number }, Job | null>(),
  jobs_list: command<NoArgs, Job[]>(),
  jobs_list_by_org: command<{ organizationId: number }, Job[]>(),
  jobs_match_scope: command<{ id: number }, "job" | "global">(),
  jobs_set_match_scope: command<{ id: number; scope: "job" | "global" | null }, null>(),
  jobs_update: command<{ payload: JobUpdate }, Job>(),
  organizations_create: command<{ payload: NewOrganization }, Organization>(),
  organizations_delete: command<{ id: number }, null>(),
  organizations_get: command<{ id: number }, Organization | null>(),
  organizations_list: command<NoArgs, Organization[]>(),
  organizations_update: command<{ payload: UpdateOrganization }, Organization>(),
  reports_photos_per_subject: command<{ organizationId: number; startDate: string | null; endDate: string | null }, PhotosPerSubjectRow[]>(),
  reports_write_csv: command<{ path: string; header: string[]; rows: string[][] }, null>(),
  subcategories_create: command<{ payload: SubcategoryPayload }, Subcategory>(),
  subcategories_delete: command<{ id: number }, null>(),
  subcategories_list: command<{ categoryId: number }, Subcategory[]>(),
  subcategories_list_by_org: command<{ organizationId: number }, SubcategoryWithCount[]>(),
  subcategories_update: command<{ payload: UpdateSubcategory }, Subcategory>(),
  subcategory_apply_team: command<{ subcategoryId: number; teamName: string; oldTeamName: string | null }, number>(),
  photos_rotate: command<{ filePaths: string[]; turn: "left" | "right" | "half" }, { queued: string[]; skipped: { file_path: string; kind: string }[] }>(),
  subjects_count: command<NoArgs, number>(),
  subjects_count_uncategorized: command<{ organizationId: number }, number>(),
  subjects_create: command<{ payload: NewSubject }, Subject>(),
  subjects_delete: command<{ id: number }, null>(),
  subjects_delete_bulk: command<{ ids: number[] }, number>(),
  subjects_export_csv: command<{ path: string; filter: ExportFilter }, ExportResult>(),
  subjects_external_ids_with_prefix: command<{ organizationId: number; prefix: string }, string[]>(),
  subjects_import_csv_apply: command<{ path: string }, { updated_count: number }>(),
  subjects_import_csv_preview: command<{ path: string }, Preview>(),
  subjects_list_by_category: command<{ categoryId: number }, Subject[]>(),
  subjects_list_by_org: command<{ organizationId: number }, Subject[]>(),
  subjects_list_by_subcategory: command<{ subcategoryId: number }, Subject[]>(),
  subjects_list_uncategorized: command<{ organizationId: number }, Subject[]>(),
  subjects_move_bulk: command<{ ids: number[]; organizationId: number; categoryId: number | null; subcategoryId: number | null }, MoveResult>(),
  subjects_update: command<{ payload: UpdateSubject }, Subject>(),
  vorlink_code_sets_for_scope: command<{ subcategoryId: number | null; categoryId: number | null }, number[]>(),
  vorlink_code_sets_replace_for_scope: command<{ scopeKind: "category" | "subcategory"; scopeId: number; setIds: number[] }, null>(),
  // The roster family, typed in its own module.
  ...ROSTER_COMMANDS,
  // The browse family, typed in its own module.
  ...BROWSE_COMMANDS,
  ...FOCUS_COMMANDS,
  // The catalog family, typed in its own module.
  ...CATALOG_COMMANDS,
  // The metadata family, typed in its own module.
  ...METADATA_COMMANDS,
  // The processing family, typed in its own module.
  ...PROCESSING_COMMANDS,
  // The card-ingest family, typed in its own module.
  ...INGEST_COMMANDS,
  // The file screens' further commands, typed in their own module.
  ...FILE_COMMANDS,
  // The file-operation family, typed in its own module.
  ...FILE_OPS_COMMANDS,
  // The delivery family, typed in its own module.
  ...DELIVERY_COMMANDS,
  // The edits family (crops, adjustments, the edit mode's renders).
  ...EDIT_COMMANDS,
  // The backup family, typed in its own module.
  ...BACKUP_COMMANDS,
  // The cloud family, typed in its own module.
  ...CLOUD_COMMANDS,
  // The cloud teams family: team links, the team check, team library sharing.
  ...CLOUD_TEAMS_COMMANDS,
  // The companion server and roster-feed family, typed in its own module.
  ...CATALOG_SYNC_COMMANDS,
  ...MEMO_COMMANDS,
};

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

// Commands without arguments may be called with none.
export type CommandArgsParam<K extends CommandName> =
  NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];
