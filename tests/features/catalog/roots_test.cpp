// Kept roots without nesting, their counts and removal, and the folder
// picker's scan.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "features/catalog/catalog_fixture.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_store.h"

namespace tvl::commands::catalog::test {
namespace {

using Paths = std::vector<std::string>;

TEST_F(CatalogCommands, RecordRootKeepsNoRootInsideAnother) {
  struct Case {
    const char* label;
    Paths before;
    const char* added;
    // Listed in sorted order, because the query below orders by rel_path.
    Paths after;
  };
  // An empty path stands for the whole volume, so it replaces "A" and "B/c" and later absorbs "Z".
  // "Photos2" begins with "Photos" but is not below it, so both are kept.
  const std::vector<Case> cases = {
      {"covered by an existing root", {"Photos"}, "Photos/2024", {"Photos"}},
      {"covers existing roots", {"Photos/2024", "Photos/2025"}, "Photos", {"Photos"}},
      {"a namesake is no parent", {"Photos2"}, "Photos", {"Photos", "Photos2"}},
      {"the whole volume replaces all", {"A", "B/c"}, "", {""}},
      {"the whole volume covers everything", {""}, "Z", {""}},
  };
  for (const auto& c : cases) {
    auto got = pool_->write([&](db::Connection& conn) -> Result<Paths> {
      // The query below reads the roots of all volumes, so those of the previous case must be gone
      // before the next one starts.
      TRY(conn.execute("DELETE FROM cat_volumes"));
      const auto v = TRY(db::catalog::upsert_volume(conn, "path:/x", "X", "/x", {}));
      // The starting roots go through record_root as well, so a case must not list nested ones
      // here: they would already be merged before the root under test is added.
      for (const auto& r : c.before) TRY(db::catalog::record_root(conn, v, r, r));
      TRY(db::catalog::record_root(conn, v, c.added, c.added));
      Paths out;
      for (const auto& row : TRY(conn.query("SELECT rel_path FROM cat_roots ORDER BY rel_path"))) {
        out.push_back(row.text_at(0).value_or("?"));
      }
      return out;
    });
    ASSERT_TRUE(got.ok()) << got.error().full();
    EXPECT_EQ(*got, c.after) << c.label;
  }
}

TEST_F(CatalogCommands, RootsCountTheirInstancesAndCanBeDropped) {
  write_jpeg(photos_ / "2024" / "a.jpg", 16, 16, 1);
  write_jpeg(photos_ / "2024-old" / "b.jpg", 16, 16, 2);
  ingest(photos_ / "2024");
  ingest(photos_ / "2024-old");
  const Json roots = ok("catalog_roots");
  ASSERT_EQ(roots.size(), 2u);
  // Only the end of the path is compared, since what precedes it depends on where the temporary
  // folder sits on its volume.
  EXPECT_TRUE(roots[0]["rel_path"].get<std::string>().ends_with("photos/2024"));
  EXPECT_EQ(roots[0]["asset_count"], 1);  // not the files of 2024-old
  EXPECT_EQ(roots[1]["asset_count"], 1);
  const Json args = {{"volumeId", roots[0]["volume_id"]}, {"relPath", roots[0]["rel_path"]}};
  // The reply is the number of roots dropped. Asking again for the same root gives 0, not an
  // error.
  EXPECT_EQ(ok("catalog_root_remove", args), 1);
  EXPECT_EQ(ok("catalog_root_remove", args), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_file_instances"), 2);  // the photos stay catalogued
}

TEST_F(CatalogCommands, ScanDirsListsVisibleFoldersToTheDepthAsked) {
  // The hidden .git tree, the symlink to 2025 and the plain file x.jpg are there to be left out of
  // both listings.
  for (const char* d : {"2024/Game 1/raw", ".git/objects", "2025"}) fs::create_directories(photos_ / d);
  fs::create_directory_symlink(photos_ / "2025", photos_ / "link");
  write_jpeg(photos_ / "2024" / "x.jpg", 8, 8, 1);
  auto listed = [&](std::uint32_t depth) {
    std::vector<std::string> out;
    for (const auto& e : ok("catalog_scan_dirs", {{"root", photos_.string()}, {"maxDepth", depth}})) {
      // An entry reads path:name:depth, with folders directly below the root at depth 1.
      out.push_back(fmt::format("{}:{}:{}", e["rel_path"].get<std::string>(), e["name"].get<std::string>(),
                                e["depth"].get<int>()));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // A depth of 0 still lists the first level.
  EXPECT_EQ(listed(0), (Paths{"2024:2024:1", "2025:2025:1"}));
  // The request goes far deeper than the tree, which ends at level 3. The raw folder sorts ahead
  // of its parent because these are the formatted strings: '/' comes before ':'.
  EXPECT_EQ(listed(20), (Paths{"2024/Game 1/raw:raw:3", "2024/Game 1:Game 1:2", "2024:2024:1", "2025:2025:1"}));
  EXPECT_EQ(fails("catalog_scan_dirs", {{"root", (photos_ / "2024" / "x.jpg").string()}, {"maxDepth", 1}}),
            "not a folder: " + (photos_ / "2024" / "x.jpg").string());
}

}  // namespace
}  // namespace tvl::commands::catalog::test

namespace tvl::commands::catalog::test {
namespace {

TEST(CatalogWalk, AWalkOfTheWholeDriveNeverEntersTheKernelsOwnFileSystems) {
  struct stat proc {
  }, sys{}, root{};
  // The test needs /proc and /sys mounted as file systems of their own. If they shared the root's
  // device, the expectations below would contradict each other.
  ASSERT_EQ(::stat("/proc", &proc), 0);
  ASSERT_EQ(::stat("/sys", &sys), 0);
  ASSERT_EQ(::stat("/", &root), 0);
  // Barriers are device numbers, the st_dev that stat reports, so a walk can recognise a foreign
  // file system without comparing paths.
  const auto barriers = walk_barriers("/");
  EXPECT_NE(std::find(barriers.begin(), barriers.end(), proc.st_dev), barriers.end());
  EXPECT_NE(std::find(barriers.begin(), barriers.end(), sys.st_dev), barriers.end());
  // The starting folder's own device must not be a barrier, or the walk would be shut out of the
  // very drive it was asked to cover.
  EXPECT_EQ(std::find(barriers.begin(), barriers.end(), root.st_dev), barriers.end());
  // A folder inside the system's trees may still be catalogued itself.
  const auto inside = walk_barriers("/proc/self");
  EXPECT_EQ(std::find(inside.begin(), inside.end(), proc.st_dev), inside.end());
}

}  // namespace
}  // namespace tvl::commands::catalog::test
