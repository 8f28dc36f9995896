/*
 * Checks the daily activity log from the name of the file to the lines in it and the removal of
 * old files. Some tests go through the command dispatcher with a temporary home, which also covers
 * argument errors and the folder's location; others call append_activity directly on a folder of
 * their own. The PruneOnce guard passed to append_activity is the state that calls share: the
 * first append with a guard prunes, later ones only write. In the dispatcher tests the ScopedHome
 * comes before the harness and the commands, so paths are worked out inside it.
 */
#include "features/diagnostics/activity_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvl::Json;
using tvl::commands::append_activity;
using tvl::commands::PruneOnce;
using tvl::test::CommandHarness;
using tvl::test::ScopedHome;
using tvl::test::TempDir;

namespace {

using tvl::test::read_file;

// Sets access and modification time to the given age in whole seconds. The temporary stream is
// closed at the end of its own statement, before utimensat; a later flush would make the file new
// again. A failed ASSERT here leaves only this helper, not the calling test.
void write_aged(const fs::path& p, std::chrono::seconds age) {
  std::ofstream(p) << "old\n";
  auto when = std::chrono::system_clock::now() - age;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

fs::path logs_dir(const ScopedHome& home) { return home.home() / ".local/share/com.tarnsvale.local/logs"; }

// One minute before local midnight and two minutes later must give different days, so a name taken
// from UTC fails in many time zones. Months count from 0, so 2 is March, and tm_isdst = -1 lets
// mktime work out daylight saving.
TEST(ActivityLog, FileNameUsesTheLocalDate) {
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 8;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(tvl::commands::activity_file_name(t), "activity-2025-03-08.log");
  EXPECT_EQ(tvl::commands::activity_file_name(t + 2min), "activity-2025-03-09.log");
}

TEST(ActivityLog, LineBreaksInsideALineAreMarked) {
  // Each CR and each LF is replaced separately by a space, the mark and a space. CR LF therefore
  // gives two marks with two spaces between them, and one message stays one line in the log.
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "12:00:00 INFO    Sent 3 photos", "12:00:00 INFO    Sent 3 photos"},
      {"CR LF", "first\r\nsecond", "first \u23CE  \u23CE second"},
      {"lone LF", "a\nb", "a \u23CE b"},
      {"trailing CR", "a\r", "a \u23CE "},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tvl::commands::activity_line(c.in), c.out) << c.label;
}

TEST(ActivityLog, CommandsWriteTodaysFileInTheRoamingLogsFolder) {
  ScopedHome home;
  CommandHarness h;
  const auto expected = logs_dir(home) / tvl::commands::activity_file_name(std::chrono::system_clock::now());

  auto path = h.invoke("activity_log_path");
  ASSERT_TRUE(path.ok) << path.error();
  EXPECT_EQ(path.value, expected.string());
  EXPECT_TRUE(fs::is_directory(logs_dir(home)));
  // Asking for the path creates the folder but not the file. The append below creates the file
  // even when it has no lines to write.
  EXPECT_FALSE(fs::exists(expected));

  auto empty = h.invoke("activity_log_append", {{"lines", Json::array()}});
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value, expected.string());
  EXPECT_TRUE(fs::exists(expected));
  EXPECT_EQ(read_file(expected), "");

  auto two = h.invoke("activity_log_append", {{"lines", {"2025-03-08 10:00:00 INFO    one", "first\r\nsecond"}}});
  ASSERT_TRUE(two.ok) << two.error();
  auto three = h.invoke("activity_log_append", {{"lines", {"third"}}});
  ASSERT_TRUE(three.ok) << three.error();
  // Lines keep their order within a call and across calls, and each ends with one line feed.
  EXPECT_EQ(read_file(expected), "2025-03-08 10:00:00 INFO    one\nfirst \u23CE  \u23CE second\nthird\n");
}

