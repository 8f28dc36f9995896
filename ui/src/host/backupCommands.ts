// The backup family of the command map: backups and their space estimate,
// the data folder's report and clean-up, restore staging and the automatic
// backup with its binding. Records keep the back end's snake_case keys;
// arguments are camelCase.
type NoArgs = Record<string, never>;
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;

export type BackupResult = {
  dir: string;
  db_file: string;
  db_bytes: number;
  headshot_files: number;
  headshot_bytes: number;
  preview_files: number;
  preview_bytes: number;
  preview_skipped: number;
  preview_removed: number;
  cancelled: boolean;
};
export type BackupSpaceEstimate = {
  dest_dir: string;
  avail_bytes: number;
  block_bytes: number;
  base_footprint: number;
  preview_files: number;
  preview_bytes: number;
  preview_footprint: number;
  preview_store_online: boolean;
};
export type BackupInfo = {
  data_dir: string;
  db_bytes: number;
  headshot_files: number;
  headshot_bytes: number;
  restore_staged: boolean;
  pre_restore_entries: string[];
  pre_restore_bytes: number;
};
export type RestoreStageResult = {
  staged_db: string;
  headshot_files: number;
  preview_files: number;
  had_manifest: boolean;
  source_app_version: string | null;
  cancelled: boolean;
  derivative_rows_cleared: number;
};
export type BackupFolder = { name: string; dir: string; complete: boolean; label: string };
export type BackupList = { dest_dir: string; backups: BackupFolder[] };
export type AutoBackupStatus = {
  enabled: boolean;
  volume_uuid: string | null;
  volume_label: string | null;
  rel_dir: string | null;
  include_previews: boolean;
  interval_hours: number;
  keep: number;
  last_at: string | null;
  last_result: string | null;
  drive_online: boolean;
  dest_dir: string | null;
  backups_present: number;
  mirror_present: boolean;
};
export type AutoBackupConfigInput = { enabled: boolean; dest_dir: string | null; include_previews: boolean; interval_hours: number; keep: number };
export type AutoBackupRunResult = { ran: BackupResult | null; skipped: string | null; pruned: number; dest_dir: string | null };

export const BACKUP_COMMANDS = {
  catalog_backup: command<{ destDir: string; includePreviews: boolean }, BackupResult>(),
  backup_space_estimate: command<{ destDir: string }, BackupSpaceEstimate>(),
  backup_info: command<NoArgs, BackupInfo>(),
  backup_list: command<{ destDir: string }, BackupList>(),
  backup_delete_unfinished: command<{ backupDir: string }, number>(),
  backup_discard_pre_restore: command<NoArgs, number>(),
  backup_discard_staged: command<NoArgs, null>(),
  catalog_restore_stage: command<{ backupPath: string }, RestoreStageResult>(),
  auto_backup_run: command<{ force: boolean }, AutoBackupRunResult>(),
  auto_backup_configure: command<{ input: AutoBackupConfigInput }, AutoBackupStatus>(),
  auto_backup_status: command<NoArgs, AutoBackupStatus>(),
};
