/*
 * Appends lines of text to a log file named for the local day and tells callers where that file
 * is. An append makes the folder private, opens the file, writes line by line and then lets the
 * guard it was given prune old files. The append command passes one guard held for the whole
 * process. Folder, open and write errors go back to the caller.
 */
#include "features/diagnostics/activity_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "contract/features/diagnostics/activity_log.commands.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/private_paths.h"
#include "platform/unique_fd.h"

namespace tvl::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLineBreakMark = " \u23CE ";

Result<fs::path> activity_dir() {
  auto root = paths::roaming_data_dir();
  if (!root) return Error("could not resolve the roaming data folder: HOME is not set");
  fs::path dir = *root / "logs";
  if (!paths::ensure_private_dir(dir)) return Error(fmt::format("logs dir: {}", platform::os_error_text(errno)));
  return dir;
}

// write may take fewer bytes than offered, so the accepted prefix is dropped and the rest offered
// again: if 6 of 10 bytes go out, the next call gets 4. EINTR retries with the same bytes.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(platform::os_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The function-local static is built once even under concurrent first calls. It is handed out by
// reference because a once_flag cannot be copied.
PruneOnce& process_prune() {
  static PruneOnce once;
  return once;
}

}  // namespace

std::string activity_file_name(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return fmt::format("activity-{}.log", date);
}

std::string activity_line(std::string_view line) {
  std::string out;
  // A lower bound only, since a break grows from one byte to the whole mark; "a\r\nb" holds two
  // marks.
  out.reserve(line.size());
  for (char c : line) {
    if (c == '\r' || c == '\n') {
      out += kLineBreakMark;
    } else {
      out += c;
    }
  }
  return out;
}

void prune_activity_files(const fs::path& dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const auto cutoff = now - kActivityRetention;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // The date in the name is not parsed; age comes from the modification time below, so a renamed
    // file with this prefix and suffix still qualifies.
    if (name.size() < 9 || !name.starts_with("activity-") || !name.ends_with(".log")) continue;
    struct stat st;
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    std::error_code rec;
    // The comparison is strict: a file last written exactly at the cutoff stays.
    if (written < cutoff) fs::remove(entry.path(), rec);
  }
}

Result<fs::path> append_activity(const fs::path& dir, const std::vector<std::string>& lines, PruneOnce& prune) {
  if (!paths::ensure_private_dir(dir)) return Error(fmt::format("logs dir: {}", platform::os_error_text(errno)));
  const fs::path file = dir / activity_file_name(std::chrono::system_clock::now());
  // The activity names the user's people and files: for the user alone.
  auto fd = platform::open_private_file(file, O_WRONLY | O_APPEND);
  if (!fd.ok()) return Error(fmt::format("open {}", fd.error().message()));
  // The first failed line ends the append: lines before it stay in the file, and the prune is not
  // reached, so the guard remains unused for a later append.
  for (const auto& line : lines) {
    // One write per line keeps concurrent appenders from interleaving inside
    // a line.
    TRY(write_all(fd->get(), activity_line(line) + "\n"));
  }
  prune.run(dir);
  return file;
}

namespace {

// Names today's file without creating it, although activity_dir does create the folder.
Result<std::string> activity_log_path(Call&) {
  auto dir = TRY(activity_dir());
  return (dir / activity_file_name(std::chrono::system_clock::now())).string();
}

Result<std::string> activity_log_append(Call&, const contract::diagnostics_activity_log::ActivityLogAppendArgs& args) {
  auto lines = args.lines;
  auto dir = TRY(activity_dir());
  auto file = TRY(append_activity(dir, lines, process_prune()));
  return file.string();
}

}  // namespace

void register_activity_log_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_DIAGNOSTICS_ACTIVITY_LOG); }

}  // namespace tvl::commands
