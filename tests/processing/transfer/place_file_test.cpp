// Placing files: a taken name is never replaced, a failure at any stage
// leaves neither the final name nor a temporary behind, and a move to
// another volume removes the source only after a complete copy.
#include "processing/transfer/place_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "support/harness.h"
#include "support/small_disk.h"
#include "write_fixtures.h"

namespace tvl::processing::transfer {
namespace {

namespace fs = std::filesystem;

// Every entry of a folder, names only.
std::vector<std::string> entries(const fs::path& dir) {
  // Folder iteration has no fixed order, hence the sort. Hidden names are listed as well, so a
  // temporary that was left behind shows up in the comparisons.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class HookReset : public ::testing::Test {
 protected:
  // Takes the hook away even when an ASSERT has ended the test early, so later tests do not meet
  // the injected error.
  void TearDown() override { set_fault_hook(nullptr); }
};

TEST(SuffixNames, LettersAreBijectiveBase26) {
  // The letters count without a zero digit, so Z (26) is followed by AA (27). For 999: 1 x 676 +
  // 12 x 26 + 11, which gives A, L, K.
  const std::vector<std::pair<int, std::string>> letters = {
      {1, "A"}, {2, "B"}, {26, "Z"}, {27, "AA"}, {28, "AB"}, {52, "AZ"}, {702, "ZZ"}, {703, "AAA"}, {999, "ALK"}};
  for (const auto& [k, text] : letters) EXPECT_EQ(suffix_letters(k), text) << k;
  // The letters go before the last extension, so a.b.jpg becomes a.bA.jpg, and a name without an
  // extension gets them at its end. Suffix 0 leaves the name as it is.
  const std::vector<std::tuple<std::string, int, std::string>> names = {
      {"IMG_0001.JPG", 0, "IMG_0001.JPG"}, {"IMG_0001.JPG", 1, "IMG_0001A.JPG"},
      {"a.b.jpg", 1, "a.bA.jpg"},          {"README", 1, "READMEA"},
      {"img.jpg", 27, "imgAA.jpg"},
  };
  for (const auto& [name, k, out] : names) EXPECT_EQ(suffixed_name(name, k), out) << name << " " << k;
}

TEST(PlaceFile, ATakenNameGetsTheNextSuffixOrIsRefused) {
  test::TempDir dir;
  exif::test::write_bytes(dir.path() / "IMG.JPG", "old");
  exif::test::write_bytes(dir.path() / "IMGA.JPG", "old A");
  exif::test::write_bytes(dir.path() / "src", "new bytes");

  // The bare name and suffix 1 (A) are taken, so the search settles on 2, which is B.
  auto placed = copy_new_file({dir.path(), "IMG.JPG"}, dir.path() / "src");
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->path, dir.path() / "IMGB.JPG");
  EXPECT_EQ(placed->suffix, 2);
  EXPECT_EQ(test::read_file(dir.path() / "IMG.JPG"), "old");
  EXPECT_EQ(test::read_file(dir.path() / "IMGA.JPG"), "old A");
  EXPECT_EQ(test::read_file(dir.path() / "IMGB.JPG"), "new bytes");

  // With Refuse, the first collision ends the call with EEXIST, although IMGC.JPG would have been
  // free.
  auto refused = copy_new_file({dir.path(), "IMG.JPG", 0, OnTaken::Refuse}, dir.path() / "src");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(test::read_file(dir.path() / "IMG.JPG"), "old");
  // The full listing also shows that the refused call left no temporary and that copying kept the
  // source.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"IMG.JPG", "IMGA.JPG", "IMGB.JPG", "src"}));
}

TEST(PlaceFile, ALinkAtTheTargetNameIsTakenNotFollowed) {
  test::TempDir dir;
  exif::test::write_bytes(dir.path() / "elsewhere", "keep");
  // A write that followed the link would overwrite the file it points to, so the link must count
  // as a taken name and push the new file to suffix A.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "IMG.JPG");
  const std::uint8_t bytes[] = {1, 2, 3};
  auto placed = write_new_file({dir.path(), "IMG.JPG"}, bytes, 0644);
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->path, dir.path() / "IMGA.JPG");
  EXPECT_EQ(test::read_file(dir.path() / "elsewhere"), "keep");
}

