// Capture times of RAW-only folders in every container: in the catalog and in
// the folder listing whose capture times the ingest renaming patterns use.
#include <gtest/gtest.h>

#include "features/catalog/catalog_fixture.h"
#include "processing/scan/scan.h"
#include "support/build_paths.h"

namespace tvl::commands::catalog::test {
namespace {

// What ExifTool reads as DateTimeOriginal from each public sample (one per
// base name: files that share one are a single capture).
struct Sample {
  const char* name;
  const char* taken;
};
constexpr Sample kSamples[] = {
    {"exiftool_FujiFilm.raf", "2007:05:22 13:58:30"},
    {"exiftool_CanonRaw.cr3", "2018:02:21 12:08:56"},
    {"Exiv2_Canon-R6-pruned.CR3", "2021:05:12 12:21:21"},
    {"Exiv2_exiv2-canon-powershot-s40.crw", "2005:04:23 17:54:36"},
    {"exiftool_Panasonic.rw2", "2008:08:06 15:21:56"},
    {"exiftool_Minolta.mrw", "2004:11:18 23:14:58"},
    {"exiftool_Sigma.x3f", "2001:01:01 00:36:35"},
};

std::int64_t seconds_of(const char* taken) { return *processing::scan::parse_exif_datetime(taken); }

TEST_F(CatalogCommands, RawOnlyFoldersGetTheCameraCaptureTimes) {
  for (const auto& s : kSamples) fs::copy_file(tvl::test::source_path("tests/fixtures/raw") / s.name, photos_ / s.name);
  const Json summary = ingest(photos_);
  EXPECT_EQ(summary["new_assets"], std::size(kSamples));
  for (const auto& s : kSamples) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(scalar(std::string("SELECT a.capture_at FROM cat_assets a JOIN cat_file_instances f ON f.asset_id = a.id "
                                 "WHERE f.filename = '") +
                     s.name + "'"),
              seconds_of(s.taken));
  }
  const Json listed = ok("browse_list_photos", {{"folder", photos_.string()}, {"recursive", false}});
  const Json& files = listed.is_array() ? listed : listed["files"];
  ASSERT_EQ(files.size(), std::size(kSamples)) << listed.dump();
  for (const auto& f : files) {
    SCOPED_TRACE(f.dump());
    const std::string name = f["file_name"].get<std::string>();
    for (const auto& s : kSamples) {
      if (name != s.name) continue;
      EXPECT_EQ(f["capture_at"], seconds_of(s.taken));
    }
  }
}

}  // namespace
}  // namespace tvl::commands::catalog::test
