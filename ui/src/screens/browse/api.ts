// The back-end commands of the browse screen, the navigator rail and the
// viewers, with the records they answer. They are called through an injected
// caller typed by BrowseCommands so that the screens and their tests share one
// contract; the page's caller uses the command map for the names it lists and
// the bridge for those the back end does not register yet.
import { bridge } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { COMMANDS, type CommandName } from "../../host/commands";
import type { IndexedPhoto, IndexFolderSummary, IndexQuery, IndexStatus, PageCursor, SearchPage } from "./search";
import type { ListedFile, ThumbCommands } from "./thumbScheduler";

export type ScannedFile = ListedFile & {
  extension: string;
  protected: boolean;
  voice_memo: string | null;
};

export type FolderEntry = { path: string; name: string; has_children: boolean };
export type MountEntry = { name: string; path: string; total_bytes: number | null; is_camera: boolean };
export type RatingRow = { file_path: string; rating: number; color_label: string | null };
export type Dimensions = { file_path: string; width: number | null; height: number | null };
export type ScanProgress = { scan_id: string; phase: "walk" | "read"; done: number; total: number };

export type WriteOutcome = { file_path: string; ok: boolean; error: string | null };
export type ApplyOutcome = WriteOutcome & { sibling_failures?: WriteOutcome[] };

type NoArgs = Record<string, never>;
type Paths = { paths: string[] };

// The thumbnail cache as the settings screen shows and trims it.
export type CacheStats = { dir: string; files: number; bytes: number; tracked: number; untracked_files: number; untracked_bytes: number };
export type ReclaimReport = { superseded: number; gone: number; skipped_offline: number; bytes_freed: number };

export type BrowseCommands = ThumbCommands & {
  browse_list_photos: { args: { folder: string; recursive: boolean; scanId?: string }; result: ScannedFile[] };
  browse_list_directory: { args: { path: string }; result: FolderEntry[] };
  browse_list_mounts: { args: NoArgs; result: MountEntry[] };
  browse_home_dir: { args: NoArgs; result: string };
  index_promote_root: { args: { rootPath: string }; result: null };
  index_status: { args: NoArgs; result: IndexStatus };
  index_folder: { args: { root: string; recursive: boolean }; result: IndexFolderSummary };
  search_index: { args: { query: IndexQuery }; result: IndexedPhoto[] };
  search_index_page: { args: { query: IndexQuery; after: PageCursor | null; pageSize: number }; result: SearchPage };
  folder_follow_rename: { args: { path: string }; result: string | null };
  folder_create: { args: { parentPath: string; name: string }; result: string };
  folder_rename: { args: { path: string; newName: string }; result: string };
  folder_move: { args: { path: string; destParent: string }; result: string };
  folder_trash: { args: { path: string }; result: null };
  ratings_get_batch: { args: Paths; result: RatingRow[] };
  ratings_import_from_xmp: { args: Paths; result: RatingRow[] };
  ratings_set_rating_batch: { args: { paths: string[]; rating: number }; result: null };
  ratings_set_color_batch: { args: { paths: string[]; colorLabel: string | null }; result: null };
  photo_dimensions_batch: { args: Paths; result: Dimensions[] };
  browse_cache_stats: { args: NoArgs; result: CacheStats };
  browse_cache_reclaim: { args: NoArgs; result: ReclaimReport };
  browse_cache_clear_untracked: { args: NoArgs; result: number };
  metadata_apply: { args: { filePaths: string[]; fields: { tag: string; value: string; list: boolean }[] }; result: ApplyOutcome[] };
};

export type BrowseInvoke = <K extends keyof BrowseCommands>(cmd: K, args: BrowseCommands[K]["args"]) => Promise<BrowseCommands[K]["result"]>;

const listed = (cmd: string): cmd is CommandName => Object.hasOwn(COMMANDS, cmd);

export const pageInvoke: BrowseInvoke = (cmd, args) =>
  (listed(cmd) ? callCommand(cmd, args as never) : bridge().invoke(cmd, args as Record<string, unknown>)) as Promise<BrowseCommands[typeof cmd]["result"]>;