TEST(PlaceFile, WhenEverySuffixIsTakenNothingIsReplaced) {
  test::TempDir dir;
  exif::test::write_bytes(dir.path() / "x.jpg", "0");
  // Occupies every suffix from 1 to kMaxSuffix. With the bare name that makes kMaxSuffix + 1
  // entries, and the count below must still be that after the refused write.
  for (int k = 1; k <= kMaxSuffix; ++k) exif::test::write_bytes(dir.path() / suffixed_name("x.jpg", k), "taken");
  const std::uint8_t bytes[] = {9};
  auto placed = write_new_file({dir.path(), "x.jpg"}, bytes, 0644);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().message, kNoFreeName);
  EXPECT_EQ(entries(dir.path()).size(), static_cast<std::size_t>(kMaxSuffix + 1));
  EXPECT_EQ(test::read_file(dir.path() / "x.jpg"), "0");
}

TEST_F(HookReset, AFailureAtAnyStageLeavesNoFileAndNoTemporary) {
  for (const std::string stage : {"write", "sync", "link"}) {
    for (int err : {ENOSPC, EIO}) {
      test::TempDir dir;
      exif::test::write_bytes(dir.path() / "src", std::string(100000, 'p'));
      fs::create_directory(dir.path() / "out");
      // The hook fails one stage per round with the chosen error, for six rounds in all. The later
      // the stage, the more there is to clean up: at "link" the data has already been written.
      set_fault_hook([stage, err](std::string_view s, const fs::path&) { return s == stage ? err : 0; });
      auto placed = copy_new_file({dir.path() / "out", "IMG.JPG"}, dir.path() / "src");
      ASSERT_FALSE(placed.ok()) << stage;
      EXPECT_EQ(placed.error().code, err) << stage;
      // Only ENOSPC is to be read as a full disk. EIO at the same stage is an ordinary failure.
      EXPECT_EQ(placed.error().disk_full(), err == ENOSPC) << stage;
      EXPECT_TRUE(entries(dir.path() / "out").empty()) << stage << " " << err;
    }
  }
}

