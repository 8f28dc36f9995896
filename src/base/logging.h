// Process-wide logger: records with a level, a module-path target and a
// message, written to standard error and appended to desktop.log, which
// rotates to desktop.log.1 at 4 MiB. Thread-safe; install() runs once at
// start-up, before any record is written.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/unique_fd.h"

namespace tvl::logging {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class Style { Auto, Always, Never };

inline constexpr std::uint64_t kRotateBytes = 4'194'304;
inline constexpr const char* kFilterVar = "TVL_LOG";
inline constexpr const char* kStyleVar = "TVL_LOG_STYLE";
inline constexpr const char* kTarget = "tarnsvale_local_lib::logging";

// Full path of desktop.log in the local application data folder; nothing
// when that folder cannot be named. Creates no folder.

// Output of every record: standard error and, when a file is in use, the log
// file. Never fails towards the logger.
class LogSink {
 public:
  // Creates the parent folders and opens the file for appending; an empty
  // descriptor on failure.
  static UniqueFd open(const std::filesystem::path& path);

  // No file: standard error only.
  LogSink() = default;
  LogSink(std::filesystem::path path, UniqueFd fd, std::uint64_t bytes);
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Writes one formatted record; always reports the whole length.
  std::size_t write(std::string_view record);

  bool has_file() const;
  std::optional<std::filesystem::path> path() const;
  std::uint64_t bytes() const;

 private:
  struct File {
    std::optional<std::filesystem::path> path;  // none once a rotation could not reopen it
    UniqueFd fd;
    std::uint64_t bytes = 0;
  };
  static void rotate(File& file);

  Guarded<File> file_;
};

// Parsed filter: a default level and target-prefix directives.
class Filter {
 public:
  // Parses comma-separated directives; texts that do not parse are put in
  // `bad` and ignored.
  static Filter parse(std::string_view text, std::vector<std::string>* bad);
  bool enabled(Level level, std::string_view target) const;

 private:
  Level default_level_ = Level::Info;
  std::vector<std::pair<std::string, Level>> directives_;  // longest prefix wins
};

Style parse_style(const char* text);

// Formats one record: "[time LEVEL target] message\n".
std::string format_record(Level level, std::string_view target, std::string_view message, Style style,
                          std::int64_t unix_seconds);

// Installs the process-wide logger. A second call is a programming error.
void install(Filter filter, Style style, std::unique_ptr<LogSink> sink);
// Builds the sink on `log_file` (standard error only when absent) and the
// logger from the environment, installs it and logs where records go.
void init_from_environment(const std::optional<std::filesystem::path>& log_file);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <typename... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Error, target, f, std::forward<A>(args)...);
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Info, target, f, std::forward<A>(args)...);
}
template <typename... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Debug, target, f, std::forward<A>(args)...);
}
template <typename... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Trace, target, f, std::forward<A>(args)...);
}

// A Status or Result whose failure the caller goes on without (a clean-up,
// a cache, a note written again later): a warning says what failed and why,
// instead of the failure passing unseen. Answers whether it succeeded.
template <typename R>
bool warn_if_failed(std::string_view target, const R& result, std::string_view what) {
  if (result.ok()) return true;
  warn(target, "{} failed: {}", what, result.error().full());
  return false;
}

}  // namespace tvl::logging
