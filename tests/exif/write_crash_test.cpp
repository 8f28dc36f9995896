// A process writing metadata into a JPEG is killed with SIGKILL at random
// moments, and so is a process replaying its journal; the photo must always
// decode and carry the old or the new caption, never a mix, with its own
// mode. `make crash` runs the same trials a thousand times each.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "crash_trials.h"
#include "exif/journal_replay.h"
#include "exif/native_write.h"
#include "exif/write.h"
#include "exif/write_journal.h"
#include "imaging/decode.h"
#include "platform/child_spawn.h"
#include "support/build_paths.h"
#include "support/harness.h"
#include "write_fixtures.h"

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

// The writer ends at a fixed step of a patch in place: once the journal is
// synced the photo is still the old one, protected; once its bytes change
// the protection is already back. The replay at the next start finishes it.
TEST(WriteCrash, AWriterEndedAtAFixedStepLeavesAJournalThatFinishesThePhoto) {
  for (const char* step : {"journal-synced", "photo-patched"}) {
    SCOPED_TRACE(step);
    tvl::test::TempDir dir, data;
    const auto photo = dir.path() / "crash.jpg", journals = data.path() / "write-journals";
    journal::set_journal_folder(journals);
    test::make_jpeg(photo, 96, 64);
    for (const char* setup : {"a caption long enough to leave padding for the next ones", "short"}) {
      auto r = native_write::write_batch_native({{photo, {{"XMP-dc:Description", setup, false}}}});
      ASSERT_TRUE(r[0] && r[0]->ok);
    }
    ASSERT_EQ(::chmod(photo.c_str(), 0444), 0);
    const std::string before = test::read_bytes(photo);

    auto run = platform::run_child({tvl::test::build_path(TVL_WRITE_CRASH_CHILD).string(),
                                    {"exit-at", step, photo.string(), "at a fixed step", journals.string()}});
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run->exit_code, 0) << run->err;
    struct stat st {};
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "protected at every step";
    EXPECT_EQ(test::read_bytes(photo) == before, std::string(step) == "journal-synced");
    std::vector<journal::Journal> owed;
    for (const auto& e : std::filesystem::directory_iterator(journals)) {
      const std::string bytes = test::read_bytes(e.path());
      if (auto j = journal::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) owed.push_back(*j);
    }
    ASSERT_EQ(owed.size(), 1u) << "the journal is complete before the photo changes";
    EXPECT_EQ(owed[0].folder, std::filesystem::canonical(dir.path()).string());
    ASSERT_EQ(owed[0].entries.size(), 1u);
    EXPECT_EQ(owed[0].entries[0].mode, 0444u);

    journal::replay_owed();  // the next start
    journal::set_journal_folder({});
    EXPECT_TRUE(std::filesystem::is_empty(journals));
    EXPECT_TRUE(imaging::decode_any(photo).ok());
    EXPECT_EQ(test::tag_text(test::exiftool_tags(photo, {"XMP-dc:Description"}), "XMP-dc:Description"),
              "at a fixed step");
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    ::chmod(photo.c_str(), 0644);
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
