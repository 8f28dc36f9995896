/*
 * Checks the path and value rules of the photo index on literal inputs, without a database, files
 * or ExifTool. The folder prefix comes first: the checks for paths under a folder and for the
 * upper end of a path range take its result as input, so both rest on its single trailing
 * separator. The root checks, the tag conversion and the JSON shape each stand on their own.
 */
#include "features/search/index_rules.h"

#include <gtest/gtest.h>

namespace tvl::features::search {
namespace {

TEST(FolderPrefix, EndsInOneSeparatorWhateverTheFolderEndsIn) {
  struct Case {
    const char* folder;
    const char* prefix;
  } cases[] = {
      {"/p", "/p/"}, {"/p/", "/p/"}, {"/p//", "/p/"},
      {"/", "/"},    {"///", "/"},   {"/Ca Se/a_b%", "/Ca Se/a_b%/"},  // no case folding, wildcards are plain bytes
  };
  for (const auto& c : cases) EXPECT_EQ(folder_prefix(c.folder), c.prefix) << c.folder;
}

// Something has to follow the separator: "/shoot/" equals the prefix and still counts as neither
// under the folder nor directly in it.
TEST(FolderPrefix, TellsPathsUnderAndDirectlyInAFolder) {
  struct Case {
    const char* path;
    bool under;
    bool direct;
  } cases[] = {
      {"/shoot/a.jpg", true, true}, {"/shoot/day2/b.jpg", true, false}, {"/shoot2/c.jpg", false, false},
      {"/shoot/", false, false},    {"/shoot", false, false},           {"/Shoot/a.jpg", false, false},
  };
  const std::string prefix = folder_prefix("/shoot/");
  for (const auto& c : cases) {
    EXPECT_EQ(lies_under(c.path, prefix), c.under) << c.path;
    EXPECT_EQ(lies_directly_in(c.path, prefix), c.direct) << c.path;
  }
  // '0' is the byte right after '/', so a bound between the last "/shoot/..." text and "/shoot0"
  // lets a range over sorted paths take in the folder without its siblings.
  const std::string upper = range_upper(prefix);
  EXPECT_LT(std::string("/shoot/\xF4\x8F\xBF\xBE"), upper);  // the highest code points still fall inside
  EXPECT_GT(std::string("/shoot0"), upper);
}

TEST(RootNesting, NeedsASeparatorRightAfterTheOuterRoot) {
  EXPECT_TRUE(nested_under("/p/2024", "/p"));
  EXPECT_TRUE(nested_under("/p/2024", "/p/"));
  EXPECT_FALSE(nested_under("/p2", "/p"));
  EXPECT_FALSE(nested_under("/p", "/p"));
  EXPECT_FALSE(nested_under("/P/2024", "/p"));
}

// Hidden folders are matched by whole name, so ".cache" in the home folder is refused while
// ".cachet" passes, just as "/usr" is refused and "/usrdata" passes.
TEST(IndexableRoot, RefusesTheSystemTreesAndTheHomeFolderItself) {
  const std::optional<std::string> home = "/home/someone";
  struct Case {
    const char* root;
    bool indexable;
  } cases[] = {
      {"", false},
      {"/", false},
      {"//", false},
      {"/home", false},
      {"/home/", false},
      {"/root", false},
      {"/home/someone", false},
      {"/home/someone/", false},
      {"/home/someone/.cache", false},
      {"/home/someone/.config/app", false},
      {"/home/someone/.local/share/x", false},
      {"/usr", false},
      {"/usr/share/photos", false},
      {"/etc", false},
      {"/var/tmp", false},
      {"/opt", false},
      {"/boot", false},
      {"/proc/1", false},
      {"/sys", false},
      {"/dev/sda", false},
      {"/run/media/card", false},
      {"/home/someone/Pictures", true},
      {"/home/someone/.cachet", true},
      {"/home/other", true},
      {"/usrdata", true},
      {"/media/someone/CARD", true},
      {"/srv/photos", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_indexable_root(c.root, home), c.indexable) << c.root;
  // With no home folder known, the path refused above is an ordinary folder.
  EXPECT_TRUE(is_indexable_root("/home/someone", std::nullopt));
}

TEST(IndexRow, FollowsTheValueRules) {
  const std::unordered_map<std::string, std::string> tags = {
      {"XMP-iptcExt:PersonInImage", "Ann Lee, ΟΔΥΣΣΕΥΣ"},
      {"XMP-dc:Title", ""},
      {"XMP-xmpMM:PreservedFileName", "  IMG_0001.JPG\t"},
  };
  // The raw texts go by position: 0 is persons, 1 keywords, 2 title.
  const IndexRow row = row_from_tags("/p/a.jpg", tags, 5, 6, std::nullopt);
  EXPECT_EQ(row.text.raw[0], "Ann Lee, ΟΔΥΣΣΕΥΣ");
  EXPECT_EQ(row.text.raw[1], std::nullopt);  // absent: NULL
  EXPECT_EQ(row.text.raw[2], "");            // present and empty: the empty text
  EXPECT_EQ(row.preserved_name_lc, "img_0001.jpg");
  // A file without the tag gets the empty text, not NULL, which stands for a name never read.
  EXPECT_EQ(row_from_tags("/p/b.jpg", {}, 0, 0, std::nullopt).preserved_name_lc, "");
  // Times before 1970 are raised to 0; this one is a day before.
  EXPECT_EQ(mtime_seconds(-86400), 0);
}

TEST(IndexedPhotoJson, KeepsTheKeyOrderAndNames) {
  IndexedPhoto p{"/p/x/a.jpg", 3, 4, 5, {}};
  p.text.raw[0] = "Ann";
  // Comparing the dumped text pins the key order, which comparing values might let slip.
  EXPECT_EQ(to_json(p).dump(),
            R"({"file_path":"/p/x/a.jpg","file_name":"a.jpg","mtime":3,"file_size":4,"capture_at":5,"persons":"Ann",)"
            R"("keywords":null,"title":null,"headline":null,"description":null})");
  EXPECT_EQ(file_name_of("/"), "/");
}

}  // namespace
}  // namespace tvl::features::search
