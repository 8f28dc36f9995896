/*
 * Filters, formats and writes log records through one process-wide logger. The templates in the
 * header ask enabled() first and format the message only when it passes; write() then stamps the
 * time, builds the line with format_record() and hands it to the sink, which writes standard error
 * and then the file. Before install() both functions see a null logger, so records are dropped
 * quietly. After it the filter and style are only read, without a lock; the file state changes
 * under the sink's own guard.
 */
#include "base/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace tvl::logging {
namespace {

// Guards no data: one record at a time on standard error, so the records of
// two sinks never interleave there.
std::mutex& stderr_order() {
  static std::mutex order;
  return order;
}

// False when a write failed part-way (the log cannot report its own errors).
bool write_all(int fd, std::string_view data) {
  // write() may take only part of the data, so the loop goes on from where it stopped; an
  // interrupted call is tried again.
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Level> parse_level(std::string_view s) {
  const std::string lower = text::ascii_lower(s);
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    // The cast matters: isalnum() is undefined for a negative char, as a non-ASCII byte can be.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-')) return false;
  }
  return true;
}

struct Logger {
  Filter filter;
  Style style = Style::Auto;
  std::unique_ptr<LogSink> sink;
};

Logger* g_logger = nullptr;

// Names are padded to five characters so that targets line up.
const char* level_text(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN ";
    case Level::Info:
      return "INFO ";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "     ";
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[36m";
    case Level::Off:
      break;
  }
  return "";
}

}  // namespace

UniqueFd LogSink::open(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return {};
  // The log names the user's files: readable by the user alone, whatever
  // the umask or the mode an older file had. Its folder is made private by
  // the caller that owns it; a folder given here may be shared (tests).
  auto fd = UniqueFd::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return {};
  ::fchmod(fd->get(), 0600);
  return std::move(fd).value();
}

// `bytes` is the size the file already has, so text from earlier runs counts towards rotation.
LogSink::LogSink(std::filesystem::path path, UniqueFd fd, std::uint64_t bytes)
    : file_(File{std::move(path), std::move(fd), bytes}) {}

std::size_t LogSink::write(std::string_view record) {
  // The file guard is held throughout and the standard error lock is taken inside it; keep that
  // order in new code.
  file_.with_locked([&](File& file) {
    {
      std::lock_guard err_lock(stderr_order());
      (void)write_all(STDERR_FILENO, record);
    }
    if (!file.fd.valid()) return;
    if (write_all(file.fd.get(), record)) {
      const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      // The sum stops at the maximum instead of wrapping to a small count, which would put off
      // rotation.
      file.bytes = (max - file.bytes < record.size()) ? max : file.bytes + record.size();
    }
    // Checked after the write, so a record is never split between two files and the file may pass
    // the limit by part of one record.
    if (file.bytes >= kRotateBytes) rotate(file);
  });
  return record.size();
}

bool LogSink::has_file() const {
  return file_.with_locked([](const File& file) { return file.fd.valid(); });
}

std::optional<std::filesystem::path> LogSink::path() const {
  return file_.with_locked([](const File& file) { return file.path; });
}

std::uint64_t LogSink::bytes() const {
  return file_.with_locked([](const File& file) { return file.bytes; });
}

// Runs with the guard held and needs a path. If reopening fails, path and descriptor are both
// empty, and write() returns before it could come here again.
void LogSink::rotate(File& file) {
  file.fd.reset();
  std::filesystem::path rotated = *file.path;
  // Only the last extension is replaced: "desktop.log" becomes "desktop.log.1".
  rotated.replace_extension("log.1");
  std::error_code ec;
  std::filesystem::rename(*file.path, rotated, ec);  // a failure keeps writing to the same file
  file.fd = open(*file.path);
  if (!file.fd.valid()) file.path.reset();
  // Zeroed even when the rename failed, so the next attempt waits for another kRotateBytes instead
  // of coming with each record.
  file.bytes = 0;
}