TEST(PlaceFile, ACopyKeepsModeAndTimeAndAWriteTakesTheGivenMode) {
  test::TempDir dir;
  exif::test::write_bytes(dir.path() / "src", "abc");
  ::chmod((dir.path() / "src").c_str(), 0444);
  // The first entry is the access time and the second the modification time. A fixed time in the
  // past cannot be confused with the time of copying.
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, (dir.path() / "src").c_str(), times, 0);
  auto placed = copy_new_file({dir.path(), "copy"}, dir.path() / "src");
  ASSERT_TRUE(placed.ok());
  struct stat st {};
  ASSERT_EQ(::stat(placed->path.c_str(), &st), 0);
  // The copy stays read-only like its source, so the mode must not get in the way of writing the
  // data.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  const std::uint8_t bytes[] = {1};
  auto written = write_new_file({dir.path(), "new"}, bytes, 0644);
  ASSERT_TRUE(written.ok());
  ASSERT_EQ(::stat(written->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(PlaceFile, ASourceThatIsNotARegularFileIsRefused) {
  test::TempDir dir;
  exif::test::write_bytes(dir.path() / "real", "secret");
  // The link leads to a regular file, so a check that followed links would accept it.
  fs::create_symlink(dir.path() / "real", dir.path() / "link.jpg");
  fs::create_directory(dir.path() / "out");
  EXPECT_FALSE(copy_new_file({dir.path() / "out", "a.jpg"}, dir.path() / "link.jpg").ok());
  EXPECT_FALSE(move_new_file({dir.path() / "out", "a.jpg"}, dir.path() / "link.jpg").ok());
  EXPECT_TRUE(entries(dir.path() / "out").empty());
  // The refused move must leave the source where it was.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.jpg"));
}

TEST(PlaceFile, MoveOnOneVolumeRenamesWithoutReplacing) {
  test::TempDir dir;
  exif::test::write_bytes(dir.path() / "a", "A");
  exif::test::write_bytes(dir.path() / "IMG.JPG", "other frame");
  // Source and target share a folder, so this can be done by renaming. A plain rename would
  // replace the existing IMG.JPG, and the move has to take suffix A instead.
  auto moved = move_new_file({dir.path(), "IMG.JPG"}, dir.path() / "a");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->placed.path, dir.path() / "IMGA.JPG");
  // source_kept is empty when the source is gone, and otherwise holds the error that kept it.
  EXPECT_FALSE(moved->source_kept);
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_EQ(test::read_file(dir.path() / "IMG.JPG"), "other frame");
}

TEST(PlaceFile, MoveToAnotherVolumeCopiesFirstAndKeepsAnUndeletableSource) {
  // The small disk is a file system of its own, and a rename cannot cross from one to another, so
  // the move must copy and then delete.
  test::SmallDisk card(1 << 20);
  if (!card.mounted()) GTEST_SKIP() << card.skip_reason();
  test::TempDir dest;
  exif::test::write_bytes(card.path() / "IMG.JPG", "frame bytes");
  auto moved = move_new_file({dest.path(), "IMG.JPG"}, card.path() / "IMG.JPG");
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  EXPECT_FALSE(moved->source_kept);
  EXPECT_FALSE(fs::exists(card.path() / "IMG.JPG"));
  EXPECT_EQ(test::read_file(dest.path() / "IMG.JPG"), "frame bytes");

  // A write-protected card: the copy stands and the source stays.
  exif::test::write_bytes(card.path() / "IMG2.JPG", "second");
  // On a read-only mount the source can still be read but not deleted, which fails the last step
  // of the move and nothing before it.
  ASSERT_EQ(::mount(nullptr, card.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  auto kept = move_new_file({dest.path(), "IMG2.JPG"}, card.path() / "IMG2.JPG");
  ::mount(nullptr, card.path().c_str(), nullptr, MS_REMOUNT, nullptr);
  // Writing is allowed again before the first check, so a failed ASSERT cannot leave the card
  // read-only.
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  // The move still succeeds, and the deletion error is handed back beside the placed path, so the
  // caller can tell that two copies now exist.
  ASSERT_TRUE(kept->source_kept);
  EXPECT_EQ(kept->source_kept->code, EROFS);
  EXPECT_EQ(test::read_file(dest.path() / "IMG2.JPG"), "second");
  EXPECT_EQ(test::read_file(card.path() / "IMG2.JPG"), "second");
}

TEST(PlaceFile, MoveToAFullVolumeKeepsTheSourceAndLeavesNoPart) {
  test::SmallDisk full(256 << 10);
  if (!full.mounted()) GTEST_SKIP() << full.skip_reason();
  test::TempDir card;
  // At 512 KiB the file is twice the size of the volume, so the copy must break off partway.
  exif::test::write_bytes(card.path() / "IMG.JPG", std::string(512 << 10, 'x'));
  auto moved = move_new_file({full.path(), "IMG.JPG"}, card.path() / "IMG.JPG");
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(moved.error().disk_full()) << moved.error().message;
  // The source must still have its full size, since it may be removed only after a complete copy.
  EXPECT_EQ(fs::file_size(card.path() / "IMG.JPG"), 512u << 10);
  EXPECT_TRUE(entries(full.path()).empty());
}

}  // namespace
}  // namespace tvl::processing::transfer
