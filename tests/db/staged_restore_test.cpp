// The staged restore on real files in a temporary data folder.
#include "db/staged_restore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "db/db_test_util.h"
#include "db/pool.h"
#include "support/harness.h"

namespace tvl::db::test {
namespace {

namespace fs = std::filesystem;
// Lays out a data folder with a live database, a staged one and preview folders, applies the
// staged restore, and checks where each file ended up and what was logged. A marker setting in
// each database tells which one now bears a given name. The time is fixed so that set-aside names,
// which end in it, can be spelled out in full. Most tests make one pass through run(); the last
// kills a forked child partway through the swap and lets a second call recover. The step hook
// outlives a call, so tests that set it clear it afterwards.
constexpr std::int64_t kStamp = 1700000000;

// The helpers are public because the lambdas in the rejected-file cases call them through a
// StagedRestore&, which protected access would not allow.
class StagedRestore : public ::testing::Test {
 public:
  fs::path p(const std::string& name) const { return dir_.path() / name; }

  // A database holding one marker setting.
  void make_db(const std::string& name, const std::string& marker, int version = kSchemaVersion) {
    Connection c = open_at_version(p(name), version);
    // The marker is pasted into the SQL, so it must not hold a single quote.
    exec(c, "INSERT INTO settings VALUES ('marker', '" + marker + "')");
    // Leaving WAL mode folds the journal into the main file, so the .db alone is the whole
    // database. The kill test copies just that file.
    exec(c, "PRAGMA journal_mode = DELETE");
  }
  std::string marker_of(const std::string& name) {
    auto c = Connection::open(p(name), OpenMode::ReadWrite);
    EXPECT_TRUE(c.ok());
    // ASSERT cannot be used in a function that returns a value, so a failed open is recorded and
    // the function leaves before using c.
    if (!c.ok()) return "";
    return text_of(*c, "SELECT value FROM settings WHERE key = 'marker'");
  }
  // Each file holds its own name. A folder that already exists is kept, so repeated calls add
  // files to it.
  void make_folder(const std::string& name, const std::string& file) {
    fs::create_directories(p(name));
    std::ofstream(p(name) / file) << file;
  }
  // The mark is taken after the setup, so log() shows only what this pass wrote and not what
  // making the databases logged.
  void run() {
    mark_ = LogCapture::get().mark();
    apply_staged_restore_at(dir_.path(), kStamp);
  }
  std::string log() const { return LogCapture::get().since(mark_); }

