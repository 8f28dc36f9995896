/*
 * Gathers facts about the installation into one report and answers the face engine's status. The
 * report is filled in sequence: build constants, the distribution, the thumbnail cache, ExifTool,
 * the engine, the database and the native log. The cache probe has to come before the engine step,
 * because the image it finds is what the engine's self-test analyses. Helpers turn most failures
 * into text, -1 or an empty value, so one broken part does not hide the others.
 */
#include "features/diagnostics/diagnostics.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "base/context.h"
#include "base/logging.h"
#include "base/text.h"
#include "contract/face/records.h"
#include "contract/features/diagnostics/diagnostics.commands.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "face/engine_status.h"
#include "platform/child_spawn.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/read_file.h"

namespace tvl::commands {
namespace fs = std::filesystem;

namespace {

#if defined(NDEBUG)
constexpr std::string_view kBuildProfile = "release";
#else
// The profile follows NDEBUG, the macro that switches assert off, not the optimisation level.
constexpr std::string_view kBuildProfile = "debug";
#endif

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// The per-photo records of these two targets would crowd out everything else.
constexpr std::string_view kNoisyTargets[] = {"face::local::detector]", "face::local::jersey_detector]"};

// An unset HOME and one that is not valid UTF-8 both give an empty text, as JSON strings cannot
// carry arbitrary bytes.
std::string home_text() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !text::is_valid_utf8(home)) return "";
  return home;
}

// The value of one os-release assignment: quotes removed, backslash escapes
// resolved inside double quotes.
std::string os_release_value(std::string_view raw) {
  // Single quotes keep their content literally, backslashes included. The size check stops a lone
  // quote character from counting as both the opening and the closing one.
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
  std::string out;
  raw = raw.substr(1, raw.size() - 2);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Skips the backslash so the character after it is copied as it is: a\"b becomes a"b. A
    // backslash at the very end has nothing to escape and is kept.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
  return out;
}

// The distribution's os-release file, at the first of its two standard places.
std::string read_os_release() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = platform::read_whole_file(path, platform::kMaxSystemFileBytes, platform::FinalLink::Followed))
      return *text;
  }
  // With neither file readable the empty text makes distribution_name answer "(unknown)".
  return "";
}

void add_database_fields(DiagnosticsReport& out, db::DbPool& pool) {
  // BEGIN IMMEDIATE asks for the write lock at once, so a read-only or locked database fails here,
  // while the ROLLBACK leaves the data unchanged.
  auto writable = pool.write([](db::Connection& c) { return c.exec_batch("BEGIN IMMEDIATE; ROLLBACK;"); });
  out.db_writable = writable.ok();
  out.db_error = writable.ok() ? std::nullopt : std::optional<std::string>(writable.error().full());
  auto count = [&](std::string_view sql) -> std::int64_t {
    auto row = pool.write([&](db::Connection& c) { return c.query_row(sql); });
    // -1 marks a count that could not be read and keeps it apart from 0, an empty table.
    if (!row || !row->has_value()) return -1;
    return (*row)->int_at(0).value_or(-1);
  };
  out.subjects_count = count("SELECT COUNT(*) FROM subjects");
  out.categories_count = count("SELECT COUNT(*) FROM categories");
}

