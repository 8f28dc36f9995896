// A writer killed with SIGKILL at random moments: every reopen finds a sound
// database holding whole transactions only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include "db/db_test_util.h"
#include "db/pool.h"
#include "support/harness.h"

namespace tvl::db::test {
namespace {

// Shared by the child, which inserts this many rows per commit, and the parent, which multiplies
// the counter by it.
constexpr int kRowsPerTransaction = 10;
constexpr int kKills = 24;

// Child: commits batches of rows plus a counter, forever.
[[noreturn]] void write_forever(const std::filesystem::path& path, int round, int ready_fd) {
  auto conn = Connection::open(path, OpenMode::ReadWriteCreate);
  // _exit ends the forked child without the exit handlers and static destructors it inherited from
  // the test process. Each failing step has its own code, which the parent prints.
  if (!conn.ok()) _exit(2);
  (void)conn->set_busy_timeout(kBusyTimeout);
  // In WAL mode with synchronous NORMAL a commit survives the death of the process, though not
  // always a power loss, so SIGKILL may not lose a committed batch.
  if (!conn->exec_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON").ok()) {
    _exit(3);
  }
  bool signalled = false;
  for (std::int64_t n = 0;; ++n) {
    auto tx = conn->begin(TxMode::Immediate);
    if (!tx.ok()) _exit(4);
    for (int i = 0; i < kRowsPerTransaction; ++i) {
      // Transaction 17 of round 3 writes ten rows typed "3:17" with counts 0 to 9, so each
      // committed group has exactly ten rows.
      if (!conn->execute("INSERT INTO api_usage (call_type, count) VALUES (?1, ?2)",
                         {std::to_string(round) + ":" + std::to_string(n), i})
               .ok()) {
        _exit(5);
      }
    }
    // The counter rises in the same transaction as the rows, so neither can be kept without the
    // other.
    if (!conn->execute("UPDATE settings SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE key = 'batches'")
             .ok()) {
      _exit(6);
    }
    if (!tx->commit().ok()) _exit(7);
    // One byte after the first commit of the round tells the parent that the counter has already
    // grown.
    if (!signalled) {
      char c = 'r';
      if (::write(ready_fd, &c, 1) != 1) _exit(8);
      signalled = true;
    }
  }
}

TEST(CrashSafety, KilledWriterLeavesWholeTransactionsOnly) {
  tvl::test::TempDir dir;
  const auto path = dir.path() / "tarnsvale-local.db";
  {
    // The inner scope lets go of the pool before the first fork, because an SQLite connection must
    // not be carried into a child process.
    auto pool = open_pool(path);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    (*pool)->write([](Connection& c) { exec(c, "INSERT INTO settings VALUES ('batches', '0')"); });
  }
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 40'000);
  std::int64_t last_batches = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      write_forever(path, round, fds[1]);
    }
    ::close(fds[1]);
    char c = 0;
    // Waits for the first commit. With the parent's write end closed, a child that exits early
    // gives end of file, and read returns 0 instead of blocking.
    ASSERT_EQ(::read(fds[0], &c, 1), 1) << "writer did not start";
    ::close(fds[0]);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own with " << WEXITSTATUS(status);

    auto pool = open_pool(path);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    (*pool)->write([&](Connection& conn) {
      EXPECT_EQ(text_of(conn, "PRAGMA integrity_check"), "ok");
      std::int64_t batches = std::stoll(text_of(conn, "SELECT value FROM settings WHERE key = 'batches'"));
      EXPECT_GT(batches, last_batches);
      last_batches = batches;
      EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM api_usage"), batches * kRowsPerTransaction);
      // A matching total could still hide one short and one long batch; this counts the groups
      // whose size is not ten.
      EXPECT_EQ(int_of(conn,
                       "SELECT COUNT(*) FROM (SELECT call_type FROM api_usage GROUP BY call_type "
                       "HAVING COUNT(*) <> ?1)",
                       {kRowsPerTransaction}),
                0);
    });
  }
}

}  // namespace
}  // namespace tvl::db::test
