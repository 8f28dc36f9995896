// The preview store: its report and the matching count, the estimate's
// grouping, sampling and private temporary folder, regeneration through its
// command, and the move with its checks, progress, cancel and clean-up.
#include "features/catalog_derivatives/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "db/settings.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_store.h"
#include "features/catalog_derivatives/derivatives_fixture.h"

namespace tvl::features::catalog_derivatives::test {
namespace {

// The assertion sits in a helper, so a failed write marks the test as failed but returns from this
// function alone, and the caller carries on.
void set(db::DbPool& pool, const std::string& key, const std::string& value) {
  ASSERT_TRUE(pool.write([&](db::Connection& c) { return db::upsert_setting(c, key, value); }).ok());
}

// The expected numbers follow a stride of groups / 24 rounded down, and at least 1. For 1000
// groups that is 41, so the last of 24 picks is 23 * 41 = 943. For 47 it is 1, which leaves the
// groups from 24 on without a sample.
TEST(SamplePositions, AFixedStrideOfAtMostTwentyFour) {
  struct Case {
    std::size_t groups;
    std::size_t count, second, last;
  };
  const Case cases[] = {{1, 1, 0, 0}, {10, 10, 1, 9}, {47, 24, 1, 23}, {48, 24, 2, 46}, {1000, 24, 41, 943}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    const auto picks = sample_positions(c.groups);
    ASSERT_EQ(picks.size(), c.count);
    EXPECT_EQ(picks.front(), 0u);
    // With a single group there is no second pick, and reading `picks[1]` would go past the end of
    // the vector.
    if (c.count > 1) {
      EXPECT_EQ(picks[1], c.second);
    }
    EXPECT_EQ(picks.back(), c.last);
  }
}

TEST_F(DerivativesTest, TheStoreReportCountsRowsAndTellsTheDefaultFolder) {
  const auto data = dir_.path() / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path fallback = data / "com.tarnsvale.local" / "catalog-derivatives";
  set(*pool_, "catalog_derivatives_dir", "   ");
  // A setting of blanks counts as unset. `exists` is false because asking for the report does not
  // create the default folder.
  EXPECT_EQ(ok("catalog_store_info"),
            (Json{{"dir", fallback.string()}, {"is_default", true}, {"exists", false}, {"files", 0}, {"bytes", 0}}));
  set(*pool_, "catalog_derivatives_dir", fallback.string() + "/");
  // The default folder written out with a trailing slash is still recognised as the default, so
  // the comparison is not one of plain text.
  EXPECT_EQ(ok("catalog_store_info")["is_default"], true);

  set(*pool_, "catalog_derivatives_dir", store_.string());
  fs::create_directories(store_);
  write_jpeg(card_ / "a.jpg", 8, 8, 1);
  const auto id = add_asset("a.jpg");
  // Neither path exists on disk. The 2 files and 1000 bytes expected below are therefore the row
  // count and the sum 100 + 900 of the recorded sizes, not the result of a walk over the folder.
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    TRY(db::catalog::upsert_derivative(c, id, "thumb", "/s/t.jpg", 100, 512, 80));
                    return db::catalog::upsert_derivative(c, id, "preview", "/s/p.jpg", 900, 2048, 80);
                  })
                  .ok());
  EXPECT_EQ(ok("catalog_store_info"),
            (Json{{"dir", store_.string()}, {"is_default", false}, {"exists", true}, {"files", 2}, {"bytes", 1000}}));

  struct Case {
    const char *dim, *quality;
    Json stats;
  };
  // The asset has a thumb and a preview, yet the total is 1: previews alone are counted. Settings
  // outside the range are clamped, 5000 to 4096 and 50 to 60, and the text "big" gives 2048, which
  // matches the stored preview again.
  const Case cases[] = {
      {"2048", "80", {{"total", 1}, {"matching", 1}, {"preview_dim", 2048}, {"preview_quality", 80}}},
      {"2560", "80", {{"total", 1}, {"matching", 0}, {"preview_dim", 2560}, {"preview_quality", 80}}},
      {"5000", "50", {{"total", 1}, {"matching", 0}, {"preview_dim", 4096}, {"preview_quality", 60}}},
      {"big", "+80", {{"total", 1}, {"matching", 1}, {"preview_dim", 2048}, {"preview_quality", 80}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dim);
    set(*pool_, "catalog_preview_dim", c.dim);
    set(*pool_, "catalog_preview_quality", c.quality);
    EXPECT_EQ(ok("catalog_preview_stats"), c.stats);
  }
}

