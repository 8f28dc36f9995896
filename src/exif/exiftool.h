// The ExifTool runner: finding the program, building hidden commands with the
// generated namespace configuration, time limits, the per-file summaries of a
// failed run's standard error and the one-retry test for mismatched
// rdf:about IDs. Every function may be called from any thread; each run is
// its own child process and nothing is kept running between operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "exif/write_records.h"
#include "platform/child_spawn.h"

namespace tvl::exif::exiftool {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::exif::exiftool";

// binaries/exiftool beside the program, else /usr/bin/exiftool. Never looks
// in the current folder. Fails with "resolving resource dir" when the
// program's own folder cannot be named, or "exiftool binary not found. ...".
Result<std::string> resolve_exiftool_path();
// The same search with an explicit program folder (the folder that holds the
// executable); `system_fallback` is the fixed system path tried second.
Result<std::string> resolve_exiftool_path(const std::filesystem::path& program_dir,
                                          const std::filesystem::path& system_fallback = "/usr/bin/exiftool");

// True when every "Error" piece of the text (split at line feeds and "|")
// reports mismatched rdf:about attributes, and there is at least one; false
// for a summary that hides lines behind " (+N more)".
bool only_rdf_about_errors(std::string_view text);

enum class StripFirst { No, Yes };

// Copies every tag of `source` into `destination` in place (one retry with
// -m when the only errors are mismatched rdf:about IDs). Errors:
// "spawning exiftool for tagsFromFile {} -> {}" with the cause, or
// "exiftool tagsFromFile failed: {}" with the whole standard error.
Status copy_tags_from_file(const std::string& exiftool_path, const std::filesystem::path& source,
                           const std::filesystem::path& destination, StripFirst strip_first,
                           const std::vector<std::string>& excluded_tags);

}  // namespace tvl::exif::exiftool

namespace tvl::exif::write {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::exif::write";

// A hidden command for ExifTool without the generated configuration.
platform::ChildCommand bare_command(const std::string& exiftool_path);
// A hidden command whose first two arguments are "-config" and the generated
// configuration file when that file could be written; no arguments otherwise.
platform::ChildCommand exiftool_command(const std::string& exiftool_path);

// Path of the generated configuration in this process's private folder, when
// it has been written.
std::optional<std::filesystem::path> config_file_path();
// The exact text of the generated configuration file.
std::string config_file_text();

// How long one ExifTool process may run: a base plus an allowance per file.
struct TimeLimit {
  std::chrono::milliseconds base{120'000};
  std::chrono::milliseconds per_file{1'000};
};
std::chrono::milliseconds time_limit_for(std::size_t files);
// Changes the process-wide limit (tests use short limits to see a hang end).
void set_time_limit(TimeLimit limit);

// How much address space one ExifTool process may take (RLIMIT_AS): 2 GiB
// unless changed. A hostile file makes it fail its allocation ("Out of
// memory!") instead of taking the machine.
std::uint64_t memory_limit();
// Changes the process-wide limit (tests use small limits).
void set_memory_limit(std::uint64_t bytes);

// Why a run that did not answer failed, for a text: "timed out after 120 s",
// "ran out of memory (limit 2.0 GB)", "answered more than 16.0 MB", the
// first lines of its standard error, or its exit status.
std::string run_failure_text(const platform::ChildCommand& command, const platform::ChildOutput& run);

// First three trimmed lines joined with " | ", " (+N more)" for the rest,
// cut to 400 characters followed by "…".
std::string join_error_lines(const std::vector<std::string>& lines);

// One optional error text per needle list, from the standard error and exit
// code of a failed run. A needle list holds the texts under which ExifTool
// may name one file.
std::vector<std::optional<std::string>> summarize_stderr(std::string_view stderr_text,
                                                         const std::vector<std::vector<std::string>>& needles,
                                                         int exit_code);

// The path that holds a file's metadata: a RAW file's existing XMP sidecar,
// otherwise the path itself.
std::string metadata_target(const std::filesystem::path& path);

struct HeadTail {
  std::string head;  // the first min(size, limit) bytes
  std::string tail;  // the last 64 bytes
};
// Nothing when the file cannot be read or is shorter than 64 bytes.
std::optional<HeadTail> read_head_tail(const std::filesystem::path& path, std::uint64_t limit);

// A path that ExifTool would take for an option gets "./" in front.
std::string file_argument(std::string_view path);

// Tag names that may follow "-" on an ExifTool command line: GROUP:Name made
// of letters, digits, "-", "_" (and "#", "*", "?" in the name). Anything
// else could be read by ExifTool as an option or a file redirection.
bool is_safe_tag_name(std::string_view tag);

// The refusal of a tag that is a property of the file, not metadata: the
// System, File, Composite, ExifTool and MacOS groups, and names such as
// Directory, FileName, HardLink, SymLink, TestName, FilePermissions or
// FileModifyDate in any group (also through a wildcard). Written, such a tag
// moves, renames, links or re-dates the file. Nothing for a metadata tag.
std::optional<std::string> file_tag_refusal(std::string_view tag);

// Why a tag may not be written: not a safe name, or a file property; nothing
// when it may.
std::optional<std::string> write_tag_refusal(std::string_view tag);
// The refusal of the first field of `fields` that may not be written.
std::optional<std::string> first_tag_refusal(std::span<const WriteField> fields);

}  // namespace tvl::exif::write
