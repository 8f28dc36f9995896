// How the catalog screens reach the back end: the catalog and backup
// commands go through the command map.
import { callCommand, commandCaller } from "../../host/callCommand";
import type { CatalogInvoke } from "./taskRunner";

// The task runner's caller: every name it uses is registered.
export const runnerInvoke: CatalogInvoke = commandCaller;

export type { PendingCounts, PreviewEstimate, PreviewStats } from "../../host/contract";

export const catalogApi = {
  estimatePreviews: (root: string) => callCommand("catalog_estimate_previews", { root }),
  previewStats: () => callCommand("catalog_preview_stats"),
  pendingCount: () => callCommand("catalog_pending_count"),
};
