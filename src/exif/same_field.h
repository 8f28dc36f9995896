// Writing one field list into many files through ExifTool (raster files in
// runs of up to 200, RAW files one by one through their sidecars), one file
// through the right target, the file stamps taken before a write and the
// failure list derived from the outcomes. Blocking; call from a blocking
// worker.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "exif/write_records.h"
#include "platform/child_spawn.h"

namespace tvl::exif::write {

inline constexpr std::size_t kSameFieldRun = 200;

struct FileStamp {
  std::string path;
  std::int64_t mtime_ms = 0;  // 0 for a time before 1970
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// One stamp per path that can be read, in input order.
std::vector<FileStamp> stat_paths(const std::vector<std::string>& paths);

// One outcome per path: the non-raster files first, then the raster files,
// each in input order.
std::vector<WriteOutcome> write_same_fields(const std::string& exiftool, const std::vector<std::string>& paths,
                                            std::span<const WriteField> fields);

WriteOutcome write_fields_one(const std::string& exiftool, const std::string& path, std::span<const WriteField> fields);

// One run over raster files; appends one outcome per path in path order.
void write_same_fields_chunk(const std::string& exiftool, const std::vector<std::string>& paths,
                             std::span<const WriteField> fields, bool with_m, std::vector<WriteOutcome>& outcomes);

struct SidecarWrite {
  std::string exiftool;
  std::span<const WriteField> fields;
  bool raster = false;
  bool new_sidecar = false;
  std::string target;
};
platform::ChildCommand sidecar_write_command(const SidecarWrite& context, bool with_m);

using FailurePair = std::pair<std::string, std::string>;

std::vector<FailurePair> collect_failures(const std::vector<std::string>& paths,
                                          const Result<std::vector<WriteOutcome>>& result);
std::vector<FailurePair> fail_all(const std::vector<std::string>& paths, const std::string& message);

}  // namespace tvl::exif::write
