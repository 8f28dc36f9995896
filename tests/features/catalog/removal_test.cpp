// Pruning missing files (dry run, apply, a swapped or unplugged drive) and
// the three removals, with their derivative files.
#include <gtest/gtest.h>

#include "features/catalog/catalog_fixture.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_store.h"

namespace tvl::commands::catalog::test {
namespace {

TEST_F(CatalogCommands, PruneDryRunThenApplyForgetsMissingFilesAndTheirDerivatives) {
  write_jpeg(photos_ / "keep.jpg", 16, 16, 1);
  write_jpeg(photos_ / "gone" / "a.jpg", 16, 16, 2);
  write_jpeg(photos_ / "gone" / "b.jpg", 16, 16, 3);
  ingest(photos_);
  // Each ingested photo leaves two files in the store, so three photos give 6. The later counts
  // rest on that ratio: forgetting two photos removes 4 files and leaves 2.
  ASSERT_EQ(store_files().size(), 6u);
  fs::remove_all(photos_ / "gone");

  const Json dry = ok("catalog_prune_missing");
  std::vector<std::string> keys;
  // The keys are collected in the order the reply holds them and compared as a sequence, so a
  // field that is added, renamed or moved fails the test.
  for (const auto& [k, v] : dry.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"volumes_checked", "volumes_skipped", "instances_checked", "missing", "removed",
                                      "assets_removed", "derivative_files_removed", "cancelled", "dry_run"}));
  EXPECT_EQ(dry["missing"], 2);
  // A dry run reports what it found missing but removes nothing, neither rows nor store files.
  EXPECT_EQ(dry["removed"], 0);
  EXPECT_EQ(dry["dry_run"], true);
  EXPECT_EQ(store_files().size(), 6u);

  const Json applied = ok("catalog_prune_missing", {{"apply", true}});
  EXPECT_EQ(applied["volumes_checked"], 1);
  EXPECT_EQ(applied["missing"], 2);
  EXPECT_EQ(applied["removed"], 2);
  EXPECT_EQ(applied["assets_removed"], 2);
  EXPECT_EQ(applied["derivative_files_removed"], 4);
  EXPECT_EQ(store_files().size(), 2u);
  // The total is 3, not 2: progress counts the files looked at, the surviving keep.jpg among them,
  // not just the missing ones.
  EXPECT_EQ(progress().back(), (Json{{"phase", "done"}, {"done", 3}, {"total", 3}, {"current", ""}}));
}

