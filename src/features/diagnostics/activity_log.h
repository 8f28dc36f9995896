// The activity log on disk: one text file per local day in the "logs" folder
// of the roaming data folder, appended to by activity_log_append and pruned
// of files older than 14 days once per process run. Appends are not
// serialised against each other; the prune guard is thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/dispatch.h"

namespace tvl::commands {

inline constexpr std::chrono::seconds kActivityRetention{14 * 24 * 3600};

// "activity-YYYY-MM-DD.log" for the local date of `now`.
std::string activity_file_name(std::chrono::system_clock::time_point now);

// The line as stored: every CR and every LF becomes " ⏎ ".
std::string activity_line(std::string_view line);

// Deletes the "activity-*.log" files in `dir` last written before
// now - 14 days; every failure is ignored.
void prune_activity_files(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

// Runs the prune at most once per guard; a second caller waits for the first.
class PruneOnce {
 public:
  void run(const std::filesystem::path& dir) {
    std::call_once(flag_, [&] { prune_activity_files(dir, std::chrono::system_clock::now()); });
  }

 private:
  std::once_flag flag_;
};

// Appends `lines` to today's file in `dir` (created with its parents) and
// answers its path; the first successful append per guard prunes.
Result<std::filesystem::path> append_activity(const std::filesystem::path& dir, const std::vector<std::string>& lines,
                                              PruneOnce& prune);

void register_activity_log_commands(CommandTable& table);

}  // namespace tvl::commands
