/*
 * Runs the sweep at launch against a real database and real folders, and checks which index rows
 * and roots survive it. Roots are promoted first, then a sweep reads new or changed files and
 * drops the rows of deleted ones; a separate cleanup removes roots that are too broad. Most cases
 * set up rows that look deleted or uncovered and tell the ones to drop from the ones to keep. The
 * stored time of a root shows whether the sweep finished it.
 */
#include "features/search/launch_sweep.h"

#include "features/search/index_store.h"
#include "index_fixture.h"

namespace tvl::features::search::test {
namespace {

using exif::write::FileTags;

class Sweep : public IndexTest {
 protected:
  TagReader reader() { return exiftool_reader(exif::test::kExifTool); }
  void promote(const std::string& r) {
    auto st = pool_->write([&](db::Connection& c) { return promote_root(c, r); });
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  // Answers nothing both when the query fails and when the root has no row.
  std::optional<std::string> root_time(const std::string& r) {
    auto row = pool_->write([&](db::Connection& c) {
      return c.query_row("SELECT last_indexed_at FROM photo_index_roots WHERE root_path = ?1", {r});
    });
    if (!row.ok() || !*row) return std::nullopt;
    return (**row).text_at(0);
  }
  // Sorted, so the checks don't depend on the order in which roots are listed.
  std::vector<std::string> roots() {
    auto r = pool_->write([](db::Connection& c) { return list_roots(c); });
    EXPECT_TRUE(r.ok());
    std::vector<std::string> out = r.ok() ? *r : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  }
};

// "p/2024" lies inside "p" and is left to it, while "p2" merely shares its first letters and has
// to be swept as a root of its own.
TEST_F(Sweep, SweepsOuterRootsAndLeavesNestedOnesToThem) {
  const std::string p = (root() / "p").string();
  const std::string p2024 = p + "/2024";
  const std::string p2 = (root() / "p2").string();
  const std::string a = jpeg("p/2024/a.jpg", {"-XMP-dc:Title=A"});
  const std::string b = jpeg("p2/b.jpg", {"-XMP-dc:Title=B"});
  for (const auto& r : {p, p2024, p2}) promote(r);

  run_launch_sweep(pool_.get(), exif::test::kExifTool, std::nullopt);
  EXPECT_EQ(column(a, "title"), "A");
  EXPECT_EQ(column(b, "title"), "B");
  EXPECT_NE(root_time(p), kNeverIndexed);
  EXPECT_NE(root_time(p2), kNeverIndexed);
  EXPECT_EQ(root_time(p2024), kNeverIndexed);  // swept only as part of /p
  // The photo lies in the nested root, yet the outer root counts it.
  EXPECT_EQ(count("SELECT photo_count FROM photo_index_roots WHERE root_path = ?1", {p}), 1);
}

TEST_F(Sweep, AnUnmountedRootKeepsItsRowsAndADeletedFileLosesItsRow) {
  // This folder is never created, which is how an unmounted card looks to the sweep.
  const std::string card = (dir_.path() / "media/CARD").string();
  stored_row(card + "/DCIM/a.jpg", 5);
  promote(card);
  const std::string kept = jpeg("kept.jpg");
  const std::string deleted = (root() / "deleted.jpg").string();
  stored_row(deleted, 5);
  stored_row((dir_.path() / "photos2/other.jpg").string(), 5);  // beside the root, not under it
  promote(root().string());

  run_launch_sweep(pool_.get(), exif::test::kExifTool, std::nullopt);
  EXPECT_TRUE(has_row(card + "/DCIM/a.jpg"));
  EXPECT_EQ(root_time(card), kNeverIndexed);
  EXPECT_TRUE(has_row(kept));
  EXPECT_FALSE(has_row(deleted));
  EXPECT_TRUE(has_row((dir_.path() / "photos2/other.jpg").string()));
}

// The folder is there when the sweep lists it and gone before stale rows are dropped. A sweep that
// trusted its first look would delete the rows of old1.jpg and old2.jpg.
TEST_F(Sweep, ACardPulledDuringTheSweepKeepsItsRows) {
  const std::string card = (dir_.path() / "card").string();
  std::filesystem::create_directories(card);
  exif::test::make_jpeg(card + "/new.jpg", 16, 12);
  stored_row(card + "/old1.jpg", 5, "img_0001.jpg");
  stored_row(card + "/old2.jpg", 5);
  // The read of the new file is when the card goes: every stored file then
  // looks deleted.
  const TagReader pulled = [&](const std::vector<std::string>& paths) -> Result<std::vector<FileTags>> {
    // The read still answers one empty tag set per path, so the sweep carries on to its cleanup
    // instead of stopping at a read error.
    std::filesystem::remove_all(card);
    std::vector<FileTags> out;
    for (const auto& p : paths) out.push_back({p, {}});
    return out;
  };
  auto stats = sweep_one_root(*pool_, pulled, card);
  ASSERT_TRUE(stats.ok()) << stats.error().full();
  EXPECT_TRUE(has_row(card + "/old1.jpg"));
  EXPECT_TRUE(has_row(card + "/old2.jpg"));
}

TEST_F(Sweep, AChangedFileIsReadAgain) {
  const std::string path = jpeg("a.jpg", {"-XMP-dc:Title=Before"});
  promote(root().string());
  run_launch_sweep(pool_.get(), exif::test::kExifTool, std::nullopt);
  ASSERT_EQ(column(path, "title"), "Before");
  exiftool_write(path, {"-XMP-dc:Title=After"});
  // Both writes can fall within the same second, and then the stored time could match; moving it
  // back ten seconds makes the difference certain.
  exec("UPDATE photo_index SET mtime = mtime - 10");  // the file's time differs from the stored one
  auto stats = sweep_one_root(*pool_, reader(), root().string());
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->indexed, 1u);
  EXPECT_EQ(column(path, "title"), "After");
  // The second pass stored the new time, so with nothing changed the file is now skipped.
  auto again = sweep_one_root(*pool_, reader(), root().string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->indexed, 0u);
  EXPECT_EQ(again->skipped, 1u);
}

// The home folder is a root the cleanup would drop, so its survival shows that the cleanup did not
// run either.
TEST_F(Sweep, WithoutExifToolNothingIsCleanedOrSwept) {
  const std::string home = (dir_.path() / "home").string();
  stored_row(home + "/a.jpg");
  promote(home);
  run_launch_sweep(pool_.get(), Error("exiftool binary not found"), home);
  EXPECT_EQ(roots(), std::vector<std::string>{home});
  EXPECT_TRUE(has_row(home + "/a.jpg"));
  run_launch_sweep(nullptr, exif::test::kExifTool, home);  // not ready: nothing happens
}

class BroadRoots : public Sweep {};

// A row goes when no kept root covers it and its former name is the empty text. NULL is not the
// same as empty here: that name is still unknown, so the row stays.
TEST_F(BroadRoots, DropsTheRootAndTheRowsOnlyItCovered) {
  const std::string home = (dir_.path() / "home").string();
  const std::string pictures = home + "/Pictures";
  stored_row(home + "/a.jpg");                         // covered only by the home root: dropped
  stored_row(home + "/b.jpg", 1, "img_0002.jpg");      // carries a former name: kept
  stored_row(home + "/c.jpg", 1, nullptr);             // never read for a former name: kept
  stored_row(pictures + "/d.jpg");                     // under a kept root: kept
  stored_row((dir_.path() / "home2/e.jpg").string());  // beside the home folder: kept
  exec("INSERT INTO photo_index_roots (root_path) VALUES (?1), (?2)", {home, pictures});

  ASSERT_TRUE(drop_too_broad_roots(*pool_, home).ok());
  EXPECT_EQ(roots(), std::vector<std::string>{pictures});
  EXPECT_FALSE(has_row(home + "/a.jpg"));
  for (const auto& p : {home + "/b.jpg", home + "/c.jpg", pictures + "/d.jpg", (dir_.path() / "home2/e.jpg").string()})
    EXPECT_TRUE(has_row(p)) << p;
}

// The 26 rows need three pages of ten. The kept row stays in the table, so paging has to move past
// it rather than fetch the first page until nothing is left.
TEST_F(BroadRoots, PagesThroughMoreRowsThanOnePage) {
  const std::string home = (dir_.path() / "home").string();
  for (int i = 0; i < 25; ++i) stored_row(home + "/f" + std::to_string(i) + ".jpg");
  stored_row(home + "/keep.jpg", 1, "img_9.jpg");
  promote(home);
  ASSERT_TRUE(drop_too_broad_roots(*pool_, home, 10).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 1);
}

TEST_F(BroadRoots, AFailedPruneLeavesTheRootForTheNextLaunch) {
  const std::string home = (dir_.path() / "home").string();
  stored_row(home + "/a.jpg");
  promote(home);
  // A TEMP trigger acts just on the connection that made it, so the prune has to run on that same
  // connection to be refused.
  exec("CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON photo_index BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(drop_too_broad_roots(*pool_, home).ok());
  // The root has to outlive its rows: were it removed first, nothing would lead a later launch to
  // the rows left behind.
  EXPECT_EQ(roots(), std::vector<std::string>{home});
  exec("DROP TRIGGER temp.refuse_delete");
  ASSERT_TRUE(drop_too_broad_roots(*pool_, home).ok());
  EXPECT_TRUE(roots().empty());
  EXPECT_FALSE(has_row(home + "/a.jpg"));
}

}  // namespace
}  // namespace tvl::features::search::test
