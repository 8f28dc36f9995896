#include "db/staged_restore.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/logging.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/staged_restore_check.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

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
  if (auto version = check_schema_version(*conn); !version.ok()) return version.error().full();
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

// The swap is a journal of renames: the plan is written (synced) before the
// first rename, so a start that finds it knows what an earlier start was
// doing when it was stopped, and finishes it; when a step cannot be done the
// steps already done are undone, so the catalog is never the backup's
// database beside the previous previews.
constexpr std::string_view kJournalName = "restore-swap.journal";
constexpr std::string_view kJournalHead = "tvl-restore-swap 1";

bool (*g_step_hook)(std::string_view) = nullptr;

// False when a test has the step fail.
bool at_step(std::string_view step) { return g_step_hook == nullptr || g_step_hook(step); }

// One thing swapped: the database or a cache folder.
struct Item {
  std::string name;  // "db" or the folder's name
  bool live_existed = false;
  fs::path staged, live, aside;
  bool is_db() const { return name == "db"; }
};

struct Plan {
  std::string stamp;
  std::vector<Item> items;
};

Item make_item(const fs::path& dir, std::string_view name, bool live_existed, const std::string& stamp) {
  Item item{std::string(name), live_existed, {}, {}, {}};
  if (item.is_db()) {
    item.staged = dir / kStagedDbName;
    item.live = dir / kDbFileName;
    item.aside = with_suffix(item.live, ".pre-restore-" + stamp);
  } else {
    item.staged = dir / fmt::format("restore-pending-{}", name);
    item.live = dir / name;
    item.aside = dir / fmt::format("{}.pre-restore-{}", name, stamp);
  }
  return item;
}

bool known_folder(std::string_view name) {
  for (auto f : kCacheFolders) {
    if (f == name) return true;
  }
  return false;
}

std::string journal_text(const Plan& plan) {
  std::string out = fmt::format("{}\nstamp {}\n", kJournalHead, plan.stamp);
  for (const auto& item : plan.items) out += fmt::format("{} {}\n", item.name, item.live_existed ? 1 : 0);
  return out;
}

std::optional<Plan> parse_journal(const fs::path& dir, const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kJournalHead) return std::nullopt;
  Plan plan;
  if (!std::getline(in, line) || !line.starts_with("stamp ")) return std::nullopt;
  plan.stamp = line.substr(6);
  if (plan.stamp.empty() || plan.stamp.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::string name = line.substr(0, space);
    const std::string flag = line.substr(space + 1);
    if ((name != "db" && !known_folder(name)) || (flag != "0" && flag != "1")) return std::nullopt;
    plan.items.push_back(make_item(dir, name, flag == "1", plan.stamp));
  }
  if (plan.items.empty() || !plan.items.front().is_db()) return std::nullopt;
  return plan;
}

std::optional<std::string> read_small_file(const fs::path& p) {
  auto head = platform::read_file_head(p, 4096);
  if (!head) return std::nullopt;
  return std::move(head).value();
}

// Never over an entry: each step first finds its target free, and one that
// appeared since is not the restore's to replace.
std::error_code move_entry(const fs::path& from, const fs::path& to,
                           platform::Replace replace = platform::Replace::No) {
  const int err = platform::rename_file(from, to, replace);
  return err == 0 ? std::error_code{} : std::error_code(err, std::generic_category());
}

std::error_code rename_step(const fs::path& from, const fs::path& to, std::string_view step) {
  if (!at_step(step)) return std::make_error_code(std::errc::io_error);
  return move_entry(from, to);
}

// Moves journal files the database left where it was to where it is now; a
// journal whose place is taken is stale and goes.
void carry_journals(const fs::path& from, const fs::path& to) {
  for (auto suffix : kJournalSuffixes) {
    const fs::path j = with_suffix(from, suffix);
    if (!path_exists(j)) continue;
    std::error_code ec;
    if (!path_exists(with_suffix(to, suffix))) ec = move_entry(j, with_suffix(to, suffix));
    if (ec || path_exists(j)) {
      if (ec) logging::warn(kTarget, "restore: could not move {}: {}", j.string(), platform::os_error_text(ec));
      fs::remove(j, ec);
    }
  }
}

// Takes one item the rest of the way; what it finds tells how far an earlier
// run got (each step is one rename).
std::optional<std::string> finish_item(const Item& item) {
  if (!path_exists(item.staged)) return std::nullopt;  // swapped in already
  if (item.live_existed && !path_exists(item.aside)) {
    if (item.is_db()) checkpoint_live(item.live);
    if (path_exists(item.live)) {
      if (auto ec = rename_step(item.live, item.aside, "set aside " + item.name)) {
        return fmt::format("could not set aside current {}: {}", item.is_db() ? "db" : item.name,
                           platform::os_error_text(ec));
      }
    }
  }
  if (item.is_db()) {
    // Journal files without their database would be replayed into the
    // restored file.
    if (item.live_existed) {
      carry_journals(item.live, item.aside);
    } else {
      for (auto suffix : kJournalSuffixes) {
        std::error_code ec;
        fs::remove(with_suffix(item.live, suffix), ec);
      }
    }
  }
  if (auto ec = rename_step(item.staged, item.live, "swap in " + item.name)) {
    return fmt::format("{} swap failed: {}", item.name, platform::os_error_text(ec));
  }
  if (item.is_db()) {
    logging::info(kTarget, "restore: swapped in staged backup db (previous db at {})", item.aside.string());
  } else {
    logging::info(kTarget, "restore: swapped in {}", item.name);
  }
  return std::nullopt;
}

