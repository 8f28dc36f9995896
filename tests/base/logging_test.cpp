/*
 * Checks the logger in its separate parts: the text of one record, the level filter, the rotating
 * file sink and the place of the log file. The sink tests prepare files just under the size limit
 * so that a few bytes decide whether it rotates.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "support/harness.h"

namespace tvl::logging {
namespace {

std::uint64_t size_of(const std::filesystem::path& p) { return std::filesystem::file_size(p); }

void write_bytes(const std::filesystem::path& p, std::size_t n) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(n, 'x');
}

TEST(FormatRecord, LevelPaddingTargetAndContinuationLines) {
  // 2025-03-01T09:30:05Z
  const std::int64_t t = 1740821405;
  // Level names are padded to five characters, which is why INFO is followed by two spaces before
  // the target. A second line of a message is indented by four spaces.
  EXPECT_EQ(format_record(Level::Info, "tarnsvale_local_lib::db", "opened", Style::Auto, t),
            "[2025-03-01T09:30:05Z INFO  tarnsvale_local_lib::db] opened\n");
  EXPECT_EQ(format_record(Level::Error, "x", "a\nb", Style::Never, t), "[2025-03-01T09:30:05Z ERROR x] a\n    b\n");
  // The colour codes enclose the padded level only, so the padding space stands before the reset
  // code.
  EXPECT_EQ(format_record(Level::Warn, "x", "w", Style::Always, t),
            "[2025-03-01T09:30:05Z \x1b[33mWARN \x1b[0m x] w\n");
}

TEST(Filter, DefaultsDirectivesAndBadDirectives) {
  std::vector<std::string> bad;
  Filter info = Filter::parse("info", &bad);
  EXPECT_TRUE(info.enabled(Level::Info, kTarget));
  EXPECT_FALSE(info.enabled(Level::Debug, kTarget));

  Filter warn = Filter::parse("warn", &bad);
  EXPECT_FALSE(warn.enabled(Level::Info, kTarget));  // the start-up record is suppressed
  EXPECT_TRUE(warn.enabled(Level::Warn, kTarget));

  // The db directive also covers db::pool below it, while host falls back to the plain warn.
  Filter mixed = Filter::parse("warn,tarnsvale_local_lib::db=trace, bogus=loud", &bad);
  EXPECT_TRUE(mixed.enabled(Level::Trace, "tarnsvale_local_lib::db::pool"));
  EXPECT_FALSE(mixed.enabled(Level::Info, "tarnsvale_local_lib::host"));
  // bad is shared by the three parses, so this also shows that the first two added nothing. The
  // space before bogus is dropped.
  ASSERT_EQ(bad, std::vector<std::string>{"bogus=loud"});
}

TEST(LogSink, RotatesWhenTheCountReachesFourMebibytes) {
  test::TempDir dir;
  auto path = dir.path() / "logs" / "desktop.log";
  std::filesystem::create_directories(path.parent_path());
  write_bytes(path, 4'194'300);
  write_bytes(dir.path() / "logs" / "desktop.log.1", 7);  // an older rotation is replaced
  // The third argument is the byte count the sink starts from, here the size already on disk.
  LogSink sink(path, LogSink::open(path), size_of(path));
  EXPECT_EQ(sink.write("123456789\n"), 10u);
  // The record is written whole before the rotation: 4,194,300 plus 10 bytes passes 4,194,304, so
  // the rotated file keeps all 4,194,310 and the new one starts empty.
  EXPECT_EQ(size_of(dir.path() / "logs" / "desktop.log.1"), 4'194'310u);
  EXPECT_EQ(size_of(path), 0u);
  EXPECT_EQ(sink.bytes(), 0u);
  sink.write("next\n");
  EXPECT_EQ(size_of(path), 5u);
}

TEST(LogSink, ExactlyAtTheLimitRotatesOneByteShortDoesNot) {
  test::TempDir dir;
  auto path = dir.path() / "desktop.log";
  write_bytes(path, 4'194'300);
  {
    LogSink sink(path, LogSink::open(path), size_of(path));
    sink.write("abc");  // 4,194,303
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "desktop.log.1"));
    sink.write("d");  // 4,194,304
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "desktop.log.1"));
    EXPECT_EQ(size_of(dir.path() / "desktop.log.1"), 4'194'304u);
  }
}

TEST(LogFilePath, FollowsTheStateFolderAndCreatesNothing) {
  test::ScopedHome home;
  auto p = paths::log_file_path();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, home.home() / ".local/state/com.tarnsvale.local/logs/desktop.log");
  EXPECT_FALSE(std::filesystem::exists(p->parent_path()));
  // With both variables gone there is no folder to build the path from, and the answer is empty,
  // not a guess.
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(paths::log_file_path().has_value());
}

}  // namespace
}  // namespace tvl::logging
