// diagnostics_report: one JSON record about this installation for support
// (version, folders, the thumbnail cache, the database, the tail of the
// native log, the face engine with a real self-test). Every probe turns its own failure into a field value; the
// command rejects only when the local data folder cannot be named. Holds no
// secret. Runs as one asynchronous task.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "contract/features/diagnostics/records.h"

namespace tvl::commands {

inline constexpr std::size_t kNativeLogTailLines = 150;

struct CacheProbe {
  bool exists = false;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> sample;
};

// Lists the direct entries of `dir`: regular files (no folders, no links)
// are counted and sized, the first one met is the sample.
CacheProbe probe_cache_dir(const std::filesystem::path& dir);

// The outcome of running the ExifTool at `path` (or the finder's error) with
// "-ver", killed after `limit`: "OK — v12.57", "NOT FOUND: ...",
// "COULD NOT EXECUTE (missing, not executable or on a noexec mount?): ..." or
// "EXEC FAILED (status 3): ...".
std::string exiftool_version_text(const Result<std::string>& path, std::chrono::milliseconds limit);
inline constexpr std::chrono::milliseconds kExiftoolVersionLimit{10'000};

// The distribution named by the text of an os-release file: PRETTY_NAME,
// else NAME with VERSION, else "(unknown)". Values may be quoted and escaped
// as in a shell.
std::string distribution_name(std::string_view os_release);

// The last `keep` lines of the log text that are not per-photo detector
// records; empty when the text is not UTF-8.
std::vector<std::string> native_log_tail(const std::string& text, std::size_t keep = kNativeLogTailLines);

// What the report asks of a loaded face engine: its status snapshot (the
// recogniser's description and the platform-accelerator flag) and one real
// detect-and-embed run over an image.
class ReportEngine {
 public:
  virtual ~ReportEngine() = default;
  virtual std::string recognizer() const = 0;
  virtual bool accelerated() const = 0;
  virtual Status analyze_file(const std::string& path) = 0;
};

// Registered as shared state by the setup hook when the face engine is part
// of the program. `running` answers the engine registered at start-up (or
// null); `load` builds a fresh one for one report, or answers the loader's
// error.
struct EngineHooks {
  std::function<ReportEngine*()> running;
  std::function<Result<std::unique_ptr<ReportEngine>>()> load;
};

// Fills the five engine_* fields of `report`: the running engine, else one
// loaded now for this report only, else the load error. The self-test
// analyses `sample` when there is one.
void add_engine_fields(DiagnosticsReport& report, const EngineHooks* hooks, const std::optional<std::string>& sample);

// diagnostics_report and face_engine_status, which answers the engine
// status (face::status_record) of this program.
void register_diagnostics_commands(CommandTable& table);

}  // namespace tvl::commands
