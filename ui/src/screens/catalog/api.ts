// How the catalog screens reach the back end. The registered catalog
// commands go through the command map; the commands of the backup service
// are not part of this program yet and are called by name, their absence
// read as "not available" where the screens can say so.
import { callCommand } from "../../host/callCommand";
import type { CommandName } from "../../host/commands";
import type { CatalogCommands, CatalogInvoke } from "./taskRunner";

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

// Without the backup service the automatic backup is skipped, which keeps
// the task runner's automatic work quiet instead of failing on every start.
export const runnerInvoke: CatalogInvoke = async (cmd, args) => {
  try {
    return (await callCommand(cmd as CommandName, args as never)) as CatalogCommands[typeof cmd]["result"];
  } catch (e) {
    if (!missing(cmd, e)) throw e;
    if (cmd === "auto_backup_run") return { ran: null, skipped: NOT_AVAILABLE, pruned: 0, dest_dir: null } as CatalogCommands[typeof cmd]["result"];
    throw NOT_AVAILABLE;
  }
};

export type { PendingCounts, PreviewEstimate, PreviewStats } from "../../host/catalogCommands";

export const catalogApi = {
  estimatePreviews: (root: string) => callCommand("catalog_estimate_previews", { root }),
  previewStats: () => callCommand("catalog_preview_stats"),
  pendingCount: () => callCommand("catalog_pending_count"),
};
