// The card-ingest family of the command map: one chunk of a card per
// files_ingest call under one run id, its cancel mark, and the checks the
// ingest dialog makes before a run. Records keep the back end's snake_case
// keys; arguments are camelCase.

type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;

export type WriteField = { tag: string; value: string; list: boolean };

export type TransferOutcome = {
  total: number;
  succeeded: number;
  failed: { source: string; error: string }[];
  renamed: number;
  skipped: number;
  destination_folder: string;
  final_paths: string[];
  stamped_paths: string[];
  stamp_refused: number;
  disk_full: {
    first_source: string;
    copied: number;
    not_copied: number;
    free_bytes: number | null;
    not_copied_sources: string[];
  } | null;
  cancelled: boolean;
  cancelled_sources: string[];
  companions_landed: number;
  moves_finished: number;
};

export type IngestArgs = {
  paths: string[];
  targetNames: string[];
  dest: string;
  mode: "copy" | "move";
  applyXmp: boolean;
  runId: string;
  xmpOverwrite: boolean;
  stampFields?: WriteField[];
  originalNames?: string[];
  protectedFlags?: boolean[];
  captureAts?: (number | null)[];
  captureSubsecs?: (number | null)[];
  resume?: boolean;
};

// The answer of files_ingest_check when the sources are given: groups an
// earlier run left unfinished (companions or card files of a move still to
// go) are not counted as existing.
export type IngestCheck = { existing: number[]; unfinished: number[]; companions_to_copy: number; card_files_to_remove: number };
export type IngestCheckArgs = { dest: string; targetNames: string[]; paths?: string[]; mode?: "copy" | "move"; applyXmp?: boolean };

export type IngestProgress = { run_id: string; done: number; total: number; phase: "copy" };
export type IngestLanded = { run_id: string; path: string };

export type FrameQuery = { name: string; capture_at?: number | null; size: number; subsec_ms?: number | null };
export type LedgerVerdict = {
  hit: boolean;
  skip: boolean;
  dest_path: string | null;
  dest_exists: boolean;
  dest_offline: boolean;
  dest_unknown: boolean;
  via_index: boolean;
};

export type DiskFreeReport = {
  dest_free: number | null;
  dest_root: string;
  boot_free: number | null;
  boot_root: string;
  boot_is_dest: boolean;
  same_volume_as_source: boolean;
};

export const INGEST_COMMANDS = {
  files_ingest: command<IngestArgs, TransferOutcome>(),
  files_ingest_cancel: command<{ runId: string; clear?: boolean }, null>(),
  files_ingest_check: command<IngestCheckArgs, number[] | IngestCheck>(),
  ingest_volume_ids: command<{ paths: string[] }, (string | null)[]>(),
  ingest_prune_empty_dirs: command<{ dest: string; dirs: string[] }, string[]>(),
  ingest_ledger_lookup: command<{ frames: FrameQuery[] }, LedgerVerdict[]>(),
  ingest_disk_free: command<{ dest: string; source?: string | null }, DiskFreeReport>(),
};
