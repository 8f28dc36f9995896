// The browse cache on disk and the large preview JPEGs made into it for
// files the web view or the image decoder cannot read directly (RAW, TIFF,
// HEIC/HEIF, PSD/PSB and the view formats the web view does not draw).
// The browse commands and the detection runs share one preview file per
// source state. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/pool.h"
#include "processing/thumbnails/thumb_cache_key.h"

namespace tvl::processing::thumbnails {

inline constexpr std::string_view kCacheLogTarget = "commands::browse_thumbs";

// The local application data folder; "resolving cache dir: {}".
Result<std::filesystem::path> app_cache_dir();
// Creates the sub-folder; "creating {}: {}".
Result<std::filesystem::path> ensure_cache_subdir(const std::filesystem::path& cache_dir, std::string_view sub_dir);
// Records the row; a failure is only logged (the render stays, untracked).
void record_cache_entry(db::DbPool& pool, const ThumbCacheKey& key, std::string_view sub_dir, const std::string& path,
                        std::uint32_t limit);

// Cache files are written without flushing (they can be made again); a
// crash can then leave an empty file under the final name, which does not
// count as a render.
bool cache_file_present(const std::filesystem::path& path);

// Where the render of `source` at `limit` lives in `sub_dir`, the folder
// made; the key's or the folder's error text.
struct CacheProbe {
  ThumbCacheKey key;
  std::filesystem::path file;
};
Result<CacheProbe> probe_cache_file(const std::string& source, std::string_view sub_dir, std::uint32_t limit);

// Formats the web view draws itself: avif, gif, bmp, ico, svg.
bool webview_can_draw(std::string_view lower_ext);
// RAW, TIFF, HEIC/HEIF, PSD/PSB and the view formats the web view cannot draw.
bool needs_preview(const std::string& path);

// Writes the preview under the file's generation lock unless it is there
// and records it; a failure is logged and answered.
Status generate_preview(db::DbPool& pool, const std::string& source, const CacheProbe& probe,
                        const std::optional<std::string>& exiftool);

// A path the decoder can read: the cached preview (made when missing) for a
// file that needs one, otherwise the file's own path. Fails with the
// probe's, ExifTool's or the writer's text, or "preview path not UTF-8".
Result<std::string> browse_preview_path(db::DbPool& pool, const std::string& source);

// The same for RAW files only, unlocked and unrecorded, for the face
// pipeline: on any failure a warning is logged and the file's own path
// answered. Never fails.
std::string preview_path_for_pipeline(const std::string& source);

}  // namespace tvl::processing::thumbnails