TEST(ActivityLog, Failures) {
  struct Case {
    const char* label;
    Json args;
    // Runs after the temporary home exists and before the command, so it can put obstacles where
    // the log would go.
    std::function<void(const ScopedHome&)> prepare;
    // Only the start is compared, because what follows can hold a path or the system's own
    // wording.
    std::string error_prefix;
  };
  const std::string today = tvl::commands::activity_file_name(std::chrono::system_clock::now());
  const Case cases[] = {
      {"lines missing", Json::object(), [](const ScopedHome&) {},
       "invalid args `lines` for command `activity_log_append`: command activity_log_append missing required key "
       "lines"},
      {"lines not an array",
       {{"lines", "one"}},
       [](const ScopedHome&) {},
       "invalid args `lines` for command `activity_log_append`: invalid type"},
      {"a line that is not text",
       {{"lines", {"ok", 5}}},
       [](const ScopedHome&) {},
       "invalid args `lines` for command `activity_log_append`: invalid type"},
      {"logs is a file",
       {{"lines", {"x"}}},
       [](const ScopedHome& home) {
         // Only the parent is made as a folder; logs itself becomes a plain file, so creating the
         // log folder has to fail.
         fs::create_directories(logs_dir(home).parent_path());
         std::ofstream(logs_dir(home)) << "";
       },
       "logs dir: "},
      {"today's file is a folder",
       {{"lines", {"x"}}},
       [&](const ScopedHome& home) { fs::create_directories(logs_dir(home) / today); },
       "open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedHome home;
    c.prepare(home);
    CommandHarness h;
    auto answer = h.invoke("activity_log_append", c.args);
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with(c.error_prefix)) << answer.error();
  }
}

// Pins the whole message where the table above checks a prefix. Error 21 is EISDIR on Linux, which
// is what opening a folder for writing gives.
TEST(ActivityLog, OpenFailureNamesTheFileAndTheSystemError) {
  TempDir dir;
  const auto today = dir.path() / tvl::commands::activity_file_name(std::chrono::system_clock::now());
  fs::create_directories(today);
  PruneOnce prune;
  auto r = append_activity(dir.path(), {"x"}, prune);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + today.string() + ": Is a directory (os error 21)");
}

// A file goes if its name starts with activity- and ends with .log, in exactly this case, and it
// is old enough: 13 days is kept, 15 is removed. Age comes from the file's time, not from the date
// in its name, so activity-2020-01-03.log survives with an age of one day.
TEST(ActivityLog, PruneRemovesOnlyOldActivityFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  };
  constexpr auto kDay = std::chrono::seconds(24 * 3600);
  const Case cases[] = {
      {"activity-notes.log", 20 * kDay, false},     {"activity-2020-01-01.log", 15 * kDay, false},
      {"activity-.log", 30 * kDay, false},          {"activity-2020-01-01.log.bak", 30 * kDay, true},
      {"activity-2020-01-01.txt", 20 * kDay, true}, {"desktop.log", 20 * kDay, true},
      {"Activity-2020-01-02.log", 20 * kDay, true}, {"activity-2020-01-03.log", 1 * kDay, true},
      {"activity-2020-01-04.log", 13 * kDay, true},
  };
  for (const auto& c : cases) write_aged(dir.path() / c.name, c.age);
  fs::create_directories(dir.path() / "activity-folder.log");
  tvl::commands::prune_activity_files(dir.path(), std::chrono::system_clock::now());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(dir.path() / "activity-folder.log"));
}

TEST(ActivityLog, PrunesOncePerGuard) {
  TempDir dir;
  constexpr auto kOld = std::chrono::seconds(20 * 24 * 3600);
  PruneOnce prune;
  write_aged(dir.path() / "activity-first.log", kOld);
  // An append without lines prunes as well.
  ASSERT_TRUE(append_activity(dir.path(), {}, prune).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "activity-first.log"));

  write_aged(dir.path() / "activity-second.log", kOld);
  ASSERT_TRUE(append_activity(dir.path(), {"line"}, prune).ok());
  // The guard is already used up, so the second old file stays although it is past the age limit.
  // A fresh guard below stands for the next run of the program and removes it.
  EXPECT_TRUE(fs::exists(dir.path() / "activity-second.log"));

  PruneOnce next_run;
  ASSERT_TRUE(append_activity(dir.path(), {"line"}, next_run).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "activity-second.log"));
}

// Eight threads make 50 calls of two lines each, 800 lines in all, and share both the file and the
// prune guard. Each thread writes a single letter of its own, so a torn or interleaved write shows
// as a wrong length or as mixed letters.
TEST(ActivityLog, ConcurrentAppendsKeepEveryLineWhole) {
  TempDir dir;
  PruneOnce prune;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the
    // folder and the guard are shared by reference and outlive the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string line(200, static_cast<char>('a' + t));
        EXPECT_TRUE(append_activity(dir.path(), {line, line}, prune).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::ifstream in(dir.path() / tvl::commands::activity_file_name(std::chrono::system_clock::now()));
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    ASSERT_EQ(line.size(), 200u);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
  }
  EXPECT_EQ(lines, 800);
}

}  // namespace
