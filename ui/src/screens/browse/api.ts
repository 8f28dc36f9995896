// The back-end commands of the browse screen, the navigator rail and the
// viewers. They are called through an injected caller, typed by the command
// contract for the names listed here, so that the screens and their tests
// share one contract.
import { commandCaller } from "../../host/callCommand";
import type { ScopedInvoke } from "../../host/commands";
import type { ThumbCommandName } from "./thumbScheduler";

export type ScanProgress = { scan_id: string; phase: "walk" | "read"; done: number; total: number };

export type BrowseCommandName =
  | ThumbCommandName
  | "browse_list_photos"
  | "browse_list_directory"
  | "browse_list_mounts"
  | "browse_home_dir"
  | "index_promote_root"
  | "index_status"
  | "index_folder"
  | "search_index"
  | "search_index_page"
  | "folder_follow_rename"
  | "folder_create"
  | "folder_rename"
  | "folder_move"
  | "folder_trash"
  | "ratings_get_batch"
  | "ratings_import_from_xmp"
  | "ratings_set_rating_batch"
  | "ratings_set_color_batch"
  | "photo_dimensions_batch"
  | "browse_cache_stats"
  | "browse_cache_reclaim"
  | "browse_cache_clear_untracked"
  | "metadata_apply";

export type BrowseInvoke = ScopedInvoke<BrowseCommandName>;

export const pageInvoke: BrowseInvoke = commandCaller;
