// The companion look-ups on real folders: which memo, sidecar and RAW twin a
// photo has, and that a folder or a link of a matching name is none.
#include "processing/transfer/companions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/harness.h"

namespace tvl::processing::transfer {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the file is complete on disk before
// a look-up reads the folder.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

struct MemoCase {
  const char* label;
  std::vector<std::string> present;  // files beside IMG_1.JPG ("/" ending: a folder)
  std::optional<std::string> memo;   // the answer's file name
};

// The folder case needs a file system that tells upper from lower case: a folder IMG_1.WAV stands
// beside a file IMG_1.wav, and the search must go on past the folder.
TEST(Companions, VoiceMemoIsTheFirstRegularFileOfTheFourSpellings) {
  const std::vector<MemoCase> cases = {
      {"none", {}, std::nullopt},
      {"upper case", {"IMG_1.WAV"}, "IMG_1.WAV"},
      {"lower case", {"IMG_1.wav"}, "IMG_1.wav"},
      {"long form only", {"IMG_1.wave"}, "IMG_1.wave"},
      {"folder passed over", {"IMG_1.WAV/", "IMG_1.wav"}, "IMG_1.wav"},
      {"other stem", {"IMG_10.WAV"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps a spelling left by one case from answering the next.
    test::TempDir dir;
    touch(dir.path() / "IMG_1.JPG");
    for (const auto& p : c.present) {
      if (p.ends_with("/")) {
        // The marker slash is cut off, so "IMG_1.WAV/" makes a folder named IMG_1.WAV.
        fs::create_directory(dir.path() / p.substr(0, p.size() - 1));
      } else {
        touch(dir.path() / p);
      }
    }
    auto memo = find_voice_memo(dir.path() / "IMG_1.JPG");
    // Comparing presence first, with an ASSERT, makes the dereference of c.memo below valid
    // whenever memo holds a value.
    ASSERT_EQ(memo.has_value(), c.memo.has_value()) << c.label;
    if (memo) {
      EXPECT_EQ(memo->filename().string(), *c.memo) << c.label;
    }
  }
}

TEST(Companions, ALinkOnTheCardIsNoCompanion) {
  test::TempDir dir;
  touch(dir.path() / "IMG_1.JPG");
  touch(dir.path() / "secret");
  // The links lead to an existing regular file, so a look-up that followed them would report a
  // companion. A dangling link could be turned down merely for its absent target.
  fs::create_symlink(dir.path() / "secret", dir.path() / "IMG_1.WAV");
  fs::create_symlink(dir.path() / "secret", dir.path() / "IMG_1.xmp");
  fs::create_symlink(dir.path() / "secret", dir.path() / "IMG_1.CR3");
  EXPECT_FALSE(find_voice_memo(dir.path() / "IMG_1.JPG"));
  EXPECT_FALSE(find_xmp_sidecar(dir.path() / "IMG_1.JPG"));
  EXPECT_FALSE(has_raw_twin(dir.path() / "IMG_1.JPG"));
}

TEST(Companions, StemsAndSidecarNames) {
  struct Case {
    const char* path;
    std::optional<std::string> stem;
    std::optional<std::string> sidecar;
  };
  // The test creates none of these paths, so the answers must come from the path text. The stem
  // ends at the last dot, a leading dot starts no extension, and ".." has no stem and therefore no
  // sidecar name.
  const std::vector<Case> cases = {
      {"/c/a.b.jpg", "a.b", "/c/a.b.xmp"},         {"/c/IMG_1.JPG", "IMG_1", "/c/IMG_1.xmp"},
      {"/c/.hidden", ".hidden", "/c/.hidden.xmp"}, {"/c/README", "README", "/c/README.xmp"},
      {"IMG_2.JPG", "IMG_2", "IMG_2.xmp"},         {"/c/..", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
    auto sidecar = xmp_sidecar_path(c.path);
    EXPECT_EQ(sidecar ? std::optional(sidecar->string()) : std::nullopt, c.sidecar) << c.path;
  }
  const auto both = xmp_sidecar_candidates("/c/IMG_2.JPG");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], "/c/IMG_2.xmp");
  EXPECT_EQ(both[1], "/c/IMG_2.JPG.xmp");
}

TEST(Companions, SidecarByStemComesBeforeSidecarByName) {
  test::TempDir dir;
  // With just the full-name form present, the second candidate is found. Adding the stem form
  // below must change the answer, which proves the order.
  touch(dir.path() / "IMG_2.JPG.xmp");
  EXPECT_EQ(find_xmp_sidecar(dir.path() / "IMG_2.JPG"), dir.path() / "IMG_2.JPG.xmp");
  touch(dir.path() / "IMG_2.xmp");
  EXPECT_EQ(find_xmp_sidecar(dir.path() / "IMG_2.JPG"), dir.path() / "IMG_2.xmp");
}

TEST(Companions, RawTwinInLowerOrUpperCaseOnly) {
  // Mixed case such as Cr3 does not count, tif is not taken for a RAW, and IMG_10 must not match
  // as a longer name beginning with IMG_1.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"IMG_1.cr3", true}, {"IMG_1.CR3", true},  {"IMG_1.Cr3", false},
      {"IMG_1.nef", true}, {"IMG_1.tif", false}, {"IMG_10.CR3", false},
  };
  for (const auto& [twin, expected] : cases) {
    test::TempDir dir;
    touch(dir.path() / "IMG_1.JPG");
    touch(dir.path() / twin);
    EXPECT_EQ(has_raw_twin(dir.path() / "IMG_1.JPG"), expected) << twin;
  }
}

}  // namespace
}  // namespace tvl::processing::transfer
