// The file-operation family of the command map: renaming photos in place,
// copying or moving them into a folder, the trash and its sidecars. Records
// keep the back end's snake_case keys; arguments are camelCase.
import type { TransferOutcome } from "./ingestCommands";

type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;

export type TrashReport = {
  total: number;
  succeeded: number;
  failed: number;
  outcomes: { source_path: string; ok: boolean; error: string | null }[];
};

export type TransferArgs = {
  paths: string[];
  dest: string;
  mode: "copy" | "move";
  applyCrops?: boolean;
  applyAdjustments?: boolean;
  maxLongEdge?: number;
  dontEnlarge?: boolean;
  jpegQuality?: number;
  maxFileSizeKb?: number;
  embedMetadata?: boolean;
  onConflict?: "rename" | "skip" | "overwrite";
  format?: string;
  watermarkPresetId?: number | null;
  sharpen?: string;
  targetStems?: string[];
  // Names the run, so that a cancel stops this one.
  runId?: string;
};

export const FILE_OPS_COMMANDS = {
  files_rename_check: command<{ paths: string[]; targetNames: string[] }, string | null>(),
  files_rename_batch: command<{ paths: string[]; targetNames: string[] }, TransferOutcome>(),
  files_conflict_check: command<{ dest: string; names: string[] }, string[]>(),
  files_transfer: command<TransferArgs, TransferOutcome>(),
  files_transfer_cancel: command<{ runId?: string }, null>(),
  files_move_to_trash: command<{ paths: string[] }, TrashReport>(),
  files_trash_sidecars: command<{ paths: string[] }, string[]>(),
  folder_create: command<{ parentPath: string; name: string }, string>(),
  folder_rename: command<{ path: string; newName: string }, string>(),
  folder_move: command<{ path: string; destParent: string }, string>(),
  folder_trash: command<{ path: string }, null>(),
};