// For "warn,net=debug,disk" the default is Warn, net gets Debug and disk, a bare target, gets
// Trace. A bare word is tried as a level first.
Filter Filter::parse(std::string_view text, std::vector<std::string>* bad) {
  Filter f;
  bool saw_default = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view part = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    // One past the end stops the loop; text.size() itself would pass the condition again forever.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto lvl = parse_level(part)) {
        f.default_level_ = *lvl;
        saw_default = true;
      } else if (valid_target(part)) {
        f.directives_.emplace_back(std::string(part), Level::Trace);
      } else if (bad) {
        bad->emplace_back(part);
      }
      continue;
    }
    std::string_view target = trim(part.substr(0, eq));
    auto lvl = parse_level(trim(part.substr(eq + 1)));
    if (!lvl || !valid_target(target)) {
      if (bad) bad->emplace_back(part);
      continue;
    }
    f.directives_.emplace_back(std::string(target), *lvl);
  }
  // Directives alone silence everything else, as the default is then off.
  if (!saw_default && !f.directives_.empty()) f.default_level_ = Level::Off;
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  Level limit = default_level_;
  std::size_t best = 0;
  for (const auto& [prefix, lvl] : directives_) {
    // A plain text prefix: "net" also matches "network". With equal lengths the later directive
    // wins, because of >=.
    if (target.substr(0, prefix.size()) == prefix && prefix.size() >= best) {
      best = prefix.size();
      limit = lvl;
    }
  }
  return level != Level::Off && static_cast<int>(level) <= static_cast<int>(limit);
}

// Case counts here, unlike in level names: "Always" gives Auto, which format_record() writes
// without colour.
Style parse_style(const char* text) {
  if (!text) return Style::Auto;
  std::string_view s(text);
  if (s == "always") return Style::Always;
  if (s == "never") return Style::Never;
  return Style::Auto;
}

std::string format_record(Level level, std::string_view target, std::string_view message, Style style,
                          std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string out;
  // The 40 covers the fixed parts: 31 for brackets, spaces, a 20-character time, level and
  // newline, plus 9 for the colour codes.
  out.reserve(message.size() + target.size() + 40);
  out += '[';
  out += when;
  out += ' ';
  if (style == Style::Always) {
    out += level_colour(level);
    out += level_text(level);
    out += "\x1b[0m";
  } else {
    out += level_text(level);
  }
  out += ' ';
  out += target;
  out += "] ";
  for (char c : message) {
    out += c;
    // Continuation lines are indented, so "a\nb" cannot pass its second line off as a new record.
    if (c == '\n') out += "    ";
  }
  out += '\n';
  return out;
}

void install(Filter filter, Style style, std::unique_ptr<LogSink> sink) {
  assert(g_logger == nullptr && "the logger is installed once");
  // Never freed: threads may still log while the process exits.
  g_logger = std::make_unique<Logger>(Logger{std::move(filter), style, std::move(sink)}).release();
}

void init_from_environment(const std::optional<std::filesystem::path>& log_file) {
  auto sink = std::make_unique<LogSink>();
  if (const auto& path = log_file) {
    std::error_code ec;
    // On error file_size() returns the largest value, which taken as the count would rotate at the
    // first record; hence 0 when `ec` is set.
    auto size = std::filesystem::file_size(*path, ec);
    if (auto fd = LogSink::open(*path); fd.valid())
      sink = std::make_unique<LogSink>(*path, std::move(fd), ec ? 0 : size);
  }
  std::vector<std::string> bad;
  const char* filter_text = std::getenv(kFilterVar);
  Filter filter = Filter::parse(filter_text ? filter_text : "info", &bad);
  // Written directly, since no logger is installed yet and warn() would drop the text.
  for (const auto& b : bad) {
    std::string line = fmt::format("warning: invalid logging directive '{}', ignoring it\n", b);
    (void)write_all(STDERR_FILENO, line);
  }
  // Read before the sink is moved into the logger.
  auto path = sink->path();
  install(std::move(filter), parse_style(std::getenv(kStyleVar)), std::move(sink));
  info(kTarget, "native log → {}", path ? path->string() : std::string("(stderr only)"));
}

bool enabled(Level level, std::string_view target) {
  return g_logger != nullptr && g_logger->filter.enabled(level, target);
}

// Does not consult the filter; log() has done so.
void write(Level level, std::string_view target, std::string_view message) {
  if (!g_logger) return;
  g_logger->sink->write(format_record(level, target, message, g_logger->style, std::time(nullptr)));
}

}  // namespace tvl::logging