Result<commands::DiagnosticsReport> diagnostics_report(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));

  DiagnosticsReport out;
  out.app_version = std::string(kVersion);
  out.build_profile = std::string(kBuildProfile);
  out.identifier = std::string(kIdentifier);
  // The key keeps its name; on this platform it holds the distribution.
  out.macos_version = distribution_name(read_os_release());
  out.arch = std::string(kArch);
  out.home = home_text();

  auto local = paths::local_data_dir();
  if (!local) return Error("cache dir: the local data folder cannot be named (HOME is not set)");
  const fs::path cache_dir = *local / "browse-thumbs";
  out.cache_dir = cache_dir.string();
  auto cache = probe_cache_dir(cache_dir);
  out.cache_exists = cache.exists;
  out.cache_count = static_cast<std::int64_t>(cache.count);
  out.cache_bytes = static_cast<std::int64_t>(cache.bytes);
  out.sample_thumb = cache.sample;

  auto exiftool = exif::exiftool::resolve_exiftool_path();
  if (exiftool) {
    std::error_code ec;
    out.exiftool_path = *exiftool;
    // The error-code form of exists does not throw on a path that cannot be examined; such a path
    // is reported as not existing.
    out.exiftool_exists = fs::exists(fs::path(*exiftool), ec) && !ec;
  } else {
    out.exiftool_path = "(not found: " + exiftool.error().full() + ")";
    out.exiftool_exists = false;
  }
  std::string exiftool_ver = exiftool_version_text(exif::exiftool::resolve_exiftool_path(), kExiftoolVersionLimit);
  add_engine_fields(out, call.try_state<EngineHooks>(), cache.sample);
  // The face engine writes its own status record.
  if (const auto* status = face::EngineStatus::state(call.state_registry())) {
    out.engine_models = to_json(face::status_record(status->snapshot()));
  }
  out.exiftool_ver = std::move(exiftool_ver);

  add_database_fields(out, *pool);

  auto log_path = paths::log_file_path();
  out.native_log_path = log_path ? log_path->string() : "";
  if (log_path) {
    // An unreadable log still has its path in the report; only the tail is left unset.
    if (auto text = platform::read_whole_file(*log_path)) out.native_log_tail = native_log_tail(*text);
  }
  return out;
}

// The engine status, read fresh: files moved since the load show as missing.
Result<face::FaceEngineStatus> face_engine_status(Call& call) {
  const auto* status = face::EngineStatus::state(call.state_registry());
  // Without a registered status a snapshot is made up in the Unavailable phase, so the caller gets
  // the same kind of record in both cases and not an error.
  if (status == nullptr) {
    face::EngineSnapshot none;
    none.phase = face::EnginePhase::Unavailable;
    none.error = std::string(face::kEngineNotBuiltText);
    return face::status_record(none);
  }
  return face::status_record(status->snapshot());
}

}  // namespace

std::string distribution_name(std::string_view os_release) {
  std::map<std::string, std::string, std::less<>> fields;
  std::istringstream lines{std::string(os_release)};
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string::npos) continue;
    // The split is at the first '=', so a value may contain more of them: KEY="a=b" gives a=b. A
    // repeated key overwrites the earlier value, as a shell assignment would.
    fields[line.substr(0, eq)] = os_release_value(std::string_view(line).substr(eq + 1));
  }
  // A missing key and an empty value look alike here, so an empty PRETTY_NAME falls through to
  // NAME. NAME=Example with VERSION="1.2" then gives "Example 1.2".
  auto field = [&](std::string_view key) {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  if (auto pretty = field("PRETTY_NAME"); !pretty.empty()) return pretty;
  auto name = field("NAME");
  if (name.empty()) return "(unknown)";
  auto version = field("VERSION");
  return version.empty() ? name : name + " " + version;
}