TEST_F(DerivativesTest, TheEstimateGroupsPairsSamplesAndLeavesNothingBehind) {
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const fs::path shoot = dir_.path() / "shoot";
  // Files pair up by folder and by name without extension, ignoring case. `IMG_1.CR2` and
  // `img_1.JPG` are one group, while the two IMG_2 files lie in different folders and make two, so
  // four files give three groups.
  write_fake_raw(shoot / "IMG_1.CR2", 1);
  write_jpeg(shoot / "img_1.JPG", 400, 300, 1);
  write_fake_raw(shoot / "IMG_2.CR2", 2);
  write_jpeg(shoot / "sub" / "IMG_2.jpg", 300, 400, 2);
  // The hidden file and the text file must not be counted, which keeps `files_seen` at 4.
  std::ofstream(shoot / ".hidden.jpg") << "x";
  std::ofstream(shoot / "notes.txt") << "x";
  const Json e = ok("catalog_estimate_previews", {{"root", shoot.string()}});
  EXPECT_EQ(e["files_seen"], 4);
  EXPECT_EQ(e["groups"], 3);
  // IMG_2.CR2 alone is no picture: two samples render.
  EXPECT_EQ(e["sampled"], 2);
  EXPECT_GT(e["avg_preview_bytes"].get<std::int64_t>(), 0);
  // The averages come from the two samples that rendered, but they are multiplied by all 3 groups,
  // including the one whose sample gave no picture.
  EXPECT_EQ(e["est_total_bytes"],
            3 * (e["avg_preview_bytes"].get<std::int64_t>() + e["avg_thumb_bytes"].get<std::int64_t>()));
  EXPECT_TRUE(fs::is_empty(tmp));

  const fs::path empty = dir_.path() / "empty";
  // The comma operator creates the folder before the stream opens a file in it; without that order
  // the file would not be written. A hidden photo alone still counts as no photos.
  std::ofstream((fs::create_directories(empty), empty / ".a.jpg")) << "x";
  EXPECT_EQ(fails("catalog_estimate_previews", {{"root", empty.string()}}),
            "no supported photos found in " + empty.string());
  EXPECT_EQ(fails("catalog_estimate_previews", {{"root", (shoot / "notes.txt").string()}}),
            "not a folder: " + (shoot / "notes.txt").string());
  const fs::path corrupt = dir_.path() / "corrupt";
  // The name is a supported one but the content is no picture, so files are found and yet no
  // sample renders. That has its own error, apart from the one for an empty folder.
  write_fake_raw(corrupt / "x.jpg", 1);
  EXPECT_EQ(fails("catalog_estimate_previews", {{"root", corrupt.string()}}),
            "could not generate sample previews from " + corrupt.string());
  EXPECT_TRUE(fs::is_empty(tmp));
  ::unsetenv("TMPDIR");
}

TEST_F(DerivativesTest, RegenerationRebuildsStalePreviewsAndSkipsCurrentOnes) {
  write_jpeg(card_ / "a.jpg", 400, 300, 1);
  ingest(card_);
  // The ingest has just built the preview with the current settings, so a run without `force` has
  // nothing to do.
  EXPECT_EQ(ok("catalog_regenerate_previews", {{"force", false}})["skipped_current"], 1);
  set(*pool_, "catalog_preview_dim", "1600");
  const Json r = ok("catalog_regenerate_previews", {{"force", false}});
  // The picture is 400 by 300, smaller than 1600 on both sides, and is still rebuilt. What makes a
  // preview stale is the setting it was made with, not its size in pixels.
  EXPECT_EQ(r, (Json{{"total", 1},
                     {"regenerated", 1},
                     {"skipped_offline", 0},
                     {"skipped_current", 0},
                     {"errors", 0},
                     {"cancelled", false},
                     {"preview_dim", 1600},
                     {"preview_quality", 80}}));
  EXPECT_EQ(ok("catalog_preview_stats")["matching"], 1);
}

// Cancels the running task when the move reports `at` files done.
class CancellingApp : public tvl::test::RecordingApp {
 public:
  explicit CancellingApp(std::uint64_t at) : at_(at) {}
  void emit(tvl::EventName event, const Json& payload) override {
    RecordingApp::emit(event, payload);
    // Events without these keys read as 0. The test on `total` keeps the flag from being raised by
    // an event that has no total or by one that reports the work as finished.
    if (payload.value("done", 0ull) == at_ && payload.value("total", 0ull) > at_)
      commands::catalog::CATALOG_CANCEL = true;
  }

 private:
  std::uint64_t at_;
};

class MoveTest : public DerivativesTest {
 protected:
  // Spreads the files over up to seven subfolders, so that a move has to recreate folders too.
  // File 8, for example, goes to folder `01` under a name of 64 hex digits.
  void fill_store(int files) {
    for (int i = 0; i < files; ++i) {
      const fs::path f = store_ / fmt::format("{:02x}", i % 7) / fmt::format("{:064x}-p.jpg", i);
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "preview " << i;
    }
  }
  std::vector<std::uint64_t> dones(const tvl::test::RecordingApp& app) {
    std::vector<std::uint64_t> out;
    for (const auto& [name, p] : app.events())
      if (name == "catalog-ingest-progress" && p["phase"] == "move-store")
        out.push_back(p["done"].get<std::uint64_t>());
    return out;
  }
  // The parent folder `bigger` does not exist either, so the move has to create the whole path.
  fs::path dest_ = dir_.path() / "bigger" / "previews";
};

