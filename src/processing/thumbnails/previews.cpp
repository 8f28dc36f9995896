#include "processing/thumbnails/previews.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <initializer_list>

#include "base/logging.h"
#include "base/text.h"
#include "db/browse_cache_store.h"
#include "exif/exiftool.h"
#include "imaging/file_kind.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "processing/scan/scan.h"
#include "processing/thumbnails/generation_locks.h"
#include "processing/thumbnails/render.h"

namespace tvl::processing::thumbnails {
namespace {

namespace fs = std::filesystem;

// Both roads that write previews use this value, so the shared file has the same quality whichever
// made it.
constexpr int kPreviewQuality = 80;

bool in(std::string_view ext, std::initializer_list<std::string_view> set) {
  for (auto item : set) {
    if (item == ext) return true;
  }
  return false;
}

bool is_raw(const std::string& path) { return imaging::file_kind(path) == imaging::FileKind::Raw; }

Result<std::string> path_text(const fs::path& path) {
  std::string text = path.string();
  if (!text::is_valid_utf8(text)) return Error("preview path not UTF-8");
  return text;
}

}  // namespace

Result<fs::path> app_cache_dir() {
  auto dir = paths::local_data_dir();
  if (!dir) return Error("resolving cache dir: no home folder (HOME is not set)");
  return *dir;
}

Result<fs::path> ensure_cache_subdir(const fs::path& cache_dir, std::string_view sub_dir) {
  const fs::path folder = cache_dir / sub_dir;
  if (!paths::ensure_private_dir(folder)) {
    // The reason is taken from errno, so a call put between the failed folder creation and this
    // line could replace it.
    return Error(fmt::format("creating {}: {}", folder.string(), platform::os_error_text(errno)));
  }
  return folder;
}

// The row holds the source's path, not the cache file's. The file is found from the sub-folder and
// the key text, which is also its name in probe_cache_file.
void record_cache_entry(db::DbPool& pool, const ThumbCacheKey& key, std::string_view sub_dir, const std::string& path,
                        std::uint32_t limit) {
  db::BrowseCacheRow row{key.text,
                         std::string(sub_dir),
                         path,
                         key.mtime_ms,
                         static_cast<std::int64_t>(key.file_size),
                         static_cast<std::int64_t>(limit)};
  auto recorded = db::record_browse_cache_row(pool, row);
  if (!recorded) {
    logging::warn(kCacheLogTarget, "browse cache: could not record {}: {}", key.text, recorded.error().full());
  }
}

bool cache_file_present(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

Result<CacheProbe> probe_cache_file(const std::string& source, std::string_view sub_dir, std::uint32_t limit) {
  const fs::path cache_dir = TRY(app_cache_dir());
  CacheProbe out;
  // The key comes before the folder, so a source whose key fails creates no sub-folder.
  out.key = TRY(thumb_cache_key(source, limit));
  const fs::path folder = TRY(ensure_cache_subdir(cache_dir, sub_dir));
  out.file = folder / out.key.text;
  return out;
}

bool webview_can_draw(std::string_view ext) { return in(ext, {"avif", "gif", "bmp", "ico", "svg"}); }

// The extension is lowered first because the sets are compared exactly: "scan.TIF" matches "tif".
// A file in none of the groups gives false and is then used as it is.
bool needs_preview(const std::string& path) {
  const std::string ext = imaging::lower_extension(fs::path(path).filename().string());
  if (is_raw(path)) return true;
  if (in(ext, {"tif", "tiff", "heic", "heif", "psd", "psb"})) return true;
  return scan::is_view_format(path) && !webview_can_draw(ext);
}

Status generate_preview(db::DbPool& pool, const std::string& source, const CacheProbe& probe,
                        const std::optional<std::string>& exiftool) {
  GenerationGuard guard(probe.key.text);
  // Looked at again under the lock: of two callers that both missed the file, the second waits,
  // finds the first one's render here, and neither renders nor records it again.
  if (cache_file_present(probe.file)) return {};
  auto written = write_raw_preview_jpeg(source, probe.file, exiftool, kPreviewLimit, kPreviewQuality,
                                        platform::Durability::Unsynced);
  if (!written) {
    logging::warn(kCacheLogTarget, "browse preview: {}: {}", source, written.error().message());
    return std::move(written).error();
  }
  record_cache_entry(pool, probe.key, kPreviewsDir, source, kPreviewLimit);
  return {};
}

Result<std::string> browse_preview_path(db::DbPool& pool, const std::string& source) {
  if (!needs_preview(source)) return path_text(source);
  const CacheProbe probe = TRY(probe_cache_file(source, kPreviewsDir, kPreviewLimit));
  if (cache_file_present(probe.file)) return path_text(probe.file);
  std::optional<std::string> exiftool;
  // ExifTool is looked up only after the cache check and only for these kinds, so a cached preview
  // or a plain TIFF does not fail for want of it.
  if (is_raw(source) || imaging::is_preview_only(source)) exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  TRY(generate_preview(pool, source, probe, exiftool));
  return path_text(probe.file);
}

std::string preview_path_for_pipeline(const std::string& source) {
  if (!is_raw(source)) return source;
  // The lambda gives TRY a Result to return into; the outer function answers a plain string, so
  // every failure is gathered in one place and turned into the fallback.
  auto made = [&]() -> Result<fs::path> {
    const CacheProbe probe = TRY(probe_cache_file(source, kPreviewsDir, kPreviewLimit));
    if (cache_file_present(probe.file)) return probe.file;
    const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
    TRY(write_raw_preview_jpeg(source, probe.file, exiftool, kPreviewLimit, kPreviewQuality,
                               platform::Durability::Unsynced));
    return probe.file;
  }();
  if (made) return made->string();
  logging::warn(kCacheLogTarget, "preview_path_for_pipeline: {} — using original: {}", source, made.error().message());
  return source;
}

}  // namespace tvl::processing::thumbnails
