// Opening the pool: creation, migration, the foreign-key check after a
// migration, refusal of newer databases, and the connection rules.
#include "db/pool.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "db/db_test_util.h"
#include "support/harness.h"

namespace tvl::db::test {
namespace {

namespace fs = std::filesystem;

// Opens databases through the pool and checks what a caller gets back: a migrated catalog, or a
// refusal whose text is fit to show and whose file is untouched. The fixture tests then use the
// pool's two ways in, write for the single writer and read for the four readers, each lending a
// connection to a callback for the length of the call. Threads and promises hold those loans open
// to show who waits for whom. The last tests reach the pool through the state registry, which must
// be given it first.
TEST(OpenPool, CreatesMissingFoldersAndMigratesAFreshDatabase) {
  tvl::test::TempDir dir;
  fs::path db = dir.path() / "a" / "b" / "tarnsvale-local.db";
  auto mark = LogCapture::get().mark();
  auto pool = open_pool(db);
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  EXPECT_TRUE(fs::is_regular_file(db));
  // The mark was taken just before the open, so a line logged by an earlier test can't satisfy
  // this.
  EXPECT_NE(LogCapture::get().since(mark).find("opening db at " + db.string()), std::string::npos);
  (*pool)->write([](Connection& c) {
    EXPECT_EQ(int_of(c, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(text_of(c, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(int_of(c, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(int_of(c, "PRAGMA foreign_keys"), 1);
  });
  (*pool)->read([](Connection& c) { EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM settings"), 13); });
}

// A dangling reference written while foreign keys are off, then a reopen
// that does or does not migrate.
TEST(OpenPool, ChecksForeignKeysOnlyAfterAMigration) {
  struct Case {
    const char* label;
    int start_version;
    bool opens;
  };
  // Both files hold the same dangling row and differ only in the version they start at. The
  // current one opens with the damage still in it; the other migrates one step, is checked and
  // refused.
  const Case cases[] = {
      {"up to date: check skipped", kSchemaVersion, true},
      {"one migration pending: check runs", kSchemaVersion - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tvl::test::TempDir dir;
    fs::path path = dir.path() / "tarnsvale-local.db";
    {
      Connection conn = open_at_version(path, c.start_version);
      exec(conn, "INSERT INTO photo_subjects (photo_id, subject_id) VALUES (4242, 77)");
    }
    auto pool = open_pool(path);
    EXPECT_EQ(pool.ok(), c.opens);
    if (!pool.ok()) {
      std::string text = open_failure_text(pool.error());
      // Searching backwards from position 0 can only match at the very start, so this asks whether
      // the text begins with the prefix.
      EXPECT_EQ(text.rfind("failed to open db: foreign_key_check failed after migrations: ", 0), 0u) << text;
      // The message has to name both ends of the broken reference, the table holding it and the
      // table it points to.
      EXPECT_NE(text.find("photo_subjects"), std::string::npos) << text;
      EXPECT_NE(text.find("job_photos"), std::string::npos) << text;
    }
  }
}

TEST(OpenPool, RefusesANewerDatabaseAndLeavesItUnchanged) {
  tvl::test::TempDir dir;
  fs::path path = dir.path() / "tarnsvale-local.db";
  {
    Connection conn = open_at_version(path, kSchemaVersion);
    exec(conn, "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1) + "; CREATE TABLE from_the_future (x)");
  }
  auto pool = open_pool(path);
  ASSERT_FALSE(pool.ok());
  // What the start's dialog shows: the versions, and the way out.
  const std::string text = open_failure_text(pool.error());
  EXPECT_NE(text.find(fmt::format("database version {} is newer than this program's schema version {}",
                                  kSchemaVersion + 1, kSchemaVersion)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Install that version of Tarnsvale Veverur (or a later one) to open it."), std::string::npos)
      << text;
  // Opened read-only, so that looking at the file can't change what is being checked.
  auto conn = Connection::open(path, OpenMode::ReadOnly);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(int_of(*conn, "PRAGMA user_version"), kSchemaVersion + 1);
  EXPECT_EQ(int_of(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'from_the_future'"), 1);
}

// A damaged file can carry any 32-bit version. Each is refused with the
// start-up failure's text before a byte of the file changes: in the
// rollback journal mode it was left in, even the switch to WAL would show.
TEST(OpenPool, RefusesAVersionOutOfRangeAndLeavesTheFileUnchanged) {
  struct Case {
    const char* label;
    long long version;
    const char* says;
  };
  // There are two refusals: a negative version isn't a version at all, while one above the
  // schema's is reported as newer. The two extremes are the ends of the signed 32-bit range.
  const Case cases[] = {
      {"minus one", -1, "database version -1 is not a version of this program's catalog (0 to "},
      {"the lowest 32-bit value", -2147483648LL,
       "database version -2147483648 is not a version of this program's catalog (0 to "},
      {"the highest 32-bit value", 2147483647LL, "database version 2147483647 is newer than this program's schema"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tvl::test::TempDir dir;
    fs::path path = dir.path() / "tarnsvale-local.db";
    {
      auto conn = Connection::open(path, OpenMode::ReadWriteCreate);
      ASSERT_TRUE(conn.ok());
      // Three steps are enough to make a real catalog file. The version is overwritten afterwards,
      // so it no longer matches the tables.
      ASSERT_TRUE(run_migrations(*conn, migrations().first(3)).ok());
      exec(*conn,
           "CREATE TABLE kept (x); INSERT INTO kept VALUES (1); PRAGMA user_version = " + std::to_string(c.version));
    }
    // Read once the block above has closed its connection, so that the bytes on disk are complete.
    const std::string before = tvl::test::read_file(path);
    auto pool = open_pool(path);
    ASSERT_FALSE(pool.ok());
    const std::string text = open_failure_text(pool.error());
    EXPECT_EQ(text.rfind(std::string("failed to open db: ") + c.says, 0), 0u) << text;
    EXPECT_EQ(tvl::test::read_file(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    // The migration run refuses it too, should a caller skip the check.
    auto conn = Connection::open(path, OpenMode::ReadWrite);
    ASSERT_TRUE(conn.ok());
    auto run = run_migrations(*conn, migrations());
    ASSERT_FALSE(run.ok());
    EXPECT_NE(run.error().full().find(c.says), std::string::npos) << run.error().full();
  }
}

TEST(OpenPool, FailsWhenTheFolderCannotBeCreated) {
  tvl::test::TempDir dir;
  // A regular file stands where the folder should be, so creating the folder fails whatever rights
  // the user running the test has.
  fs::path blocker = dir.path() / "data";
  { std::ofstream(blocker) << "a file where the folder should be"; }
  auto pool = open_pool(blocker / "tarnsvale-local.db");
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(open_failure_text(pool.error()).rfind("failed to open db: ", 0), 0u);
  EXPECT_EQ(open_failure_text(pool.error()).find("Install"), std::string::npos) << "only a newer catalog asks for it";
}

TEST_F(PoolTest, ReadersRefuseWrites) {
  auto r = pool_->read([](Connection& c) { return c.execute("UPDATE settings SET value = 'x' WHERE key = 'theme'"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "attempt to write a readonly database");
}

TEST_F(PoolTest, ReadersSeeCommittedWritesOfTheWriter) {
  // The insert runs outside an explicit transaction and is committed when execute returns, so the
  // reader that follows sees it.
  ASSERT_TRUE(pool_->write([](Connection& c) { return c.execute("INSERT INTO settings VALUES ('k', 'v')"); }).ok());
  EXPECT_EQ(pool_->read([](Connection& c) { return text_of(c, "SELECT value FROM settings WHERE key = 'k'"); }), "v");
}

TEST_F(PoolTest, ALockStaysUsableAfterItsHolderThrew) {
  // The exception has to pass through write to the caller and still release the writer; otherwise
  // the next write would wait forever. The row stays because its insert was already committed
  // before the throw.
  EXPECT_THROW(pool_->write([](Connection& c) -> int {
    (void)c.execute("INSERT INTO settings VALUES ('left', 'behind')");
    throw std::runtime_error("borrower failed");
  }),
               std::runtime_error);
  // The next borrower gets the connection as it was left.
  EXPECT_EQ(pool_->write([](Connection& c) { return text_of(c, "SELECT value FROM settings WHERE key = 'left'"); }),
            "behind");
  EXPECT_THROW(pool_->read([](Connection&) -> int { throw std::runtime_error("reader failed"); }), std::runtime_error);
  EXPECT_EQ(pool_->read([](Connection& c) { return int_of(c, "SELECT 1"); }), 1);
}

TEST_F(PoolTest, TheWriterRunsCallersOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        pool_->write([&](Connection& c) {
          int now = ++inside;
          // The load and the store are two separate steps, which gives the right maximum because
          // the writer lets in one caller at a time. A second caller inside would raise the
          // counter to 2.
          most = std::max(most.load(), now);
          (void)c.execute("INSERT INTO api_usage (call_type) VALUES ('t')");
          --inside;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  // 8 threads with 20 inserts each make 160 rows; fewer would mean that a write was lost or
  // refused.
  EXPECT_EQ(pool_->read([](Connection& c) { return int_of(c, "SELECT COUNT(*) FROM api_usage"); }), 160);
}

// Whether a thread of this process is blocked (state S in /proc).
bool is_sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The state letter follows the thread's name in parentheses, and that name may itself hold
  // spaces or parentheses, so the last closing one is the right place to count from. A thread that
  // has ended leaves no file and an empty text, which gives false.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Four readers held; a fifth waits for slot 0 even after slot 2 is freed.
TEST_F(PoolTest, AFifthReaderWaitsForSlotZero) {
  std::array<std::promise<void>, 4> release;
  std::array<const Connection*, 4> held{};
  std::latch all_held(4);
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i) {
    auto fut = release[static_cast<std::size_t>(i)].get_future().share();
    std::promise<void> took;
    auto took_f = took.get_future();
    // Each holder keeps its reader for as long as its callback waits on the future. The lambda is
    // mutable because setting the promise it owns changes it.
    holders.emplace_back([&, i, fut, took = std::move(took)]() mutable {
      pool_->read([&](Connection& c) {
        held[static_cast<std::size_t>(i)] = &c;
        took.set_value();
        all_held.count_down();
        fut.wait();
      });
    });
    // Waiting here before starting the next thread ties holder i to slot i. Started together, they
    // could take the slots in another order, and freeing slot 2 or slot 0 below would mean
    // nothing.
    took_f.wait();  // slots are taken in order 0..3
  }
  all_held.wait();
  std::atomic<const Connection*> fifth{nullptr};
  std::atomic<pid_t> fifth_tid{0};
  std::thread waiter([&] {
    fifth_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    pool_->read([&](Connection& c) { fifth = &c; });
  });
  // Wait until the fifth reader sleeps on a lock before freeing slot 2.
  while (fifth_tid.load() == 0) std::this_thread::yield();
  // Looks up to 500 times, 10 ms apart, so about five seconds at most. Freeing slot 2 before the
  // fifth reader is blocked would let it find that slot free and spoil the test.
  for (int i = 0; i < 500 && !is_sleeping(fifth_tid.load()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(is_sleeping(fifth_tid.load()));

  release[2].set_value();
  // The join makes sure that the holder has left read and given slot 2 back before the next reader
  // comes.
  holders[2].join();
  // Slot 2 is free now: a new reader takes it at once...
  const Connection* sixth = pool_->read([](Connection& c) { return &c; });
  EXPECT_EQ(sixth, held[2]);
  // ...while the fifth still waits for slot 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fifth.load(), nullptr);

  release[0].set_value();
  waiter.join();
  EXPECT_EQ(fifth.load(), held[0]);
  release[1].set_value();
  release[3].set_value();
  for (auto& t : holders) {
    // Holder 2 was joined earlier, and joining it a second time would throw.
    if (t.joinable()) t.join();
  }
}

TEST_F(PoolTest, AWriteThatMeetsALockWaitsThenFailsBusy) {
  // A second, outside connection holds the write lock of the file.
  auto other = Connection::open(dir_.path() / "tarnsvale-local.db", OpenMode::ReadWrite);
  ASSERT_TRUE(other.ok());
  // An immediate transaction takes the write lock at once, without waiting for a first write. It
  // stays open until tx goes out of scope at the end of the test.
  auto tx = other->begin(TxMode::Immediate);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(other->set_busy_timeout(std::chrono::milliseconds(0)).ok());
  auto r = pool_->write([](Connection& c) {
    (void)c.set_busy_timeout(std::chrono::milliseconds(100));
    auto res = c.execute("INSERT INTO settings VALUES ('busy', 'x')");
    (void)c.set_busy_timeout(kBusyTimeout);
    return res;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "database is locked");
}

TEST(DbPoolState, AnswersNothingBeforeRegistrationAndThePoolAfter) {
  StateRegistry registry;
  EXPECT_EQ(DbPool::state(registry), nullptr);
  tvl::test::TempDir dir;
  auto pool = open_pool(dir.path() / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok());
  registry.manage(pool.value());
  // The registry must hand back the very object it was given, so the addresses are compared.
  EXPECT_EQ(DbPool::state(registry), pool.value().get());
  EXPECT_EQ(&DbPool::require(registry), pool.value().get());
}

TEST(DbPoolStateDeathTest, RequireBeforeRegistrationStopsWithTheTypeName) {
  StateRegistry registry;
  // The pattern is a regular expression, hence the escaped parentheses. The call runs in a child
  // process, so its end doesn't stop the test program.
  EXPECT_DEATH(DbPool::require(registry), "state\\(\\) called before manage\\(\\) for tarnsvale_local_lib::db::DbPool");
}

}  // namespace
}  // namespace tvl::db::test