TEST_F(MoveTest, EveryFileIsCopiedThePathsSwitchAndTheOldFolderGoes) {
  fill_store(120);
  write_jpeg(card_ / "a.jpg", 8, 8, 1);
  const auto id = add_asset("a.jpg");
  const auto id2 = add_asset("a.jpg", "original");
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    // Three kinds of row: a path under the store with slashes, one whose part
                    // after the store uses backslashes, and one outside the store. The first two
                    // must get the new folder as their prefix with the rest left as it was, and
                    // the third must stay untouched.
                    TRY(db::catalog::upsert_derivative(c, id, "preview", (store_ / "00/x-p.jpg").string(), 1, 1, 1));
                    TRY(db::catalog::upsert_derivative(c, id, "thumb", store_.string() + "\\00\\x-t.jpg", 1, 1, 1));
                    return db::catalog::upsert_derivative(c, id2, "preview", "/elsewhere/y-p.jpg", 1, 1, 1);
                  })
                  .ok());
  tvl::test::RecordingApp app;
  // The cancel flag is global to the process. Clearing it before the move keeps a value left by
  // another test from ending this one early.
  commands::catalog::CATALOG_CANCEL = false;
  auto r = move_store(app, *pool_, dest_);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->files_moved, 120);
  EXPECT_EQ(r->cancelled, false);
  EXPECT_EQ(r->old_removed, true);
  // Progress is reported every 50 files and once more at the end, which for 120 files gives 50,
  // 100 and 120 after the two opening zeros.
  EXPECT_EQ(dones(app), (std::vector<std::uint64_t>{0, 0, 50, 100, 120}));
  EXPECT_FALSE(fs::exists(store_));
  EXPECT_TRUE(fs::exists(dest_ / "00" / fmt::format("{:064x}-p.jpg", 0)));
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'catalog_derivatives_dir'"), dest_.string());
  EXPECT_EQ(text("SELECT group_concat(file_path, '|') FROM (SELECT file_path FROM cat_derivatives ORDER BY id)"),
            (dest_ / "00/x-p.jpg").string() + "|" + dest_.string() + "\\00\\x-t.jpg|/elsewhere/y-p.jpg");
}

TEST_F(MoveTest, ACancelDeletesTheCopiesAndKeepsTheStore) {
  fill_store(120);
  CancellingApp app(50);
  commands::catalog::CATALOG_CANCEL = false;
  auto r = move_store(app, *pool_, dest_);
  commands::catalog::CATALOG_CANCEL = false;
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->cancelled, true);
  EXPECT_EQ(r->files_moved, 0);
  // The flag is raised while 50 is being reported, so 100 is not reached. The closing report still
  // carries the full 120, which means a listener cannot tell from `done` alone that the move was
  // cancelled.
  EXPECT_EQ(dones(app), (std::vector<std::uint64_t>{0, 0, 50, 120}));
  std::size_t left = 0;
  // Folders made for the copies may stay, so only regular files are counted. The iterator throws
  // if the destination itself is gone.
  for (const auto& e : fs::recursive_directory_iterator(dest_)) left += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(store_files().size(), 120u);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'catalog_derivatives_dir'"), store_.string());
}

TEST_F(MoveTest, ABadDestinationIsRefusedAndChangesNothing) {
  fill_store(3);
  // A folder that looks empty in a file manager but holds a dot file must be refused like any
  // other folder with content.
  fs::create_directories(dir_.path() / "hidden-only");
  std::ofstream(dir_.path() / "hidden-only" / ".keep") << "";
  std::ofstream(dir_.path() / "a-file") << "";
  struct Case {
    fs::path dest;
    const char* error;
  };
  // The store's own path is tried with and without a trailing slash, and the overlap in both
  // directions: a folder inside the store, and the folder that contains it.
  const Case cases[] = {
      {"relative/place", "destination must be an absolute path"},
      {store_, "that's already the store's location"},
      {store_.string() + "/", "that's already the store's location"},
      {store_ / "inner", "destination can't be inside the current store (or vice versa)"},
      {dir_.path(), "destination can't be inside the current store (or vice versa)"},
      {dir_.path() / "hidden-only", "destination folder isn't empty — pick (or create) an empty folder"},
      {dir_.path() / "a-file", "destination is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest.string());
    tvl::test::RecordingApp app;
    auto r = move_store(app, *pool_, c.dest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A refused relative path must not have been created first, in the test's own folder at least.
  EXPECT_FALSE(fs::exists(dir_.path() / "relative"));
  EXPECT_EQ(store_files().size(), 3u);
}

TEST_F(MoveTest, AFileWrittenToTheOldStoreAfterItsListIsKept) {
  // An old store that holds a file the move never copied (here: a link,
  // which the walk leaves out) keeps it, and the old folder stays.
  fill_store(2);
  fs::create_symlink("/etc/hostname", store_ / "link-p.jpg");
  tvl::test::RecordingApp app;
  auto r = move_store(app, *pool_, dest_);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->files_moved, 2);
  // The move itself succeeds with 2 files. The old folder is reported as not removed because the
  // link is still in it.
  EXPECT_EQ(r->old_removed, false);
  EXPECT_TRUE(fs::is_symlink(store_ / "link-p.jpg"));
}

}  // namespace
}  // namespace tvl::features::catalog_derivatives::test
