/*
 * Runs the application's set-up against a temporary home and checks what it leaves behind: the
 * database, the registered state, the log, the secrets store and the results of a staged or
 * interrupted restore. Most tests call app_setup with a recording app and then
 * wait_for_setup_tail, because part of the set-up goes on after app_setup returns. One log file
 * serves the whole test process, so tests that read it look only at what was added since they
 * began. The last two start the real program as a child process and judge it by its output, log
 * and exit status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/setup.h"
#include "base/logging.h"
#include "base/shared_flags.h"
#include "cloud/session.h"
#include "db/pool.h"
#include "db/settings.h"
#include "features/edits/adjust_base.h"
#include "features/shell/dir_watch.h"
#include "secrets/store.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvl::test::RecordingApp;
using tvl::test::ScopedHome;
using tvl::test::TempDir;

namespace {

using tvl::test::read_file;

// Every record of this test program goes to one file, so a test can read
// what the hook logged.
class LogToFile : public ::testing::Environment {
 public:
  void SetUp() override {
    // The sink must be in place before any set-up runs; as a global environment this happens once,
    // ahead of the first test.
    auto sink = std::make_unique<tvl::logging::LogSink>(path(), tvl::logging::LogSink::open(path()), 0);
    tvl::logging::install(tvl::logging::Filter::parse("info", nullptr), tvl::logging::Style::Never, std::move(sink));
  }
  static const fs::path& path() {
    // Created on first use and shared by all later calls; the path is built from the folder, so
    // the folder has to come first.
    static TempDir dir;
    static fs::path p = dir.path() / "test.log";
    return p;
  }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
[[maybe_unused]] auto* const g_log_env = ::testing::AddGlobalTestEnvironment(new LogToFile);

// Positions of `needles` in `text`; each must follow the one before.
void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
  std::size_t at = 0;
  for (const auto& n : needles) {
    // The search resumes behind the previous match, so other text may stand between two needles,
    // but a needle listed twice must occur twice. The function returns void because ASSERT_NE
    // returns from it on failure; the caller carries on.
    auto found = text.find(n, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << n << "\n" << text;
    at = found + n.size();
  }
}

TEST(SetupHook, FirstStartOpensTheDatabaseAndRegistersTheSharedState) {
  ScopedHome home;
  // The length of the shared log so far; cutting the text here later keeps lines of earlier tests
  // from satisfying the order check.
  const auto logged_before = read_file(LogToFile::path()).size();
  RecordingApp app;
  tvl::StateRegistry state;
  tvl::app_setup(app, state);
  tvl::wait_for_setup_tail();

  const auto data_dir = home.home() / ".local/share/com.tarnsvale.local";
  EXPECT_TRUE(fs::is_regular_file(data_dir / "tarnsvale-local.db"));
  ASSERT_NE(state.try_get<tvl::db::DbPool>(), nullptr);
  ASSERT_NE(state.try_get<tvl::VorlinkActive>(), nullptr);
  EXPECT_FALSE(state.try_get<tvl::VorlinkActive>()->value.load());
  ASSERT_NE(state.try_get<tvl::PendingOpen>(), nullptr);
  EXPECT_TRUE(state.try_get<tvl::PendingOpen>()->paths.with_locked([](const auto& paths) { return paths.empty(); }));
  auto* preview_base = state.try_get<tvl::commands::adjust::PreviewBase>();
  ASSERT_NE(preview_base, nullptr);
  preview_base->with_lock([](const tvl::commands::adjust::BaseSlots& slots) {
    EXPECT_TRUE(slots.bases.empty());
    EXPECT_FALSE(slots.cropped.has_value());
  });
  EXPECT_NE(state.try_get<tvl::commands::DirWatchState>(), nullptr);

  // Read only after the set-up tail has ended, so the lines of steps that run beside the others
  // are in the file too.
  const auto log = read_file(LogToFile::path()).substr(logged_before);
  expect_in_order(log, {"setup: application data folder", "setup: staged restore", "setup: database",
                        "opening db at " + (data_dir / "tarnsvale-local.db").string(), "setup: secrets store",
                        "setup: background tasks", "setup: directory watcher", "setup: done"});
}

// The background tasks hold the state: a state torn down at once, while
// its tasks are due, waits for the running ones and cancels the rest, so no
// task runs on a state that is gone (each delay is a few milliseconds, so
// some fire during the teardown).
TEST(SetupHook, TearingTheStateDownAtOnceLeavesNoTaskRunningOnIt) {
  const auto count_sweeps = [] {
    const auto log = read_file(LogToFile::path());
    std::size_t n = 0;
    // Counts sweep lines over the whole log, earlier rounds included, which is why the rounds
    // compare two counts and not one count with zero.
    for (auto at = log.find("launch_sweep: "); at != std::string::npos; at = log.find("launch_sweep: ", at + 1)) ++n;
    return n;
  };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    ScopedHome home;
    RecordingApp app;
    // The delays run from 0 to 5 ms, four rounds each. Odd rounds have delays of 1, 3 and 5 ms and
    // wait that long first, so the teardown meets tasks just falling due; even rounds tear the
    // state down without waiting.
    const std::chrono::milliseconds delay(round % 6);
    // The two values of an hour cannot fall due within a round.
    tvl::StartupDelays delays{delay, delay, delay, delay, {delay, 1h, 1h}};
    std::size_t after_teardown = 0;
    {
      // The state lives in a block of its own so that it is destroyed before the counting, while
      // the home folder and the app it was set up with are still there.
      tvl::StateRegistry state;
      tvl::app_setup(app, state, delays);
      tvl::wait_for_setup_tail();
      if (round % 2 == 1) std::this_thread::sleep_for(delay);
    }
    after_teardown = count_sweeps();
    // Longer than the largest delay of 5 ms, so a task that had escaped the teardown would log
    // within this pause.
    std::this_thread::sleep_for(8ms);
    EXPECT_EQ(count_sweeps(), after_teardown) << "a sweep ran after its state was gone";
  }
}

TEST(SetupHook, TheWatcherItRegistersEmitsDirChanged) {
  ScopedHome home;
  TempDir folder;
  RecordingApp app;
  tvl::StateRegistry state;
  tvl::app_setup(app, state);
  tvl::wait_for_setup_tail();
  auto* watch = state.try_get<tvl::commands::DirWatchState>();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->subscribe(folder.path().string()).ok());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // wait begins.
  std::ofstream(folder.path() / "new.jpg") << "x";
  // Ends at the first event, or after 200 times 25 ms, five seconds, when none comes; the size
  // check below then fails.
  for (int i = 0; i < 200 && app.events().empty(); ++i) std::this_thread::sleep_for(25ms);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "dir-changed");
  // The event names the folder that was subscribed to and not the file that appeared in it.
  EXPECT_EQ(events[0].second, (tvl::Json{{"path", folder.path().string()}}));
}

TEST(SetupHook, StagedRestoreIsSwappedInBeforeTheDatabaseOpens) {
  ScopedHome home;
  const auto data_dir = home.home() / ".local/share/com.tarnsvale.local";
  {
    // A migrated database with a marker, closed before it is staged.
    TempDir elsewhere;
    auto pool = tvl::db::open_pool(elsewhere.path() / "backup.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    auto st = (*pool)->write(
        [](tvl::db::Connection& c) { return tvl::db::upsert_setting(c, "restore_probe", "from backup"); });
    ASSERT_TRUE(st.ok());
    // Assigning an error releases the pool held by the result, so the database is closed before
    // its file is copied. Copying it while open could miss changes not yet in that one file.
    pool = tvl::Error("closed");
    fs::create_directories(data_dir);
    fs::copy_file(elsewhere.path() / "backup.db", data_dir / "restore-pending.db");
  }
  RecordingApp app;
  tvl::StateRegistry state;
  tvl::app_setup(app, state);
  tvl::wait_for_setup_tail();
  EXPECT_FALSE(fs::exists(data_dir / "restore-pending.db"));
  auto* pool = state.try_get<tvl::db::DbPool>();
  ASSERT_NE(pool, nullptr);
  auto value = pool->write([](tvl::db::Connection& c) { return tvl::db::read_setting(c, "restore_probe"); });
  ASSERT_TRUE(value.ok());
  // The marker was written only to the staged copy, so finding it shows that the swap came before
  // the open; the other order would have opened a new database without it.
  EXPECT_EQ(value.value(), std::optional<std::string>("from backup"));
}

// The start after a kill: a restore swap stopped between the database and
// the previews is finished before the database opens, and the temporaries a
// killed export left in a remembered folder are swept (the user's own file
// of a like name stays).
TEST(SetupHook, AStartFinishesAnInterruptedSwapAndSweepsKilledExports) {
  ScopedHome home;
  const auto data_dir = home.home() / ".local/share/com.tarnsvale.local";
  fs::create_directories(data_dir);
  // Recreates the moment of the kill: the new database is already in place and the old one set
  // aside. The two markers differ, so the value read at the end tells which of them was opened.
  for (const auto& [name, marker] :
       {std::pair{"tarnsvale-local.db", "from backup"}, std::pair{"tarnsvale-local.db.pre-restore-1", "previous"}}) {
    auto pool = tvl::db::open_pool(data_dir / name);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    ASSERT_TRUE((*pool)
                    ->write([&](tvl::db::Connection& c) { return tvl::db::upsert_setting(c, "restore_probe", marker); })
                    .ok());
  }
  // The previews are halfway: the old ones are set aside, the new ones still pending. The
  // journal's stamp 1 is the same number as in the pre-restore-1 names.
  fs::create_directories(data_dir / "catalog-derivatives.pre-restore-1");
  tvl::test::write_file(data_dir / "catalog-derivatives.pre-restore-1" / "old.jpg", "old");
  fs::create_directories(data_dir / "restore-pending-catalog-derivatives");
  tvl::test::write_file(data_dir / "restore-pending-catalog-derivatives" / "new.jpg", "new");
  tvl::test::write_file(data_dir / "restore-swap.journal",
                        "tvl-restore-swap 1\nstamp 1\ndb 1\ncatalog-derivatives 1\n");

  // A writer that is gone: a child that has ended.
  const pid_t gone = ::fork();
  // The child leaves through _exit, so it does not run the exit handlers or flush the buffers it
  // inherited from the test. The parent then reaps it, after which its process id no longer names
  // a running process.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  TempDir exports;
  // The ended child's id is part of the name, which marks the file as left by a writer that is
  // gone. The user's file below has the same ending but no such number.
  const auto leftover = exports.path() / (".delivery.zip." + std::to_string(gone) + ".7.tvl-tmp");
  tvl::test::write_file(leftover, "half an archive");
  tvl::test::write_file(exports.path() / ".notes.tvl-tmp", "the user's");
  // The remembered folders are one path a line; this line is what leads the sweep to the folder.
  tvl::test::write_file(data_dir / "export-folders", exports.path().string() + "\n");

  RecordingApp app;
  tvl::StateRegistry state;
  tvl::app_setup(app, state);
  tvl::wait_for_setup_tail();
  EXPECT_FALSE(fs::exists(data_dir / "restore-swap.journal"));
  EXPECT_FALSE(fs::exists(data_dir / "restore-pending-catalog-derivatives"));
  EXPECT_TRUE(fs::exists(data_dir / "catalog-derivatives" / "new.jpg"));
  auto* pool = state.try_get<tvl::db::DbPool>();
  ASSERT_NE(pool, nullptr);
  auto value = pool->write([](tvl::db::Connection& c) { return tvl::db::read_setting(c, "restore_probe"); });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), std::optional<std::string>("from backup"));

  // The sweep runs in the background after set-up has ended, so the test polls for up to 500 times
  // 10 ms, five seconds.
  for (int i = 0; i < 500 && fs::exists(leftover); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(leftover));
  // Checked after the leftover has gone, so the sweep has already been at work in this folder.
  EXPECT_TRUE(fs::exists(exports.path() / ".notes.tvl-tmp"));
}

// The vault marker records whether a cloud session was stored when it ran.
TEST(SetupHook, VaultMarkerSeesAStoredCloudSession) {
  ScopedHome home;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const auto data_dir = home.home() / ".local/share/com.tarnsvale.local";
  tvl::StateRegistry state;
  // The hook's own init then finds the store installed and keeps it; the
  // state's end uninstalls it.
  ASSERT_TRUE(tvl::secrets::init_for(state, data_dir).ok());
  // The session needs the installed store and must be there before app_setup, since the marker is
  // written during the set-up.
  ASSERT_TRUE(tvl::cloud::store_session("access", "refresh", 1767225600, "pat@example.org").ok());
  RecordingApp app;
  tvl::app_setup(app, state);
  tvl::wait_for_setup_tail();
  auto* pool = state.try_get<tvl::db::DbPool>();
  ASSERT_NE(pool, nullptr);
  auto marker = pool->write([](tvl::db::Connection& c) { return tvl::db::read_setting(c, "vault_marker"); });
  ASSERT_TRUE(marker.ok() && marker->has_value());
  // The first star opens the result and the second the optional; the assertion above covers both.
  auto parsed = tvl::Json::parse(**marker);
  EXPECT_EQ(parsed["cloud"], true);
  EXPECT_EQ(parsed["phones"], false);
}

// The secrets store belongs to the set-up that opened it: a second set-up in
// the same process, on another data folder, opens that folder's store and
// does not see the first one's cloud session.
TEST(SetupHook, ASecondSetUpOpensTheSecretsOfItsOwnDataFolder) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Each set-up's store is its own folder's; the first one stores a session.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first set-up" : "second set-up");
    ScopedHome home;
    const auto data_dir = home.home() / ".local/share/com.tarnsvale.local";
    RecordingApp app;
    // Declared inside the loop, so the first state ends, and its store with it, before the second
    // set-up begins.
    tvl::StateRegistry state;
    tvl::app_setup(app, state);
    tvl::wait_for_setup_tail();
    auto store = tvl::secrets::store();
    ASSERT_TRUE(store.ok());
    EXPECT_EQ((*store)->path(), data_dir / "secrets.dat");
    if (first) {
      // The session is stored once the first set-up is complete. If its store lived on, the second
      // round would find the session and write a marker with cloud true.
      ASSERT_TRUE(tvl::cloud::store_session("access", "refresh", 1767225600, "pat@example.org").ok());
      continue;
    }
    auto* pool = state.try_get<tvl::db::DbPool>();
    ASSERT_NE(pool, nullptr);
    auto marker = pool->write([](tvl::db::Connection& c) { return tvl::db::read_setting(c, "vault_marker"); });
    ASSERT_TRUE(marker.ok() && marker->has_value());
    EXPECT_EQ(tvl::Json::parse(**marker)["cloud"], false) << "the first set-up's session was seen";
  }
  // Both states are gone by now, so no store may be installed.
  EXPECT_FALSE(tvl::secrets::store().ok()) << "the store outlived the state that opened it";
}

TEST(SetupHook, DataFolderOrDatabaseFailureEndsTheProcess) {
  struct Case {
    const char* label;
    std::function<void(const ScopedHome&)> prepare;
    // The leading newline requires the message to start a line of its own, even though log lines
    // come before it on stderr.
    std::string message_prefix;
  };
  // The first case removes both variables from which the data folder could be found. In the second
  // the folder's name is taken by a file, and the failure is expected to be reported by the
  // database step.
  const Case cases[] = {
      {"no home and no data folder variable",
       [](const ScopedHome&) {
         unsetenv("HOME");
         unsetenv("XDG_DATA_HOME");
       },
       "\ncould not resolve app data dir\n"},
      {"a file where the data folder belongs",
       [](const ScopedHome& home) {
         fs::create_directories(home.home() / ".local/share");
         std::ofstream(home.home() / ".local/share/com.tarnsvale.local") << "not a folder";
       },
       "\nfailed to open db: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedHome home;
    // Must follow ScopedHome, which provides the home folder that the case then spoils, and
    // precede the set-up.
    c.prepare(home);
    RecordingApp app;
    tvl::StateRegistry state;
    testing::internal::CaptureStderr();
    // Stays -1 when the set-up returns normally, so a missing exit fails the comparison below.
    int status = -1;
    try {
      tvl::app_setup(app, state);
      tvl::wait_for_setup_tail();
    } catch (const RecordingApp::Exited& e) {
      status = e.code;
    }
    // Ends the capture before the next case starts one, as GoogleTest allows only one stderr
    // capture at a time.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, tvl::kFatalStartupStatus);
    // The logger writes to stderr too; the message is the last thing there.
    EXPECT_NE(err.find(c.message_prefix), std::string::npos) << err;
    EXPECT_EQ(state.try_get<tvl::db::DbPool>(), nullptr);
  }
}

// The program itself: start-up order in desktop.log, and the fatal exit.
struct ProgramRun {
  // The exit code, or the negated signal number when a signal ended the program: 101 for a fatal
  // start, -15 for one ended by SIGTERM. It stays -1 if the program could not be started.
  int status = -1;
  std::string out;
  std::string err;
};

// `stop_when_serving`: stopped once it prints its address and, when given,
// `also_logged` is in its log.
ProgramRun run_program(const fs::path& home, bool stop_when_serving, std::string_view also_logged = {}) {
  const fs::path bin = tvl::test::build_path(TVL_PROGRAM);
  TempDir io;
  // Output goes to files and not to pipes, so the child cannot block on a full pipe and the loop
  // below can read what has been printed so far.
  const auto out_path = io.path() / "out";
  const auto err_path = io.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string home_var = "HOME=" + home.string();
  std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  // The child gets HOME and PATH alone, so an XDG variable of the test's own environment cannot
  // lead it to another data folder. The array holds pointers into the two strings above, which
  // have to live until the spawn call.
  char* envp[] = {home_var.data(), path_var.data(), nullptr};
  std::string bin_text = bin.string();
  // An array and not a literal, because argv takes pointers to writable characters.
  char headless[] = "--headless";
  char* argv[] = {bin_text.data(), headless, nullptr};
  pid_t pid = 0;
  ProgramRun run;
  if (posix_spawn(&pid, bin_text.c_str(), &actions, nullptr, argv, envp) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  bool exited = false;
  // At most 400 rounds of 25 ms, about ten seconds; a program still running then is stopped below
  // like one that was told to stop.
  for (int i = 0; i < 400 && !exited; ++i) {
    // WNOHANG makes this a look and not a wait. A match also reaps the child, so `exited` must
    // keep the code below from signalling or waiting for that id again.
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      exited = true;
      break;
    }
    // The address on stdout can come before the background steps have logged, so a caller that
    // reads the log names a late line to wait for as well.
    if (stop_when_serving && read_file(out_path).find("http://127.") != std::string::npos &&
        (also_logged.empty() ||
         read_file(home / ".local/state/com.tarnsvale.local/logs/desktop.log").find(also_logged) !=
             std::string::npos)) {
      break;
    }
    std::this_thread::sleep_for(25ms);
  }
  if (!exited) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &wstatus, 0);
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  // Read once the process has ended, so both files hold everything it wrote.
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

TEST(SetupHookProgram, StartUpOrderIsInTheLog) {
  TempDir home;
  // Waits for the companion server line, the last of the secrets steps checked below; stopping at
  // the address alone could cut the log off before it.
  auto run = run_program(home.path(), true, "setup: companion server");
  ASSERT_NE(run.out.find("http://127."), std::string::npos) << run.err;
  const auto log = read_file(home.path() / ".local/state/com.tarnsvale.local/logs/desktop.log");
  expect_in_order(log, {"setup: application data folder", "setup: staged restore", "setup: database", "opening db at",
                        "setup: secrets store", "setup: background tasks", "setup: directory watcher", "setup: done",
                        "serving the interface at"});
  // The secrets step goes on beside the rest, in its own order.
  expect_in_order(log, {"setup: secrets store", "setup: vault marker", "setup: companion server"});
}

TEST(SetupHookProgram, UnopenableDatabaseExitsWith101) {
  TempDir home;
  fs::create_directories(home.path() / ".local/share");
  std::ofstream(home.path() / ".local/share/com.tarnsvale.local") << "not a folder";
  // Not stopped while serving, so the status is the program's own; if it did not exit by itself,
  // the SIGTERM after ten seconds would end the run instead.
  auto run = run_program(home.path(), false);
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.err.find("failed to open db"), std::string::npos) << run.err;
  // No address may be printed when the database could not be opened.
  EXPECT_EQ(run.out.find("http://"), std::string::npos);
}

}  // namespace
