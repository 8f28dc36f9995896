// A process writing metadata into a JPEG is killed with SIGKILL at random
// moments, and so is a process replaying its journal; the photo must always
// decode and carry the old or the new caption, never a mix, with its own
// mode. `make crash` runs the same trials a thousand times each.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "crash_trials.h"
#include "exif/native_write.h"
#include "exif/write.h"
#include "imaging/decode.h"
#include "support/harness.h"

namespace tvl::exif {
namespace {

TEST(WriteCrash, KilledWritersLeaveOldOrNewPhotos) {
  for (const char* mode : {"in-place", "insert", "copy"}) {
    SCOPED_TRACE(mode);
    tvl::test::TempDir dir;
    test::CrashConfig config;
    config.mode = mode;
    config.trials = 16;
    const auto fig = test::run_crash_trials(dir.path(), config);
    for (const auto& p : fig.problems) ADD_FAILURE() << p;
    EXPECT_EQ(fig.trials, 16);
    EXPECT_GT(fig.writer_kills, 0);
  }
}

TEST(WriteCrash, TheNextWriteRemovesTheTemporaryFilesOfKilledWriters) {
  tvl::test::TempDir dir;
  test::CrashConfig config;
  config.mode = "copy";
  config.trials = 16;
  config.kill_replays = false;
  const auto fig = test::run_crash_trials(dir.path(), config);
  ASSERT_TRUE(fig.problems.empty());
  // A sibling of a live writer (this process) stays.
  const auto live = dir.path() / (".other.jpg." + std::to_string(::getpid()) + ".n999999.tvl-tmp");
  std::ofstream(live) << "in flight";
  auto next = write::write_batch("/usr/bin/exiftool",
                                 {{(dir.path() / "crash.jpg").string(), {{"XMP-dc:Description", "after", false}}}});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].ok) << next[0].error.value_or("");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const auto name = e.path().filename().string();
    if (name.ends_with(".tvl-tmp")) left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{live.filename().string()});
}

}  // namespace
}  // namespace tvl::exif
