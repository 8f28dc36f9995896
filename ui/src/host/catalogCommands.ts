// The catalog family of the command map: volumes, folders and roots, the
// filtered asset list and its detail, removals, and the long tasks the task
// runner starts. Records keep the back end's snake_case keys; arguments are
// camelCase (the filter record itself is snake_case).
import type {
  CatalogIngestSummary,
  FlushSummary,
  MetaRefreshSummary,
  MoveStoreSummary,
  PruneSummary,
  RegenerateSummary,
} from "../screens/catalog/taskRunner";

type NoArgs = Record<string, never>;
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;

export type CatalogSort = "capture-desc" | "capture-asc" | "filename-asc" | "filename-desc";

export type CatalogFilter = {
  text: string | null;
  volume_id: number | null;
  folder_volume_id: number | null;
  folder: string | null;
  person: string | null;
  keyword: string | null;
  caption: string | null;
  place: string | null;
  filename: string | null;
  title: string | null;
  creator: string | null;
  event: string | null;
  date_from: number | null;
  date_to: number | null;
  sort?: CatalogSort;
  limit: number;
  offset: number;
};

export type CatalogListRow = {
  asset_id: number;
  filename: string;
  capture_at: number | null;
  rating: number;
  width: number | null;
  height: number | null;
  thumb_path: string | null;
  preview_path: string | null;
  online: boolean;
  volumes: string[];
  people: string[] | null;
  keywords: string[] | null;
  pending_edits: number;
};

export type CatalogAssetRecord = {
  id: number;
  content_hash: string;
  capture_at: number | null;
  width: number | null;
  height: number | null;
  rating: number;
  color_label: string | null;
  keywords: string | null;
  people: string | null;
  created_at: number;
  updated_at: number;
};

export type CatalogMetaKey =
  | "caption"
  | "headline"
  | "title"
  | "city"
  | "state"
  | "location"
  | "creator"
  | "event"
  | "category"
  | "supp_categories"
  | "personality";

export type CatalogInstanceDetail = {
  id: number;
  role: string;
  filename: string;
  bytes: number;
  volume_label: string;
  volume_online: boolean;
  rel_path: string;
  absolute_path: string | null;
};

export type CatalogAssetDetail = {
  asset: CatalogAssetRecord;
  meta: Partial<Record<CatalogMetaKey, string | null>>;
  instances: CatalogInstanceDetail[];
  preview_path: string | null;
  pending_edits: number;
};

export type CatalogVolume = {
  id: number;
  volume_uuid: string;
  label: string;
  mount_path: string | null;
  total_bytes: number | null;
  last_seen_at: number | null;
  created_at: number;
  is_online: boolean;
};

export type CatalogFolderCount = { volume_id: number; folder: string; asset_count: number; bytes: number };
export type CatalogSubfolder = {
  volume_id: number;
  path: string;
  name: string;
  asset_count: number;
  bytes: number;
  has_children: boolean;
};
export type CatalogRoot = {
  volume_id: number;
  rel_path: string;
  label: string;
  asset_count: number;
  bytes: number;
  last_indexed_at: number | null;
};
export type CatalogStats = { asset_count: number; instance_count: number; volume_count: number; derivative_bytes: number };
export type ScannedDir = { rel_path: string; name: string; depth: number };
export type RemovalAnswer = { assets_removed: number; derivative_files_removed: number };

export type PreviewStoreInfo = { dir: string; is_default: boolean; exists: boolean; files: number; bytes: number };
export type PreviewStats = { total: number; matching: number; preview_dim: number; preview_quality: number };
export type PreviewEstimate = {
  files_seen: number;
  groups: number;
  sampled: number;
  avg_preview_bytes: number;
  avg_thumb_bytes: number;
  est_total_bytes: number;
  preview_dim: number;
  preview_quality: number;
};
export type PendingCounts = { waiting: number; conflicts: number; failed: number };
export type PendingEditRow = {
  id: number;
  asset_id: number;
  filename: string;
  field_id: string;
  label: string;
  value: string;
  status: string;
  error: string | null;
  source: string;
  created_at: string;
};
export type EditInput = { field_id: string; label: string; tag: string; value: unknown; is_list: boolean };
export type ExportKind = "original" | "preview";
export type CatalogExportResult = { files_exported: number; assets_skipped: number; errors: string[] };

export const CATALOG_COMMANDS = {
  catalog_discard_edits: command<{ ids: number[] }, number>(),
  catalog_estimate_previews: command<{ root: string }, PreviewEstimate>(),
  catalog_export_assets: command<
    { assetIds: number[]; destDir: string; kind: ExportKind; preferVolumeId: number | null; preferFolder: string | null },
    CatalogExportResult
  >(),
  catalog_export_file: command<{ srcPath: string; destPath: string; assetId: number | null }, null>(),
  catalog_flush_pending: command<NoArgs, FlushSummary>(),
  catalog_move_derivatives: command<{ dest: string }, MoveStoreSummary>(),
  catalog_pending_count: command<NoArgs, PendingCounts>(),
  catalog_pending_list: command<NoArgs, PendingEditRow[]>(),
  catalog_preview_stats: command<NoArgs, PreviewStats>(),
  catalog_regenerate_previews: command<{ force: boolean }, RegenerateSummary>(),
  catalog_resolve_conflicts: command<{ assetIds: number[]; apply: boolean }, number>(),
  catalog_save_edits: command<{ assetId: number; edits: EditInput[] }, number>(),
  catalog_store_info: command<NoArgs, PreviewStoreInfo>(),
  catalog_asset_detail: command<{ assetId: number }, CatalogAssetDetail>(),
  catalog_count: command<{ filter: CatalogFilter }, number>(),
  catalog_folders: command<NoArgs, CatalogFolderCount[]>(),
  catalog_forget_volume: command<{ volumeId: number }, RemovalAnswer & { volume_label: string }>(),
  catalog_ingest: command<{ root: string }, CatalogIngestSummary>(),
  catalog_ingest_cancel: command<NoArgs, null>(),
  catalog_list: command<{ filter: CatalogFilter }, CatalogListRow[]>(),
  catalog_prune_missing: command<{ volumeId: number | null; apply: boolean }, PruneSummary>(),
  catalog_refresh_metadata: command<{ force: boolean }, MetaRefreshSummary>(),
  catalog_remove_assets: command<{ assetIds: number[] }, RemovalAnswer>(),
  catalog_remove_folder: command<{ volumeId: number; folder: string }, RemovalAnswer & { folder: string }>(),
  catalog_root_remove: command<{ volumeId: number; relPath: string }, null>(),
  catalog_roots: command<NoArgs, CatalogRoot[]>(),
  catalog_scan_dirs: command<{ root: string; maxDepth: number }, ScannedDir[]>(),
  catalog_stats: command<NoArgs, CatalogStats>(),
  catalog_subfolders: command<{ volumeId: number; parent: string }, CatalogSubfolder[]>(),
  catalog_volumes: command<NoArgs, CatalogVolume[]>(),
};
