// How the catalog screens reach the back end: the catalog and backup
// commands go through the command map; a command of a service this program
// does not have yet (the team library's publishing) is called by name, its
// absence read as "not available" where the screens can say so.
import { callCommand } from "../../host/callCommand";
import type { CommandName } from "../../host/commands";
import type { CatalogInvoke } from "./taskRunner";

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

// The task runner's caller: every name it uses is registered.
export const runnerInvoke: CatalogInvoke = (cmd, args) => callCommand(cmd, args as never) as never;

export type { PendingCounts, PreviewEstimate, PreviewStats } from "../../host/catalogCommands";

export const catalogApi = {
  estimatePreviews: (root: string) => callCommand("catalog_estimate_previews", { root }),
  previewStats: () => callCommand("catalog_preview_stats"),
  pendingCount: () => callCommand("catalog_pending_count"),
};