  tvl::test::TempDir dir_;
  std::size_t mark_ = 0;
};

// Staged folders alone do not start a swap: without restore-pending.db they stay where they are.
TEST_F(StagedRestore, NothingStagedChangesNothingAndLogsNothing) {
  make_db("tarnsvale-local.db", "live");
  make_folder("restore-pending-thumbnails", "t.jpg");
  run();
  EXPECT_EQ(marker_of("tarnsvale-local.db"), "live");
  EXPECT_TRUE(fs::exists(p("restore-pending-thumbnails/t.jpg")));
  EXPECT_FALSE(fs::exists(p("thumbnails")));
  EXPECT_EQ(log(), "");
}

TEST_F(StagedRestore, AFolderOfTheStagedNameIsIgnored) {
  fs::create_directories(p("restore-pending.db"));
  run();
  EXPECT_TRUE(fs::is_directory(p("restore-pending.db")));
  EXPECT_EQ(log(), "");
}

TEST_F(StagedRestore, SwapsTheDatabaseAndKeepsTheOldOne) {
  make_db("tarnsvale-local.db", "live");
  make_db("restore-pending.db", "staged");
  run();
  EXPECT_EQ(marker_of("tarnsvale-local.db"), "staged");
  EXPECT_EQ(marker_of("tarnsvale-local.db.pre-restore-1700000000"), "live");
  EXPECT_FALSE(fs::exists(p("restore-pending.db")));
  EXPECT_NE(log().find("restore: swapped in staged backup db (previous db at " +
                       p("tarnsvale-local.db.pre-restore-1700000000").string() + ")"),
            std::string::npos)
      << log();
}

TEST_F(StagedRestore, WithoutALiveDatabaseTheMessageStillNamesTheSetAsidePath) {
  make_db("restore-pending.db", "staged");
  run();
  EXPECT_EQ(marker_of("tarnsvale-local.db"), "staged");
  // Nothing was there to set aside, so the path in the message names a file that does not exist.
  EXPECT_FALSE(fs::exists(p("tarnsvale-local.db.pre-restore-1700000000")));
  EXPECT_NE(log().find("(previous db at " + p("tarnsvale-local.db.pre-restore-1700000000").string() + ")"),
            std::string::npos);
}

// The live database is open in WAL mode with commits still in its journal
// (as a killed process leaves it): the set-aside copy must hold them.
TEST_F(StagedRestore, TheSetAsideCopyKeepsCommitsThatWereStillInTheJournal) {
  make_db("restore-pending.db", "staged");
  {
    auto pool = open_pool(p("tarnsvale-local.db"));
    ASSERT_TRUE(pool.ok());
    (*pool)->write([](Connection& c) {
      // With automatic checkpoints off, the marker's commit stays in the -wal file and is not
      // moved into the main one.
      EXPECT_TRUE(c.exec_batch("PRAGMA wal_autocheckpoint = 0").ok());
      EXPECT_TRUE(c.execute("INSERT INTO settings VALUES ('marker', 'latest')").ok());
    });
    // Copy the files while the journal is still separate, like a crash would.
    fs::copy_file(p("tarnsvale-local.db"), p("crash.db"));
    // Copied while the pool is still open: when the last connection closes, SQLite folds the
    // journal in and deletes it.
    fs::copy_file(p("tarnsvale-local.db-wal"), p("crash.db-wal"));
  }
  // Puts the crash copies in place of the closed database. The journal must take the database's
  // name plus -wal, or SQLite would not find it.
  fs::remove(p("tarnsvale-local.db"));
  fs::rename(p("crash.db"), p("tarnsvale-local.db"));
  fs::rename(p("crash.db-wal"), p("tarnsvale-local.db-wal"));
  std::ofstream(p("tarnsvale-local.db-shm")) << "";
  // Makes sure there is a journal to lose; with an empty one the test would not exercise what it
  // is for.
  ASSERT_GT(fs::file_size(p("tarnsvale-local.db-wal")), 0u);

  run();
  // Looked at before marker_of() opens the database, since opening and closing can itself create
  // or remove these files.
  EXPECT_FALSE(fs::exists(p("tarnsvale-local.db-wal")));
  EXPECT_FALSE(fs::exists(p("tarnsvale-local.db-shm")));
  EXPECT_EQ(marker_of("tarnsvale-local.db"), "staged");
  // This marker was committed only to the journal, so finding it shows the journal's content went
  // along with the set-aside database.
  EXPECT_EQ(marker_of("tarnsvale-local.db.pre-restore-1700000000"), "latest");
}

TEST_F(StagedRestore, StrayJournalFilesOfNoDatabaseAreRemoved) {
  make_db("restore-pending.db", "staged");
  // SQLite pairs a journal with a database by name, so these would otherwise lie beside the staged
  // database once it takes the live name.
  std::ofstream(p("tarnsvale-local.db-wal")) << "junk";
  std::ofstream(p("tarnsvale-local.db-shm")) << "junk";
  run();
  EXPECT_FALSE(fs::exists(p("tarnsvale-local.db-wal")));
  EXPECT_FALSE(fs::exists(p("tarnsvale-local.db-shm")));
  EXPECT_EQ(marker_of("tarnsvale-local.db"), "staged");
}

TEST_F(StagedRestore, AStagedFileThatFailsItsCheckIsSetAsideAndNeverOpenedAsLive) {
  // stage leaves an unacceptable restore-pending.db in the folder, and reason is text the log must
  // then contain.
  struct Case {
    const char* label;
    std::function<void(StagedRestore&)> stage;
    const char* reason;
  };
  const Case cases[] = {
      {"not a database", [](StagedRestore& t) { std::ofstream(t.p("restore-pending.db")) << "not sqlite at all"; },
       "not a database"},
      {"newer than this program",
       [](StagedRestore& t) {
         t.make_db("restore-pending.db", "future");
         Connection c = std::move(Connection::open(t.p("restore-pending.db"), OpenMode::ReadWrite)).value();
         // The content is an ordinary current database; only its version number is one too high.
         exec(c, "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
       },
       "newer"},
      {"truncated",
       [](StagedRestore& t) {
         t.make_db("restore-pending.db", "cut");
         // At 4196 bytes the SQLite header at the start survives while most of the tables' pages
         // are gone, so the file still looks like a database at first sight.
         fs::resize_file(t.p("restore-pending.db"), 4096 + 100);
       },
       "restore: staged db failed its check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty folder. The rejected name has the same stamp every time, so a
    // file left by the case before would satisfy the check below.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    make_db("tarnsvale-local.db", "live");
    make_folder("restore-pending-thumbnails", "t.jpg");
    c.stage(*this);
    run();
    EXPECT_EQ(marker_of("tarnsvale-local.db"), "live");
    EXPECT_FALSE(fs::exists(p("restore-pending.db")));
    EXPECT_TRUE(fs::exists(p("restore-pending.db.rejected-1700000000")));
    EXPECT_FALSE(fs::exists(p("tarnsvale-local.db.pre-restore-1700000000")));
    // A rejected database holds its folders back too, so old and new catalog parts do not mix.
    EXPECT_TRUE(fs::exists(p("restore-pending-thumbnails/t.jpg")));
    EXPECT_NE(log().find(c.reason), std::string::npos) << log();
    auto pool = open_pool(p("tarnsvale-local.db"));
    EXPECT_TRUE(pool.ok());
  }
}

TEST_F(StagedRestore, SwapsStagedFoldersAndSetsAsideLiveOnes) {
  // The folders are swapped only along with a staged database, so one has to be present.
  make_db("restore-pending.db", "staged");
  make_folder("thumbnails", "old.jpg");
  make_folder("restore-pending-thumbnails", "new.jpg");
  make_folder("restore-pending-ref_thumbs", "ref.jpg");  // no live ref_thumbs
  // Has a staged folder's name but is a regular file, so it must be neither swapped in nor
  // removed.
  std::ofstream(p("restore-pending-catalog-derivatives")) << "a file, not a folder";
  run();
  EXPECT_TRUE(fs::exists(p("thumbnails/new.jpg")));
  EXPECT_TRUE(fs::exists(p("thumbnails.pre-restore-1700000000/old.jpg")));
  EXPECT_TRUE(fs::exists(p("ref_thumbs/ref.jpg")));
  EXPECT_FALSE(fs::exists(p("ref_thumbs.pre-restore-1700000000")));
  EXPECT_FALSE(fs::exists(p("catalog-derivatives")));
  EXPECT_TRUE(fs::is_regular_file(p("restore-pending-catalog-derivatives")));
  EXPECT_NE(log().find("restore: swapped in thumbnails"), std::string::npos);
  EXPECT_NE(log().find("restore: swapped in ref_thumbs"), std::string::npos);
}

// Every rename of the swap fails, as in a folder the program may not change
// (which root could still change, so the step hook fails them instead).
TEST_F(StagedRestore, AFailedSwapLeavesTheStagedFilesForTheNextStart) {
  make_db("restore-pending.db", "staged");
  make_folder("restore-pending-ref_thumbs", "ref.jpg");
  // A hook that answers false makes the step it was asked about fail.
  set_restore_swap_step_hook([](std::string_view) { return false; });
  run();
  set_restore_swap_step_hook(nullptr);
  EXPECT_TRUE(fs::exists(p("restore-pending.db")));
  EXPECT_TRUE(fs::exists(p("restore-pending-ref_thumbs/ref.jpg")));
  EXPECT_FALSE(fs::exists(p("ref_thumbs")));
}

// The live database cannot be moved (it is a non-empty folder and the set-aside
// name is taken by another non-empty folder): the swap must not go ahead.
TEST_F(StagedRestore, ASetAsideThatFailsStopsTheSwap) {
  make_db("restore-pending.db", "staged");
  make_folder("restore-pending-thumbnails", "t.jpg");
  // Renaming a folder onto another that is not empty fails, for root as well, so this blocks the
  // set-aside without touching permissions.
  make_folder("tarnsvale-local.db", "inside");
  make_folder("tarnsvale-local.db.pre-restore-1700000000", "occupied");
  run();
  EXPECT_TRUE(fs::exists(p("tarnsvale-local.db/inside")));
  EXPECT_TRUE(fs::exists(p("restore-pending.db")));
  EXPECT_TRUE(fs::exists(p("restore-pending-thumbnails/t.jpg")));
  EXPECT_NE(log().find("restore: could not set aside current db: "), std::string::npos) << log();
}

// Kills a child process at step `kill_at` of the swap (counting every step
// the hook is told of); answers whether it was killed before the swap ended.
// With `blocked`, setting the previews aside fails at every start.
int g_kill_at = -1;
// The hook's state is global, and a forked child works on its own copies: what it counts or sets
// does not reach the parent.
int g_step = 0;
bool g_blocked = false;
bool kill_at_step(std::string_view step) {
  // Compares before counting, so step 0 is the first one. SIGKILL cannot be caught, so no
  // destructor or cleanup runs, as in a real crash.
  if (g_step++ == g_kill_at) ::kill(::getpid(), SIGKILL);
  return !(g_blocked && step == "set aside catalog-derivatives");
}

// The child leaves through _exit, which skips destructors and exit handlers, so it does not tear
// down the parent's test folder or the test program's state. Only death by SIGKILL answers true; a
// swap that ran to its end answers false.
bool swap_killed_at(const fs::path& dir, int step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_kill_at = step;
    g_step = 0;
    set_restore_swap_step_hook(&kill_at_step);
    apply_staged_restore_at(dir, kStamp);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A folder that is missing gives an empty set instead of throwing, so the comparison fails with a
// readable message.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// Whatever step the swap is killed at, the next start shows the whole backup
// (database and every folder) or, when a step cannot be done, the whole
// previous catalog with its previews; nothing staged or journalled is left
// behind on the way to the backup.
TEST_F(StagedRestore, AStartKilledAtAnyStepIsFinishedOrUndoneWholeByTheNext) {
  // The two databases are made once and copied into each round's folder:
  // making one runs every migration, most of a round's time.
  tvl::test::TempDir made;
  make_db("tarnsvale-local.db", "live");
  make_db("restore-pending.db", "staged");
  // Kept in a second folder because dir_ is emptied at the start of each round.
  for (const char* name : {"tarnsvale-local.db", "restore-pending.db"}) fs::copy_file(p(name), made.path() / name);
  for (const bool blocked : {false, true}) {
    int steps = 0;
    // Has no bound of its own: k grows until a child outlives its swap, which means k is past the
    // last step.
    for (int k = 0;; ++k) {
      SCOPED_TRACE(::testing::Message() << (blocked ? "blocked" : "clear") << " kill at step " << k);
      fs::remove_all(dir_.path());
      fs::create_directories(dir_.path());
      for (const char* name : {"tarnsvale-local.db", "restore-pending.db"}) fs::copy_file(made.path() / name, p(name));
      make_folder("thumbnails", "old.jpg");
      make_folder("restore-pending-thumbnails", "new.jpg");
      make_folder("restore-pending-ref_thumbs", "ref.jpg");
      // Three old previews against two new ones, so a half-swapped or merged folder shows up in
      // the names.
      for (int i = 0; i < 3; ++i) make_folder("catalog-derivatives", "old" + std::to_string(i) + ".jpg");
      for (int i = 0; i < 2; ++i)
        make_folder("restore-pending-catalog-derivatives", "new" + std::to_string(i) + ".jpg");

      // Has to be set before the fork for the child to inherit it.
      g_blocked = blocked;
      const bool killed = swap_killed_at(dir_.path(), k);
      mark_ = LogCapture::get().mark();
      // The count never equals -1, so the hook stops killing but still refuses the blocked step.
      // Recovery then cannot finish either and has to undo the swap.
      g_kill_at = -1;
      set_restore_swap_step_hook(&kill_at_step);
      // The later start passes 1700000060, yet the checks below expect names ending in 1700000000,
      // so a finished swap must keep the stamp of the start that began it.
      apply_staged_restore_at(dir_.path(), kStamp + 60);  // the next start
      set_restore_swap_step_hook(nullptr);
      EXPECT_FALSE(fs::exists(p("restore-swap.journal")));
      if (blocked) {
        EXPECT_EQ(marker_of("tarnsvale-local.db"), "live");
        EXPECT_EQ(names_in(p("thumbnails")), std::set<std::string>{"old.jpg"});
        EXPECT_EQ(names_in(p("catalog-derivatives")), (std::set<std::string>{"old0.jpg", "old1.jpg", "old2.jpg"}));
        // There was no live ref_thumbs before, so undoing the swap must take it away again and not
        // leave the staged one there.
        EXPECT_FALSE(fs::exists(p("ref_thumbs")));
        EXPECT_TRUE(fs::exists(p("restore-pending.db")));
        EXPECT_EQ(names_in(p("restore-pending-catalog-derivatives")), (std::set<std::string>{"new0.jpg", "new1.jpg"}));
        EXPECT_NE(log().find("restore: swap rolled back"), std::string::npos) << log();
      } else {
        EXPECT_EQ(marker_of("tarnsvale-local.db"), "staged");
        EXPECT_EQ(marker_of("tarnsvale-local.db.pre-restore-1700000000"), "live");
        EXPECT_EQ(names_in(p("thumbnails")), std::set<std::string>{"new.jpg"});
        EXPECT_EQ(names_in(p("ref_thumbs")), std::set<std::string>{"ref.jpg"});
        EXPECT_EQ(names_in(p("catalog-derivatives")), (std::set<std::string>{"new0.jpg", "new1.jpg"}));
        EXPECT_EQ(names_in(p("catalog-derivatives.pre-restore-1700000000")).size(), 3u);
        EXPECT_EQ(names_in(p("thumbnails.pre-restore-1700000000")), std::set<std::string>{"old.jpg"});
        for (const auto& name : names_in(dir_.path())) EXPECT_FALSE(name.starts_with("restore-pending")) << name;
        // In the last round the child completed the swap itself, so the second start has nothing
        // to finish and logs no such line.
        if (killed) {
          EXPECT_NE(log().find("restore: finished the interrupted swap"), std::string::npos) << log();
        }
      }
      if (!killed) break;
      // Counts the rounds that were killed: kills at 0 to 7 and a survivor at 8 leave steps at 8.
      steps = k + 1;
      ASSERT_LT(k, 40) << "the swap never ended";
    }
    // Every rename and the journal's removal were stepped through.
    EXPECT_GE(steps, blocked ? 6 : 8);
  }
}

}  // namespace
}  // namespace tvl::db::test
