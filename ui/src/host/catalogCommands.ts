// The catalog family of the command map: volumes, folders and roots, the
// filtered asset list and its detail, removals, and the long tasks the task
// runner starts. Records keep the back end's snake_case keys; arguments are
// camelCase (the filter record itself is snake_case).
import type {
  CatalogIngestSummary,
  MetaRefreshSummary,
  PruneSummary,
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

export const CATALOG_COMMANDS = {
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