void add_engine_fields(DiagnosticsReport& report, const EngineHooks* hooks, const std::optional<std::string>& sample) {
  // Runs only after an engine has been found. A missing sample and a failed analysis become texts,
  // and neither changes engine_available.
  auto self_test = [&](ReportEngine& engine) -> std::string {
    if (!sample) return "(no sample image on disk \u2014 browse a folder first)";
    auto ran = engine.analyze_file(*sample);
    return ran ? "ran OK (detect + embed pipeline executed)" : "FAILED: " + ran.error().full();
  };
  auto from_engine = [&](ReportEngine& engine, std::optional<std::string> init_error) {
    report.engine_available = true;
    report.engine_accelerated = engine.accelerated();
    report.engine_recognizer = engine.recognizer();
    report.engine_init_error = std::move(init_error);
    report.engine_selftest = self_test(engine);
  };
  // Calling an empty std::function throws, so each hook is tested before use as well as the hooks
  // pointer.
  if (hooks != nullptr && hooks->running) {
    if (ReportEngine* running = hooks->running()) return from_engine(*running, std::nullopt);
  }
  // This local owns the engine loaded on demand. The lambdas only borrow it by reference, and it
  // is destroyed when the function returns.
  Result<std::unique_ptr<ReportEngine>> loaded =
      hooks != nullptr && hooks->load ? hooks->load() : Error(std::string(face::kEngineNotBuiltText));
  // The init error is set here even though the engine is available, which tells an engine loaded
  // on demand from one already running.
  if (loaded && *loaded) return from_engine(**loaded, "engine was not running at startup but inits on demand");
  report.engine_available = false;
  report.engine_accelerated = false;
  report.engine_recognizer = "(unavailable)";
  // A load that succeeds but yields a null pointer also gets here and is reported with the
  // not-built text.
  report.engine_init_error = loaded ? std::string(face::kEngineNotBuiltText) : loaded.error().full();
  report.engine_selftest = "(engine unavailable \u2014 see init error)";
}

std::string exiftool_version_text(const Result<std::string>& path, std::chrono::milliseconds limit) {
  if (!path) return "NOT FOUND: " + path.error().full();
  platform::ChildCommand command = exif::write::bare_command(*path);
  command.time_limit = limit;
  command.arg("-ver");
  auto run = platform::run_child(command);
  if (!run) return "COULD NOT EXECUTE (missing, not executable or on a noexec mount?): " + run.error().full();
  auto trimmed = [](std::string_view bytes) {
    std::string text = text::to_utf8_lossy(bytes);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    // A non-blank character exists at this point, so the last search cannot fail. For "12.57\n"
    // first is 0 and the last match 4, giving length 5.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  };
  // Tested before the exit code, so that a run over the limit is reported as a timeout whatever
  // code was recorded for it.
  if (run->timed_out) {
    return fmt::format("EXEC FAILED (status timed out after {} ms): {}", limit.count(), trimmed(run->err));
  }
  if (run->exit_code == 0) return "OK — v" + trimmed(run->out);
  const std::string status = run->exit_code < 0 ? "killed by a signal" : std::to_string(run->exit_code);
  return fmt::format("EXEC FAILED (status {}): {}", status, trimmed(run->err));
}

CacheProbe probe_cache_dir(const fs::path& dir) {
  CacheProbe probe;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is absent and one that cannot be opened both answer exists = false with zero
  // totals.
  if (ec) return probe;
  probe.exists = true;
  // Stepping with an error code, unlike a range-based for, does not throw when reading the folder
  // fails midway; the totals collected so far are returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code eec;
    // symlink_status looks at the entry itself. Plain status would follow a link and count its
    // target as a cached file.
    auto status = it->symlink_status(eec);
    if (eec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    auto size = it->file_size(eec);
    // An entry whose size cannot be read, such as a file removed during the scan, is left out of
    // the count too, so count and bytes describe the same files.
    if (eec) continue;
    ++probe.count;
    probe.bytes += size;
    if (!probe.sample) probe.sample = it->path().string();
  }
  return probe;
}

std::vector<std::string> native_log_tail(const std::string& text, std::size_t keep) {
  if (!text::is_valid_utf8(text)) return {};
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts, while a final newline adds no empty line: "a\nb"
    // and "a\nb\n" both give a and b.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    bool noisy = false;
    // The closing bracket in each target ties the match to the end of a name, so a longer name
    // with the same beginning is kept.
    for (auto target : kNoisyTargets) noisy = noisy || line.find(target) != std::string::npos;
    if (!noisy) lines.push_back(std::move(line));
  }
  // Cutting after the filter keeps noisy records from using up the quota: with keep = 2, the lines
  // a, b and a noisy one give a and b. The size check keeps the iterator arithmetic inside the
  // vector.
  if (lines.size() > keep) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep));
  return lines;
}

void register_diagnostics_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_DIAGNOSTICS); }

}  // namespace tvl::commands
