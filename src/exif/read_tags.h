// Reading chosen tags of many files through ExifTool: chunks of 100 files per
// process, up to eight processes at once, results in the caller's order.
// Blocking; call from a worker thread. Several calls may run at once.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tvl::exif::write {

struct FileTags {
  std::string file_path;  // as the caller gave it, also when read from a sidecar
  std::unordered_map<std::string, std::string> tags;
};

enum class ViaSidecar { No, Yes };
enum class AllowFast { No, Yes };
enum class Fast { No, Yes };

inline constexpr std::size_t kReadChunk = 100;
inline constexpr std::size_t kMaxReadWorkers = 8;
inline constexpr std::string_view kReadSeparator = ", ";

// One FileTags per path, in order, or the error of the first failing chunk.
Result<std::vector<FileTags>> read_tags_parallel(const std::string& exiftool_path,
                                                 const std::vector<std::string>& paths,
                                                 const std::vector<std::string>& tag_names, ViaSidecar via_sidecar,
                                                 AllowFast allow_fast);

// The worker count for a machine that reports `processors` (0: unknown).
std::size_t read_workers(unsigned processors);

// One chunk: decides fast mode and falls back to a normal run.
Result<std::vector<FileTags>> read_tags_chunk(const std::string& exiftool_path, const std::vector<std::string>& paths,
                                              const std::vector<std::string>& tag_names, ViaSidecar via_sidecar,
                                              AllowFast allow_fast, std::string_view separator);

// Whether fast mode ("-fast2") may be tried for these tags and files.
bool fast_mode_qualifies(const std::vector<std::string>& paths, const std::vector<std::string>& tag_names,
                         ViaSidecar via_sidecar);

// One ExifTool read run over `paths`.
Result<std::vector<FileTags>> run_exiftool_read(const std::string& exiftool_path, const std::vector<std::string>& paths,
                                                const std::vector<std::string>& tag_names, ViaSidecar via_sidecar,
                                                std::string_view separator, Fast fast);

// Matches ExifTool's JSON reply to the run's paths (`keys` are the arguments
// that stood for them). Errors: "parsing exiftool JSON", "exiftool returned
// non-array JSON".
Result<std::vector<FileTags>> match_read_output(std::string_view json_text, const std::vector<std::string>& paths,
                                                const std::vector<std::string>& keys, std::string_view separator);

}  // namespace tvl::exif::write
