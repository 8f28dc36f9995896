// One cached ExifTool read over many files: the cache is consulted first,
// the rest is read in batches of 200 files, one ExifTool process at a time,
// and each batch's results are stored once it has been read whole. A batch
// whose output cannot be used is reported and nothing of it is cached, so
// a broken ExifTool never leaves a wrong answer behind. Blocking.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "processing/thumbnails/path_result_cache.h"

namespace tvl::processing::thumbnails {

inline constexpr std::size_t kExifBatch = 200;

// One ExifTool run with `args` (ending in "--") over `paths`; the JSON
// records filed by their "SourceFile" text, a later record replacing an
// earlier one. Files ExifTool does not report are simply absent. `what`
// names the read in errors ("the photo sizes").
Result<std::unordered_map<std::string, Json>> read_exif_records(const std::string& exiftool,
                                                                std::initializer_list<const char*> args,
                                                                const std::vector<std::string>& paths,
                                                                std::string_view what);

// The cached read: `read_batch` answers one batch of at most kExifBatch
// paths; a path it leaves out gets `fallback`.
template <typename T>
Result<std::unordered_map<std::string, T>> cached_batch_read(
    PathResultCache<T>& cache, const std::vector<std::string>& paths, const T& fallback,
    const std::function<Result<std::unordered_map<std::string, T>>(const std::vector<std::string>&)>& read_batch) {
  auto [results, missing] = cache.lookup(paths);
  for (std::size_t begin = 0; begin < missing.size(); begin += kExifBatch) {
    const std::vector<std::pair<std::string, FileChangeStamp>> batch(
        missing.begin() + static_cast<std::ptrdiff_t>(begin),
        missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), begin + kExifBatch)));
    std::vector<std::string> batch_paths;
    for (const auto& [path, stamp] : batch) batch_paths.push_back(path);
    auto found = TRY(read_batch(batch_paths));
    cache.store(batch, found, fallback);
    for (const auto& path : batch_paths) {
      auto it = found.find(path);
      results.insert_or_assign(path, it == found.end() ? fallback : it->second);
    }
  }
  return results;
}

}  // namespace tvl::processing::thumbnails