// Undoes what was done of one item: the restored copy goes back to its staged
// name and the set-aside one back into place.
bool roll_back_item(const Item& item) {
  bool whole = true;
  std::error_code ec;
  if (!path_exists(item.staged) && path_exists(item.live) && (path_exists(item.aside) || !item.live_existed)) {
    (void)at_step("undo swap in " + item.name);
    ec = move_entry(item.live, item.staged);
    if (ec) {
      logging::error(kTarget, "restore: could not move the restored {} back: {}", item.name,
                     platform::os_error_text(ec));
      return false;
    }
  }
  if (path_exists(item.aside) && !path_exists(item.live)) {
    (void)at_step("undo set aside " + item.name);
    ec = move_entry(item.aside, item.live);
    if (ec) {
      logging::error(kTarget, "restore: could not put back the previous {}: {}", item.name,
                     platform::os_error_text(ec));
      whole = false;
    } else if (item.is_db()) {
      carry_journals(item.aside, item.live);
    }
  }
  return whole;
}

void remove_journal(const fs::path& dir) {
  (void)at_step("remove journal");
  std::error_code ec;
  fs::remove(dir / kJournalName, ec);
  if (ec) logging::error(kTarget, "restore: could not remove the swap journal: {}", platform::os_error_text(ec));
  platform::sync_folder(dir);
}

// Runs (or resumes) the plan; answers true when it was finished, false when
// it was rolled back.
bool run_plan(const fs::path& dir, const Plan& plan) {
  for (const auto& item : plan.items) {
    auto problem = finish_item(item);
    if (!problem) continue;
    logging::error(kTarget, "restore: {}", *problem);
    bool whole = true;
    for (auto it = plan.items.rbegin(); it != plan.items.rend(); ++it) whole = roll_back_item(*it) && whole;
    platform::sync_folder(dir);
    if (whole) {
      logging::error(kTarget,
                     "restore: swap rolled back; starting on the previous catalog, the staged backup "
                     "stays for the next start");
      remove_journal(dir);
    } else {
      // The journal stays so that the next start tries again.
      logging::error(kTarget, "restore: swap could not be rolled back whole; the next start tries again");
    }
    return false;
  }
  platform::sync_folder(dir);
  remove_journal(dir);
  return true;
}

// An earlier start stopped during the swap.
void resume_journal(const fs::path& dir) {
  const fs::path journal = dir / kJournalName;
  auto text = read_small_file(journal);
  auto plan = text ? parse_journal(dir, *text) : std::nullopt;
  if (!plan) {
    logging::error(kTarget, "restore: the swap journal {} cannot be read; left as it is", journal.string());
    return;
  }
  logging::warn(kTarget, "restore: an earlier start was stopped during the swap; resuming it");
  if (run_plan(dir, *plan)) logging::info(kTarget, "restore: finished the interrupted swap");
}

}  // namespace

void set_restore_swap_step_hook(bool (*hook)(std::string_view step)) { g_step_hook = hook; }

void apply_staged_restore(const fs::path& data_dir) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  apply_staged_restore_at(data_dir, secs < 0 ? 0 : secs);
}

void apply_staged_restore_at(const fs::path& data_dir, std::int64_t stamp_value) {
  if (path_exists(data_dir / kJournalName)) {
    resume_journal(data_dir);
    return;
  }
  const fs::path staged = data_dir / kStagedDbName;
  if (!is_regular(staged)) return;
  const std::string stamp = std::to_string(stamp_value < 0 ? 0 : stamp_value);

  if (auto problem = staged_db_problem(staged)) {
    fs::path rejected = with_suffix(staged, ".rejected-" + stamp);
    // Over an earlier rejected copy of the same stamp: one kept is enough,
    // and a staged file that cannot be set aside would be checked at every start.
    const std::error_code ec = move_entry(staged, rejected, platform::Replace::Yes);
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

  Plan plan{stamp, {}};
  plan.items.push_back(make_item(data_dir, "db", path_exists(data_dir / kDbFileName), stamp));
  for (auto name : kCacheFolders) {
    Item item = make_item(data_dir, name, path_exists(data_dir / name), stamp);
    if (is_folder(item.staged)) plan.items.push_back(std::move(item));
  }
  // A set-aside name that is taken already would read as a step done.
  for (const auto& item : plan.items) {
    if (item.live_existed && path_exists(item.aside)) {
      logging::error(kTarget, "restore: could not set aside current {}: {} already exists",
                     item.is_db() ? "db" : item.name, item.aside.string());
      return;
    }
  }
  if (auto st = platform::write_file_atomic(data_dir / kJournalName, journal_text(plan)); !st) {
    logging::error(kTarget, "restore: could not write the swap journal ({}); starting on the current db",
                   st.error().full());
    return;
  }
  (void)run_plan(data_dir, plan);
}

}  // namespace tvl::db
