// The kept asset total against a real count through every way assets come
// and go: inserts, rolled-back writes, orphan clean-up, a reopen, and a
// total whose triggers went missing (as a table rebuild drops them).
#include "db/catalog_totals.h"

#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "db/pool.h"
#include "features/catalog/catalog_query.h"
#include "features/catalog/catalog_store.h"
#include "support/harness.h"

namespace tvl::db::catalog::test {
namespace {

class AssetTotal : public db::test::PoolTest {
 protected:
  void add_assets(int n, bool keep_files) {
    auto st = pool_->write([&](Connection& c) -> Status {
      const auto volume = TRY(upsert_volume(c, "vol-1", "Card", dir_.path().string(), {}));
      for (int i = 0; i < n; ++i) {
        const auto a = TRY(insert_asset(c, fmt::format("{:064x}", ++hashes_), std::nullopt));
        if (keep_files) {
          const std::string name = fmt::format("IMG_{}.JPG", hashes_);
          TRY(upsert_file_instance(c, a, volume, name, name, 10, "original"));
        }
      }
      return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  // The kept total, the count the list's header shows, and a plain count.
  void expect_total(std::int64_t n) {
    auto kept = pool_->read([](Connection& c) { return kept_asset_total(c); });
    ASSERT_TRUE(kept.ok()) << kept.error().full();
    ASSERT_TRUE(kept->has_value());
    EXPECT_EQ(**kept, n);
    auto shown = pool_->read([](Connection& c) { return count_matching(c, CatalogFilter{}, SearchPath::Index); });
    ASSERT_TRUE(shown.ok()) << shown.error().full();
    EXPECT_EQ(*shown, n);
    auto real = pool_->read([](Connection& c) { return c.query_row("SELECT count(*) FROM cat_assets"); });
    ASSERT_TRUE(real.ok() && real->has_value());
    EXPECT_EQ((*real)->int_at(0), n);
  }

  int hashes_ = 0;
};

TEST_F(AssetTotal, FollowsEveryWriteAndSurvivesAReopen) {
  expect_total(0);
  add_assets(5, true);
  add_assets(3, false);  // assets whose files are gone
  expect_total(8);

  // A transaction that fails part-way leaves the total as it was.
  auto failed = pool_->write([&](Connection& c) -> Status {
    auto tx = TRY(c.begin(TxMode::Immediate));
    TRY(insert_asset(c, fmt::format("{:064x}", ++hashes_), std::nullopt));
    return Error("stopped before the end");
  });
  EXPECT_FALSE(failed.ok());
  expect_total(8);

  auto removed = pool_->write([](Connection& c) { return delete_orphan_assets(c); });
  ASSERT_TRUE(removed.ok()) << removed.error().full();
  expect_total(5);

  open();
  expect_total(5);
  add_assets(2, true);
  expect_total(7);
}

TEST_F(AssetTotal, IsCountedAgainWhenItsTriggersAreMissing) {
  add_assets(4, true);
  // As a rebuild of the assets table would: the triggers go, rows change.
  auto st = pool_->write([](Connection& c) {
    return c.exec_batch(
        "DROP TRIGGER cat_asset_total_delete; DELETE FROM cat_assets WHERE id IN (SELECT id FROM cat_assets LIMIT 1)");
  });
  ASSERT_TRUE(st.ok()) << st.error().full();
  open();
  expect_total(3);
  add_assets(1, true);
  expect_total(4);
}

}  // namespace
}  // namespace tvl::db::catalog::test
