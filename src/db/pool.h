// The application database: one read-write connection and four read-only
// connections, each behind its own exclusive lock. Thread-safe: any thread
// borrows a connection for the length of one callback and returns it.
// open_pool() opens, migrates and checks the file; its failure ends start-up.
// On a full disk an up-to-date database is opened on one exclusive
// connection that serves reads and writes alike; writes then fail with
// kDiskFullText.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/state.h"
#include "db/connection.h"
#include "db/migrations.h"

namespace tvl::db {

inline constexpr std::string_view kDbFileName = "tarnsvale-local.db";
inline constexpr std::string_view kPoolTypeName = "tarnsvale_local_lib::db::DbPool";
inline constexpr std::string_view kOpenFailedText = "failed to open db";
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};
inline constexpr std::size_t kReaderCount = 4;

class DbPool {
 public:
  DbPool(Connection writer, std::array<Connection, kReaderCount> readers);
  // One connection for reads and writes (the full-disk start).
  explicit DbPool(Connection only);
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  // Runs f(Connection&) on a read-only connection: the first free slot in
  // order 0..3, else waits for slot 0. Answers f's result.
  template <typename F>
  decltype(auto) read(F&& f) {
    if (readers_.empty()) return write(std::forward<F>(f));
    for (auto& slot : readers_) {
      std::unique_lock lock(slot->mutex, std::try_to_lock);
      if (lock.owns_lock()) return f(slot->conn);
    }
    std::unique_lock lock(readers_[0]->mutex);
    return f(readers_[0]->conn);
  }

  // True when the pool was opened on a full disk with one connection.
  bool single_connection() const { return readers_.empty(); }

  // Runs f(Connection&) on the read-write connection under its lock.
  template <typename F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(writer_.mutex);
    return f(writer_.conn);
  }

  // For the end of the process: waits until `deadline` for every
  // connection to be free, folds the write-ahead log into the database file
  // (checkpoint TRUNCATE), so that a copy of that file alone holds every
  // committed write, and closes the connections. The connections stay taken
  // afterwards: a borrower waits until the process ends. Fails with the
  // reason when the deadline passed first or the checkpoint did not finish.
  Status close_at_exit(std::chrono::steady_clock::time_point deadline);

  // The registered pool, or null before registration.
  static DbPool* state(const StateRegistry& registry);
  // The registered pool; its absence after start-up is a programming error
  // and ends the process with "state() called before manage() for ...".
  static DbPool& require(const StateRegistry& registry);

 private:
  // std::mutex has no poisoning: a borrower that throws releases the lock
  // through unwinding and the next borrower gets the connection as left.
  // A bare lock: read() tries each slot without waiting and close_at_exit
  // keeps them taken, which Guarded<T> cannot lend.
  struct Slot {
    explicit Slot(Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    Connection conn;  // guarded by mutex
  };
  Slot writer_;
  std::vector<std::unique_ptr<Slot>> readers_;  // fixed after construction; empty on a full-disk start
};

// Opens (creating when missing) the database at `path` with its parent
// folder, migrates it, checks foreign keys after a migration and opens the
// readers. The caller reports a failure with open_failure_text().
// `progress` hears how far a long migration has come.
Result<std::shared_ptr<DbPool>> open_pool(const std::filesystem::path& path, const MigrationProgress& progress = {});

// "failed to open db: " followed by the error and its causes.
std::string open_failure_text(const Error& error);

}  // namespace tvl::db
