#include "db/pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/logging.h"
#include "db/catalog_search.h"
#include "db/catalog_totals.h"
#include "db/migrations.h"
#include "db/rating_store.h"
#include "platform/os_error.h"

namespace tvl::db {
namespace {

constexpr std::string_view kPoolTarget = "tarnsvale_local_lib";

Result<Connection> open_configured(const std::filesystem::path& path, OpenMode mode) {
  Connection conn = TRY(Connection::open(path, mode));
  TRY(conn.set_busy_timeout(kBusyTimeout).context("setting busy timeout"));
  return conn;
}

std::string describe_row(const Row& r) {
  std::string rowid = r.int_at(1) ? std::to_string(*r.int_at(1)) : std::string("none");
  return fmt::format("({}, {}, {}, {})", r.text_at(0).value_or(""), rowid, r.text_at(2).value_or(""),
                     r.int_at(3).value_or(-1));
}

Status check_foreign_keys(Connection& conn) {
  auto rows = TRY(conn.query("PRAGMA foreign_key_check").context("running foreign_key_check"));
  if (rows.empty()) return {};
  std::string list;
  for (const auto& r : rows) {
    if (!list.empty()) list += ", ";
    list += describe_row(r);
  }
  return Error(fmt::format("foreign_key_check failed after migrations: [{}]", list));
}

}  // namespace

DbPool::DbPool(Connection writer, std::array<Connection, kReaderCount> readers) : writer_(std::move(writer)) {
  for (auto& r : readers) readers_.push_back(std::make_unique<Slot>(std::move(r)));
}

DbPool::DbPool(Connection only) : writer_(std::move(only)) {}

Status DbPool::close_at_exit(std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  // Readers first: an open read of one of them would keep the checkpoint
  // from emptying the log.
  std::vector<Slot*> slots;
  for (auto& r : readers_) slots.push_back(r.get());
  slots.push_back(&writer_);
  for (Slot* slot : slots) {
    while (!slot->mutex.try_lock()) {
      if (Clock::now() >= deadline) return Error("a connection was still busy");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  (void)writer_.conn.set_busy_timeout(std::max(left, std::chrono::milliseconds(1)));
  auto row = writer_.conn.query_row("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!row) return Error("the checkpoint failed: " + row.error().full());
  const bool busy = *row && (**row).size() > 0 && (**row).int_at(0).value_or(0) != 0;
  for (Slot* slot : slots) Connection closed = std::move(slot->conn);
  if (busy) return Error("the checkpoint was kept waiting by another reader of the file");
  return {};
}

DbPool* DbPool::state(const StateRegistry& registry) { return registry.try_get<DbPool>(); }

DbPool& DbPool::require(const StateRegistry& registry) {
  if (DbPool* pool = state(registry)) return *pool;
  std::fprintf(stderr, "state() called before manage() for %.*s\n", static_cast<int>(kPoolTypeName.size()),
               kPoolTypeName.data());
  std::abort();
}

namespace {

bool is_disk_full(const Error& e) {
  for (const auto& text : e.chain()) {
    if (text == kDiskFullText) return true;
  }
  return false;
}

// The shared-memory index of WAL mode needs 32 KiB on disk; an exclusive
// connection keeps it in memory instead, so a database that is already up
// to date opens on a full disk. Nothing is migrated here: a migration needs
// space and fails with the full-disk text.
Result<std::shared_ptr<DbPool>> open_on_full_disk(const std::filesystem::path& path,
                                                  const MigrationProgress& progress) {
  Connection only = TRY(open_configured(path, OpenMode::ReadWrite));
  // Exclusive first: reading the version of a WAL file otherwise needs its
  // shared-memory index on the full disk.
  TRY(only.exec_batch("PRAGMA locking_mode = EXCLUSIVE").context("setting locking_mode"));
  TRY(check_schema_version(only));
  TRY(migrate_to_current(only, progress));
  TRY(only.exec_batch("PRAGMA foreign_keys = ON").context("setting foreign_keys"));
  // Creating it needs space: without it rating writes fail as every write does.
  if (auto owed = ensure_owed_mirror_table(only); !owed.ok()) {
    logging::warn(kPoolTarget, "owed XMP mirrors unavailable: {}", owed.error().full());
  }
  // No search index here: any catalog change marks it for a rebuild.
  TRY(catalog::install_search_invalidation(only).context("opening the catalog search index"));
  logging::warn(kPoolTarget, "{}: the database is open for reading; changes fail until space is freed", kDiskFullText);
  return std::make_shared<DbPool>(std::move(only));
}

// Searches of the photo index without a text (a folder, dates) read it in
// the order they answer, newest first with the path as tie-break; searches
// with a text go through its full-text index. Kept beside the numbered
// schema, like the asset total: created at open when missing. The wider
// index of earlier versions, which held the texts too, goes.
Status ensure_photo_search_order(Connection& writer) {
  return writer.exec_batch(
      "DROP INDEX IF EXISTS idx_photo_index_search_order; "
      "CREATE INDEX IF NOT EXISTS idx_photo_index_sort_order ON photo_index (COALESCE(capture_at, mtime) DESC, "
      "file_path)");
}

Result<std::shared_ptr<DbPool>> open_shared(const std::filesystem::path& path, const MigrationProgress& progress) {
  Connection writer = TRY(open_configured(path, OpenMode::ReadWriteCreate));
  TRY(check_schema_version(writer));
  TRY(writer.exec_batch("PRAGMA journal_mode = WAL").context("setting journal_mode"));
  TRY(writer.exec_batch("PRAGMA synchronous = NORMAL").context("setting synchronous"));
  // Several migrations rebuild tables that others reference.
  TRY(writer.exec_batch("PRAGMA foreign_keys = OFF").context("setting foreign_keys"));
  MigrationRun run = TRY(migrate_to_current(writer, progress));
  if (run.migrated()) TRY(check_foreign_keys(writer));
  TRY(writer.exec_batch("PRAGMA foreign_keys = ON").context("setting foreign_keys"));
  TRY(ensure_owed_mirror_table(writer).context("creating the owed XMP mirror table"));
  TRY(catalog::ensure_asset_total(writer).context("keeping the catalog's asset total"));
  TRY(ensure_photo_search_order(writer).context("indexing the photo index's search order"));
  TRY(catalog::open_search_index(writer, path, run.migrated()).context("opening the catalog search index"));

  std::vector<Connection> readers;
  for (std::size_t i = 0; i < kReaderCount; ++i) {
    auto reader = open_configured(path, OpenMode::ReadOnly).context("opening reader");
    if (!reader.ok()) return std::move(reader).error();
    // Without the index a reader scans the catalog tables.
    if (auto attached = catalog::attach_search_reader(*reader, path); !attached.ok()) {
      logging::debug(kPoolTarget, "reader without the catalog search index: {}", attached.error().full());
    }
    readers.push_back(std::move(reader).value());
  }
  static_assert(kReaderCount == 4);
  return std::make_shared<DbPool>(std::move(writer),
                                  std::array<Connection, kReaderCount>{std::move(readers[0]), std::move(readers[1]),
                                                                       std::move(readers[2]), std::move(readers[3])});
}

}  // namespace

Result<std::shared_ptr<DbPool>> open_pool(const std::filesystem::path& path, const MigrationProgress& progress) {
  logging::info(kPoolTarget, "opening db at {}", path.string());
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(platform::os_error_text(ec)).context(fmt::format("creating {}", path.parent_path().string()));
  }
  auto pool = open_shared(path, progress);
  if (pool.ok() || !is_disk_full(pool.error())) return pool;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return pool;
  return open_on_full_disk(path, progress);
}

std::string open_failure_text(const Error& error) {
  std::string text = fmt::format("{}: {}", kOpenFailedText, error.full());
  // The only way forward is the newer program: say so, and that the catalog is safe.
  if (text.find(kNewerSchemaText) != std::string::npos) {
    text += fmt::format(
        "\n\nThis catalog was saved by a newer version of {0}. Install that version of {0} (or a later one) to "
        "open it. Nothing in the catalog was changed.",
        kProductName);
  }
  return text;
}

}  // namespace tvl::db
