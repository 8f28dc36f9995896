// How the catalog screens reach the back end. The registered catalog
// commands go through the command map; the commands of the preview, edit and
// backup services are not part of this program yet and are called by name,
// their absence read as "not available" where the screens can say so.
import { callCommand } from "../../host/callCommand";
import type { CommandName } from "../../host/commands";
import type { CatalogCommands, CatalogInvoke, FlushSummary } from "./taskRunner";

export const NOT_AVAILABLE = "not available in this build";

const missing = (cmd: string, e: unknown) => String(e) === `Command ${cmd} not found`;

// A command that may be missing from this program: its absence rejects with
// NOT_AVAILABLE, every other failure as it came.
export async function optionalCall<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    // Not in the command map until its service exists.
    return (await callCommand(cmd as CommandName, args as never)) as T;
  } catch (e) {
    if (missing(cmd, e)) throw NOT_AVAILABLE;
    throw e;
  }
}

// Without the edit service no command can queue an edit, so a missing
// write-back command has nothing to write; without the backup service the
// automatic backup is skipped. Both keep the task runner's automatic work
// quiet instead of failing on every start.
const NOTHING_FLUSHED: FlushSummary = { assets_flushed: 0, fields_written: 0, skipped_offline: 0, failed: 0, held_conflicts: 0, cancelled: false };

export const runnerInvoke: CatalogInvoke = async (cmd, args) => {
  try {
    return (await callCommand(cmd as CommandName, args as never)) as CatalogCommands[typeof cmd]["result"];
  } catch (e) {
    if (!missing(cmd, e)) throw e;
    if (cmd === "catalog_flush_pending") return NOTHING_FLUSHED as CatalogCommands[typeof cmd]["result"];
    if (cmd === "auto_backup_run") return { ran: null, skipped: NOT_AVAILABLE, pruned: 0, dest_dir: null } as CatalogCommands[typeof cmd]["result"];
    throw NOT_AVAILABLE;
  }
};

export type PreviewEstimate = {
  groups: number;
  sampled: number;
  avg_preview_bytes: number;
  avg_thumb_bytes: number;
  preview_dim: number;
  preview_quality: number;
};
export type PreviewStats = { total: number; matching: number; preview_dim: number };
export type PendingCounts = { waiting: number; conflicts: number; failed: number };

export const neighbourApi = {
  estimatePreviews: (root: string) => optionalCall<PreviewEstimate>("catalog_estimate_previews", { root }),
  previewStats: () => optionalCall<PreviewStats>("catalog_preview_stats"),
  pendingCount: () => optionalCall<PendingCounts>("catalog_pending_count"),
};
