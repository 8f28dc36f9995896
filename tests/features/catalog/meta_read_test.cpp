// The catalog metadata reader: the JSON converters, matching replies to
// inputs by full path only, failed reads, and runs of the real ExifTool.
#include <gtest/gtest.h>

#include <fstream>

#include "exif/catalog_read.h"
#include "features/catalog/catalog.h"
#include "features/catalog/catalog_fixture.h"
#include "features/catalog/catalog_internal.h"

namespace tvl::commands::catalog::test {
namespace {

using exif::read::json_value_to_list;
using exif::read::json_value_to_text;
using Words = std::vector<std::string>;

// Bytes ExifTool answers with "File format error" (text would read as a text file).
void write_unreadable(const fs::path& path) {
  // The loop writes the values 0 to 255 four times, so the content opens with 0, 1, 2, 3 and not
  // with a JPEG marker, whatever extension the path has. Truncating lets a test spoil a photo that
  // already exists, with nothing of the old image left behind the new bytes.
  std::string bytes;
  for (int i = 0; i < 1024; ++i) bytes.push_back(static_cast<char>(i % 256));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One value goes through both converters because they differ on purpose. The list form splits
// plain text at commas, trims each piece and drops the blank ones, while the text form trims only
// the two ends. A number gives an empty list but the text "2024".
TEST(CatalogMetaRead, ConvertersTable) {
  struct Case {
    const char* label;
    Json value;
    Words list;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"comma text", " red, blue ,, green ", {"red", "blue", "green"}, "red, blue ,, green"},
      {"array keeps strings only", Json::parse(R"([2024, " team ", "", null, ["x"]])"), {"team"}, "team"},
      {"array strings are not split", Json::parse(R"(["a, b"])"), {"a, b"}, "a, b"},
      {"number", 2024, {}, "2024"},
      {"blank text", "   ", {}, std::nullopt},
      {"boolean", true, {}, std::nullopt},
      {"two names", Json::parse(R"(["Ann", "Bo"])"), {"Ann", "Bo"}, "Ann, Bo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_value_to_list(c.value), c.list) << c.label;
    // An array becomes its kept strings joined with ", ", and a value with nothing usable becomes
    // nullopt, not an empty string.
    EXPECT_EQ(json_value_to_text(c.value), c.text) << c.label;
  }
}

TEST(CatalogMetaRead, RepliesMatchByFullPathOnlyAndFailuresAreMarked) {
  // Two entries share /b/y.jpg to show that the later one replaces the earlier. The entry without
  // a SourceFile and the bare string must be passed over without failing the other files.
  const Json reply = Json::parse(R"([
    {"SourceFile": "/a/x.jpg", "Keywords": "red, blue", "Subject": ["blue", "Red"], "Headline": 2024},
    {"SourceFile": "/b/y.jpg", "Description": "  ", "Caption-Abstract": "From IPTC"},
    {"SourceFile": "/b/y.jpg", "Description": "later wins"},
    {"SourceFile": "/c/bad.jpg", "Error": "File format error"},
    {"Keywords": "no source"},
    "not an object",
    {"SourceFile": "/other/same.jpg", "Title": "another folder's file"}
  ])");
  // The first input is spelled /a/./x.jpg while the reply says /a/x.jpg, so paths have to match
  // after normalising. The result still carries the caller's own spelling.
  auto got = exif::read::match_catalog_reply(
      reply, {"/a/./x.jpg", "/b/y.jpg", "/c/bad.jpg", "/d/missing.jpg", "/mine/same.jpg"});
  ASSERT_TRUE(got.ok());
  const auto& m = *got;
  // There is one result for each input, in input order, however many entries the reply has. The
  // check is fatal because the lines below index up to 4.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].path, "/a/./x.jpg");
  // Keywords "red, blue" come first, then Subject adds its words. The second "blue" is an exact
  // duplicate and is dropped, but "Red" differs in case and stays.
  EXPECT_EQ(m[0].keywords, (Words{"red", "blue", "Red"}));
  EXPECT_EQ(m[0].headline, "2024");
  EXPECT_EQ(m[1].caption, "later wins");
  EXPECT_TRUE(m[1].read_ok);
  EXPECT_FALSE(m[2].read_ok);  // ExifTool's "Error": the fields are unknown
  EXPECT_FALSE(m[3].read_ok);  // no reply at all
  // Only the same file name in another folder: never taken for this file.
  EXPECT_FALSE(m[4].read_ok);
  EXPECT_FALSE(m[4].title.has_value());
  // A reply that is not an array fails the whole call, unlike a bad entry inside one.
  EXPECT_FALSE(exif::read::match_catalog_reply(Json::object(), {"/x"}).ok());
}

TEST_F(CatalogCommands, TheRealExifToolReadsWhatItCanAndAnEmptyListStartsNothing) {
  write_jpeg(photos_ / "tagged.jpg", 16, 16, 1);
  // Repeating a list tag in one ExifTool call adds values, so both people are stored. "team" is
  // written to the IPTC and the XMP list and must come back once.
  exiftool_set(photos_ / "tagged.jpg",
               {"-XMP:PersonInImage=Ann Lee", "-XMP:PersonInImage=Bo Ek", "-IPTC:Keywords=team", "-XMP-dc:Subject=team",
                "-XMP-dc:Subject=finals", "-IPTC:City=Oslo", "-XMP-iptcExt:Event=Cup"});
  write_unreadable(photos_ / "garbage.jpg");
  const auto tool = exiftool_program();
  ASSERT_TRUE(tool);
  // The program path does not exist, so success here shows that an empty list returns before any
  // process is started.
  auto none = exif::read::read_catalog_meta("/nonexistent/exiftool", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The unreadable file comes first and the missing one last, so a failure on either side must
  // neither shift nor spoil the result for tagged.jpg.
  auto got = exif::read::read_catalog_meta(
      *tool, {(photos_ / "garbage.jpg").string(), (photos_ / "tagged.jpg").string(), (photos_ / "none.jpg").string()});
  ASSERT_TRUE(got.ok()) << got.error().full();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_FALSE((*got)[0].read_ok);
  EXPECT_TRUE((*got)[1].read_ok);
  EXPECT_EQ((*got)[1].people, (Words{"Ann Lee", "Bo Ek"}));
  EXPECT_EQ((*got)[1].keywords, (Words{"team", "finals"}));
  EXPECT_EQ((*got)[1].city, "Oslo");
  EXPECT_EQ((*got)[1].event, "Cup");
  EXPECT_FALSE((*got)[2].read_ok);
  // The same bad path with one input does try to start the program. That is an error of the whole
  // call, not a result with read_ok false.
  auto spawn = exif::read::read_catalog_meta("/nonexistent/exiftool", {"x"});
  ASSERT_FALSE(spawn.ok());
  EXPECT_EQ(spawn.error().message(), "spawning exiftool");
}

TEST_F(CatalogCommands, RefreshAfterWritesReplacesFieldsButKeepsThemWhenTheFileCannotBeRead) {
  write_jpeg(photos_ / "a.jpg", 16, 16, 1);
  exiftool_set(photos_ / "a.jpg", {"-IPTC:Caption-Abstract=First"});
  ingest(photos_);
  const auto id = scalar("SELECT id FROM cat_assets");
  // This edits the file behind the catalog's back, so the stored caption remains "First" until the
  // refresh below.
  exiftool_set(photos_ / "a.jpg", {"-IPTC:Caption-Abstract=Second"});
  // The second path belongs to no asset, and the refresh must still succeed.
  ASSERT_TRUE(refresh_assets_for_paths(*pool_, {(photos_ / "a.jpg").string(), "/not/catalogued.jpg"}).ok());
  EXPECT_EQ(ok("catalog_asset_detail", {{"assetId", id}})["meta"]["caption"], "Second");
  // The hash follows the rewritten file.
  EXPECT_EQ(ok("catalog_asset_detail", {{"assetId", id}})["asset"]["content_hash"],
            content_hash(photos_ / "a.jpg").value());

  write_unreadable(photos_ / "a.jpg");
  // An unreadable file is no failure of the refresh. Its fields are unknown rather than empty, so
  // clearing the stored caption would lose data.
  ASSERT_TRUE(refresh_assets_for_paths(*pool_, {(photos_ / "a.jpg").string()}).ok());
  EXPECT_EQ(ok("catalog_asset_detail", {{"assetId", id}})["meta"]["caption"], "Second");
}

TEST_F(CatalogCommands, MetadataRefreshCommandSkipsCurrentFilesUnlessForced) {
  write_jpeg(photos_ / "a.jpg", 16, 16, 1);
  write_jpeg(photos_ / "b.jpg", 16, 16, 2);
  ingest(photos_);
  // Nothing has touched the files since the ingest, so both are skipped before being read. That is
  // why they count as skipped_current and not as unchanged.
  Json quiet = ok("catalog_refresh_metadata", {{"force", false}});
  EXPECT_EQ(quiet, (Json{{"total", 2},
                         {"refreshed", 0},
                         {"unchanged", 0},
                         {"skipped_current", 2},
                         {"skipped_offline", 0},
                         {"errors", 0},
                         {"cancelled", false}}));
  exiftool_set(photos_ / "b.jpg", {"-XMP-dc:Title=New title"});
  // Forcing reads both files: b.jpg has a new title and counts as refreshed, while a.jpg reads the
  // same as before and counts as unchanged.
  Json forced = ok("catalog_refresh_metadata", {{"force", true}});
  EXPECT_EQ(forced["refreshed"], 1);
  EXPECT_EQ(forced["unchanged"], 1);
  EXPECT_EQ(ok("catalog_count", {{"filter", {{"title", "new"}, {"limit", 0}, {"offset", 0}}}}), 1);
}

TEST(CatalogPaths, RelativeAndInstancePathsAndLikeEscapes) {
  struct Case {
    const char* mount;
    const char* path;
    const char* rel;
  };
  // The mount must match whole path components. /media/cardx only shares its first letters with
  // /media/card, so that path comes back untouched, while the mount itself gives an empty string.
  for (const auto& c : std::vector<Case>{{"/", "/home/me/a.jpg", "home/me/a.jpg"},
                                         {"/media/card", "/media/card/DCIM/a.jpg", "DCIM/a.jpg"},
                                         {"/media/card", "/media/cardx/a.jpg", "/media/cardx/a.jpg"},
                                         {"/media/card", "/media/card", ""}}) {
    EXPECT_EQ(relative_to_mount(c.mount, c.path), c.rel) << c.path;
  }
  EXPECT_EQ(db::catalog::instance_path("/media/card", "/DCIM//a.jpg/"), "/media/card/DCIM/a.jpg");
  // The backslash is escaped as well as the two wildcards, otherwise one in the input would act as
  // the escape for whatever follows it.
  EXPECT_EQ(db::catalog::escape_like("50%_off\\x"), "50\\%\\_off\\\\x");
  // Settings arrive as text: 8000 comes back as 4096, while a leading space or plus sign is
  // accepted. For quality, 300 comes back as 80 and 50 as 60.
  EXPECT_EQ(preview_settings_from("8000", "99").dim, 4096u);
  EXPECT_EQ(preview_settings_from(" 2048", "300").dim, 2048u);
  EXPECT_EQ(preview_settings_from("900", "300").quality, 80);
  EXPECT_EQ(preview_settings_from("+1600", "50").dim, 1600u);
  EXPECT_EQ(preview_settings_from("+1600", "50").quality, 60);
}

}  // namespace
}  // namespace tvl::commands::catalog::test
