// The browse family of the command map: the commands of the browse screen,
// the navigator rail and the viewers that the back end registers. Their
// records are those of the browse screen (screens/browse/api.ts); the screen
// calls every other browse command through its own typed caller until the
// back end registers it and it is listed here.
import type { BrowseCommands } from "../screens/browse/api";

type Command<Args, Result> = { args: Args; result: Result };
const command = <K extends keyof BrowseCommands>() => ({}) as Command<BrowseCommands[K]["args"], BrowseCommands[K]["result"]>;

export const BROWSE_COMMANDS = {
  browse_cache_clear_untracked: command<"browse_cache_clear_untracked">(),
  browse_cache_reclaim: command<"browse_cache_reclaim">(),
  browse_cache_stats: command<"browse_cache_stats">(),
  browse_fit_preview: command<"browse_fit_preview">(),
  browse_home_dir: command<"browse_home_dir">(),
  browse_list_directory: command<"browse_list_directory">(),
  browse_list_mounts: command<"browse_list_mounts">(),
  browse_list_photos: command<"browse_list_photos">(),
  browse_managed_preview: command<"browse_managed_preview">(),
  browse_preview: command<"browse_preview">(),
  browse_thumb_store: command<"browse_thumb_store">(),
  browse_thumbnail: command<"browse_thumbnail">(),
  index_folder: command<"index_folder">(),
  index_promote_root: command<"index_promote_root">(),
  index_status: command<"index_status">(),
  search_index: command<"search_index">(),
  search_index_page: command<"search_index_page">(),
  ratings_get_batch: command<"ratings_get_batch">(),
  ratings_import_from_xmp: command<"ratings_import_from_xmp">(),
  ratings_set_color_batch: command<"ratings_set_color_batch">(),
  ratings_set_rating_batch: command<"ratings_set_rating_batch">(),
  photo_dimensions_batch: command<"photo_dimensions_batch">(),
};
