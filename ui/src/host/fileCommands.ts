// The commands the file screens call beyond the card-ingest family: the
// drives and mount points the card watcher polls, the search index's record
// of former file names, and the per-file metadata write that stamps landed
// photos. Records keep the back end's snake_case
// keys; arguments are camelCase.
import type { WriteOutcome } from "../screens/browse/api";

type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;

export type PreservedNameRow = { file_path: string; preserved_name_lc: string | null; capture_at: number | null };
export type PerFileFields = { file_path: string; fields: { tag: string; value: string; list: boolean }[] };

export type VolumeEntry = { name: string; path: string; total_bytes: number | null };

export const FILE_COMMANDS = {
  browse_list_volumes: command<Record<string, never>, VolumeEntry[]>(),
  browse_mount_points: command<Record<string, never>, string[]>(),
  index_preserved_names: command<{ folder: string; recursive: boolean }, PreservedNameRow[]>(),
  index_set_preserved_names: command<{ rows: PreservedNameRow[] }, number>(),
  index_verify_paths: command<{ paths: string[] }, string[]>(),
  ingest_index_paths: command<{ paths: string[] }, number>(),
  metadata_apply_per_file: command<{ items: PerFileFields[] }, WriteOutcome[]>(),
};
