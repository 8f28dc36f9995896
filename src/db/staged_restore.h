// Swaps a staged catalog restore into place before the database opens:
// restore-pending.db becomes the live database and up to three staged cache
// folders replace their live ones; what they replace is kept beside them as
// "<name>.pre-restore-<unix seconds>". The renames follow a journal written
// before the first of them: a start that finds it (the process was stopped
// mid-swap) finishes the swap, or undoes it whole when a step cannot be done.
// Runs on the start-up thread before any connection exists; never fails
// towards its caller (problems are logged).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tvl::db {

inline constexpr std::string_view kStagedDbName = "restore-pending.db";

void apply_staged_restore(const std::filesystem::path& data_dir);

// The same with the stamp S given, for callers that fix the clock.
void apply_staged_restore_at(const std::filesystem::path& data_dir, std::int64_t stamp);

// For tests: called with the step's name ("set aside db", "swap in
// thumbnails", "undo swap in db", "remove journal", ...) just before each
// step of the swap; a rename step fails (I/O error) when it answers false.
void set_restore_swap_step_hook(bool (*hook)(std::string_view step));

}  // namespace tvl::db
