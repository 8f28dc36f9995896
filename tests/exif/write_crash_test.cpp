// A process writing metadata into a JPEG is killed with SIGKILL at random
// moments, and so is a process replaying its journal; the photo must always
// decode and carry the old or the new caption, never a mix, with its own
// mode. `make crash` runs the same trials a thousand times each.
#include <gtest/gtest.h>

#include "crash_trials.h"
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

}  // namespace
}  // namespace tvl::exif
