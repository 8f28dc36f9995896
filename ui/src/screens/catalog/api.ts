// How the catalog screens reach the back end: the catalog and backup
// commands go through the command map.
import { callCommand, commandCaller } from "../../host/callCommand";
import type { ScopedInvoke } from "../../host/commands";

// The commands the catalog's task runner may call; its caller below
// reaches each of them through the command map.
export type CatalogCommandName =
  | "catalog_ingest"
  | "catalog_ingest_cancel"
  | "catalog_prune_missing"
  | "catalog_refresh_metadata"
  | "catalog_volumes"
  | "settings_get"
  | "settings_set"
  | "catalog_flush_pending"
  | "catalog_regenerate_previews"
  | "catalog_move_derivatives"
  | "catalog_backup"
  | "auto_backup_run"
  | "catalog_restore_stage"
  | "backup_info"
  | "backup_discard_staged";
export type CatalogInvoke = ScopedInvoke<CatalogCommandName>;

export const runnerInvoke: CatalogInvoke = commandCaller;

export type { PendingCounts, PreviewEstimate, PreviewStats } from "../../host/contract";

export const catalogApi = {
  estimatePreviews: (root: string) => callCommand("catalog_estimate_previews", { root }),
  previewStats: () => callCommand("catalog_preview_stats"),
  pendingCount: () => callCommand("catalog_pending_count"),
};