TEST_F(CatalogCommands, PruneSkipsAnUnpluggedOrDifferentDriveAndForgetsNothing) {
  write_jpeg(photos_ / "a.jpg", 16, 16, 1);
  ingest(photos_);
  // Label and mount path are read before the volume's row is altered below, since the expected
  // messages are built from the original values.
  const auto label = ok("catalog_volumes")[0]["label"].get<std::string>();
  const auto mount = ok("catalog_volumes")[0]["mount_path"].get<std::string>();
  // With the photo really gone, a prune that went ahead would have something to forget. That gives
  // the zero and unchanged counts below their meaning.
  fs::remove(photos_ / "a.jpg");

  // Another drive's identity at the same mount point.
  ASSERT_TRUE(pool_
                  ->write([](db::Connection& c) {
                    return c.execute("UPDATE cat_volumes SET volume_uuid = 'uuid:someone-else'");
                  })
                  .ok());
  // The wording depends on the machine running the test: if the identity at the mount point can be
  // read, it differs from the stored one; if it cannot, the drive is unconfirmed. The volume is
  // skipped in both cases.
  const std::string why = volume_identity_now(mount) ? label + ": a different drive is mounted at " + mount
                                                     : label + ": could not confirm drive identity";
  Json swapped = ok("catalog_prune_missing", {{"apply", true}});
  EXPECT_EQ(swapped["volumes_skipped"], Json({why}));
  // The volume is ruled out before its files are looked at, so not even the missing photo counts
  // as checked.
  EXPECT_EQ(swapped["instances_checked"], 0);

  // The drive is unplugged: its mount point is gone.
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    // The stored identity is still the foreign one here, yet the expected reason
                    // is that the drive is not connected: a mount point that is gone decides the
                    // outcome before identity does.
                    return c.execute("UPDATE cat_volumes SET mount_path = ?1", {(dir_.path() / "unplugged").string()});
                  })
                  .ok());
  Json offline = ok("catalog_prune_missing", {{"apply", true}});
  EXPECT_EQ(offline["volumes_skipped"], Json({label + ": not connected"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_file_instances"), 1);
  EXPECT_EQ(store_files().size(), 2u);
}

TEST_F(CatalogCommands, RemovingAFolderLeavesItsNamesakesAlone) {
  for (const char* f : {"2024/a.jpg", "2024/x/b.jpg", "2024.jpg", "2024x/c.jpg"}) {
    // The name lengths are 10, 12, 8 and 11, so each photo is drawn from a different seed.
    write_jpeg(photos_ / f, 16, 16, static_cast<int>(std::string(f).size()));
  }
  ingest(photos_ / "2024");  // a root 2024 ...
  ingest(photos_);           // ... inside the root of the whole folder
  const auto volume = ok("catalog_volumes")[0]["id"].get<std::int64_t>();
  // The two ingests overlap, but a file under 2024 is still one instance: four photos, four rows.
  const auto prefix = scalar("SELECT COUNT(*) FROM cat_file_instances");
  ASSERT_EQ(prefix, 4);
  // rel_path is relative to the volume's mount point, which depends on where the temporary folder
  // lives. The folder's path is therefore taken from a catalogued file by cutting off "/a.jpg",
  // not written out as "2024".
  const std::string rel =
      ok("catalog_asset_detail", {{"assetId", scalar("SELECT asset_id FROM cat_file_instances "
                                                     "WHERE filename = 'a.jpg'")}})["instances"][0]["rel_path"];
  const std::string folder = rel.substr(0, rel.size() - std::string("/a.jpg").size());
  const Json r = ok("catalog_remove_folder", {{"volumeId", volume}, {"folder", folder}});
  // Only 2024/a.jpg and 2024/x/b.jpg lie inside the folder: 2 assets with 2 files each make 4, and
  // 4 of the store's 8 files remain. 2024.jpg and 2024x/c.jpg share the leading text but not the
  // separator after it.
  EXPECT_EQ(r, (Json{{"folder", folder}, {"assets_removed", 2}, {"derivative_files_removed", 4}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_file_instances WHERE filename IN ('2024.jpg', 'c.jpg')"), 2);
  EXPECT_EQ(store_files().size(), 4u);
}

TEST_F(CatalogCommands, RemovingAssetsRunsInChunksAndForgettingAVolumeKeepsSharedAssets) {
  std::vector<std::int64_t> ids;
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    for (int i = 0; i < 501; ++i) {
                      // The counter is padded to 64 hex digits, so 255 becomes 62 zeros and "ff",
                      // and no two assets share a hash.
                      std::string h = fmt::format("{:064x}", i);
                      ids.push_back(TRY(db::catalog::insert_asset(c, h, std::nullopt)));
                    }
                    return {};
                  })
                  .ok());
  ids.push_back(ids.front());  // twice: deleted and counted once
  ids.push_back(999999);       // unknown: nothing
  // 503 ids go in and 501 are counted. No derivative files are removed because these rows were
  // inserted directly, without an ingest to render anything.
  EXPECT_EQ(ok("catalog_remove_assets", {{"assetIds", ids}}),
            (Json{{"assets_removed", 501}, {"derivative_files_removed", 0}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_assets"), 0);
  // An empty list is a valid request that removes nothing, not an error.
  EXPECT_EQ(ok("catalog_remove_assets", {{"assetIds", Json::array()}})["assets_removed"], 0);

  write_jpeg(photos_ / "a.jpg", 16, 16, 1);
  ingest(photos_);
  const auto volume = ok("catalog_volumes")[0];
  // The failed call names an id that does not exist and must leave the real volume alone, which
  // the next call then forgets with its one asset and two files.
  EXPECT_EQ(fails("catalog_forget_volume", {{"volumeId", 4242}}), "volume 4242: Query returned no rows");
  const Json forgot = ok("catalog_forget_volume", {{"volumeId", volume["id"]}});
  EXPECT_EQ(forgot, (Json{{"volume_label", volume["label"]}, {"assets_removed", 1}, {"derivative_files_removed", 2}}));
  EXPECT_EQ(store_files().size(), 0u);
}

TEST_F(CatalogCommands, DerivativesAreDeletedOnlyInsideTheCurrentStore) {
  write_jpeg(photos_ / "a.jpg", 16, 16, 1);
  ingest(photos_);
  // A stored path that a restore or a hostile edit points elsewhere is never deleted.
  const fs::path outside = dir_.path() / "precious.jpg";
  write_jpeg(outside, 8, 8, 3);
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    // There is no WHERE clause, so every stored derivative path now names the
                    // outside file.
                    return c.execute("UPDATE cat_derivatives SET file_path = ?1", {outside.string()});
                  })
                  .ok());
  const auto volume = ok("catalog_volumes")[0]["id"];
  // The count is still 2 although no stored path points into the store any more, so it cannot come
  // from deleting the files those paths name.
  EXPECT_EQ(ok("catalog_forget_volume", {{"volumeId", volume}})["derivative_files_removed"], 2);
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace tvl::commands::catalog::test
