// Preview regeneration: what is skipped as current or offline, which file
// is rendered from, and a row that cannot be written counting as an error.
#include <gtest/gtest.h>

#include "features/catalog/catalog_fixture.h"
#include "features/catalog/catalog_regenerate.h"
#include "features/catalog/catalog_store.h"

namespace tvl::commands::catalog::test {
namespace {

TEST_F(CatalogCommands, RegenerationSkipsCurrentAndOfflineAssetsAndCountsUnwrittenRowsAsErrors) {
  write_jpeg(photos_ / "j.jpg", 300, 200, 1);
  write_jpeg(photos_ / "o.jpg", 200, 300, 2);
  const std::string h1(64, 'a'), h2(64, 'b'), h3(64, 'c'), h4(64, 'd');
  std::int64_t a1 = 0, a2 = 0, a3 = 0;
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    a1 = TRY(db::catalog::insert_asset(c, h1, std::nullopt));
                    a2 = TRY(db::catalog::insert_asset(c, h2, std::nullopt));
                    a3 = TRY(db::catalog::insert_asset(c, h3, std::nullopt));
                    return {};
                  })
                  .ok());
  // Current preview on disk for h1.
  ASSERT_TRUE(derivative_dir_for(store_, h1).ok());
  write_jpeg(preview_file(store_, h1), 10, 10, 3);

  RegenerateRun run{harness_.app(), *pool_, {}, false, {2048, 80}, {}, std::nullopt, store_};
  run.volumes[1] = {photos_.string(), true};
  run.volumes[2] = {(dir_.path() / "unplugged").string(), false};
  run.items = {
      {a1, h1, 2048, 80, {{"jpeg", 1, "j.jpg"}}},                            // current: skipped
      {a2, h2, 1024, 80, {{"jpeg", 2, "j.jpg"}, {"original", 1, "o.jpg"}}},  // the jpeg is offline
      {a3, h3, std::nullopt, std::nullopt, {{"raw", 2, "x.CR2"}}},           // all offline
      {987654, h4, std::nullopt, std::nullopt, {{"original", 1, "j.jpg"}}},  // no such asset: the row fails
  };
  regenerate_all(run);
  EXPECT_EQ(run.skipped_current.load(), 1u);
  EXPECT_EQ(run.regenerated.load(), 1u);
  EXPECT_EQ(run.skipped_offline.load(), 1u);
  EXPECT_EQ(run.errors.load(), 1u);
  // a2 was rendered from the original on the connected drive.
  EXPECT_EQ(scalar(fmt::format("SELECT gen_dim FROM cat_derivatives WHERE asset_id = {}", a2)), 2048);
  EXPECT_TRUE(fs::exists(preview_file(store_, h2)));

  // Forced, the current one is rendered too; with its file gone, it is not current.
  fs::remove(preview_file(store_, h1));
  RegenerateRun again{harness_.app(), *pool_, {run.items[0]}, false, {2048, 80}, run.volumes, std::nullopt, store_};
  regenerate_all(again);
  EXPECT_EQ(again.regenerated.load(), 1u);
}

}  // namespace
}  // namespace tvl::commands::catalog::test
