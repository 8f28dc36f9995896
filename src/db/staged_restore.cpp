#include "db/staged_restore.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "base/logging.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/staged_restore_check.h"
#include "platform/os_error.h"

namespace tvl::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarnsvale_local_lib";
constexpr std::array<std::string_view, 3> kCacheFolders = {"thumbnails", "ref_thumbs", "catalog-derivatives"};
constexpr std::array<std::string_view, 2> kJournalSuffixes = {"-wal", "-shm"};

fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.string() + std::string(suffix)); }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec)) && !ec;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec)) && !ec;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// A staged file must be a sound database that this program can open: a
// corrupt or newer file swapped in would stop every later start.
std::optional<std::string> staged_db_problem(const fs::path& staged) {
  auto conn = Connection::open(staged, OpenMode::ReadWrite);
  if (!conn.ok()) return conn.error().full();
  auto check = conn->query("PRAGMA quick_check");
  if (!check.ok()) return check.error().full();
  if (check->size() != 1 || check->front().text_at(0) != std::optional<std::string>("ok")) {
    std::string first = check->empty() ? "no answer" : check->front().text_at(0).value_or("?");
    return fmt::format("quick_check: {}", first);
  }
  auto version = user_version(*conn);
  if (!version.ok()) return version.error().full();
  if (*version > kSchemaVersion) {
    return fmt::format("database version {} is newer than this program's schema version {}", *version, kSchemaVersion);
  }
  // Staging checked it too; the file has waited in the data folder since.
  if (auto schema = check_restored_schema(*conn); !schema.ok()) return schema.error().full();
  return std::nullopt;
}

// Folds the live database's journal into the file so the set-aside copy holds
// every commit; a database that cannot be opened keeps its journal files,
// which move with it.
void checkpoint_live(const fs::path& live) {
  auto conn = Connection::open(live, OpenMode::ReadWrite);
  if (!conn.ok()) return;
  (void)conn->set_busy_timeout(kBusyTimeout);
  auto st = conn->exec_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!st.ok()) logging::warn(kTarget, "restore: checkpoint of current db failed: {}", st.error().full());
}

// Moves the live database and any journal files to `aside`.
std::error_code set_aside_db(const fs::path& live, const fs::path& aside) {
  checkpoint_live(live);
  std::error_code ec;
  fs::rename(live, aside, ec);
  if (ec) return ec;
  for (auto suffix : kJournalSuffixes) {
    fs::path from = with_suffix(live, suffix);
    if (!path_exists(from)) continue;
    std::error_code jec;
    fs::rename(from, with_suffix(aside, suffix), jec);
    if (jec) logging::warn(kTarget, "restore: could not move {}: {}", from.string(), platform::os_error_text(jec));
  }
  return {};
}

void swap_folders(const fs::path& dir, const std::string& stamp) {
  for (auto name : kCacheFolders) {
    fs::path staged = dir / fmt::format("restore-pending-{}", name);
    if (!is_folder(staged)) continue;
    fs::path live = dir / name;
    if (path_exists(live)) {
      std::error_code ec;
      fs::rename(live, dir / fmt::format("{}.pre-restore-{}", name, stamp), ec);
      if (ec) {
        logging::error(kTarget, "restore: could not set aside {}: {}", name, platform::os_error_text(ec));
        continue;
      }
    }
    std::error_code ec;
    fs::rename(staged, live, ec);
    if (ec) {
      logging::error(kTarget, "restore: {} swap failed: {}", name, platform::os_error_text(ec));
    } else {
      logging::info(kTarget, "restore: swapped in {}", name);
    }
  }
}

}  // namespace

void apply_staged_restore(const fs::path& data_dir) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  apply_staged_restore_at(data_dir, secs < 0 ? 0 : secs);
}

void apply_staged_restore_at(const fs::path& data_dir, std::int64_t stamp_value) {
  const fs::path staged = data_dir / kStagedDbName;
  if (!is_regular(staged)) return;
  const std::string stamp = std::to_string(stamp_value < 0 ? 0 : stamp_value);
  const fs::path live = data_dir / kDbFileName;
  const fs::path aside = with_suffix(live, ".pre-restore-" + stamp);

  if (auto problem = staged_db_problem(staged)) {
    fs::path rejected = with_suffix(staged, ".rejected-" + stamp);
    std::error_code ec;
    fs::rename(staged, rejected, ec);
    for (auto suffix : kJournalSuffixes) {
      std::error_code jec;
      fs::remove(with_suffix(staged, suffix), jec);
    }
    if (ec) {
      logging::error(kTarget, "restore: staged db failed its check ({}); could not set it aside: {}", *problem,
                     platform::os_error_text(ec));
    } else {
      logging::error(kTarget, "restore: staged db failed its check ({}); kept at {}, starting on the current db",
                     *problem, rejected.string());
    }
    return;
  }

  if (path_exists(live)) {
    if (auto ec = set_aside_db(live, aside)) {
      // Swapping now would destroy the only copy of the current catalog.
      logging::error(kTarget, "restore: could not set aside current db: {}", platform::os_error_text(ec));
      return;
    }
  }
  // Journal files without their database would be replayed into the
  // restored file.
  for (auto suffix : kJournalSuffixes) {
    std::error_code ec;
    fs::remove(with_suffix(live, suffix), ec);
  }

  std::error_code ec;
  fs::rename(staged, live, ec);
  if (ec) {
    logging::error(kTarget, "restore: swap failed: {}", platform::os_error_text(ec));
    return;
  }
  logging::info(kTarget, "restore: swapped in staged backup db (previous db at {})", aside.string());
  swap_folders(data_dir, stamp);
}

}  // namespace tvl::db
