// The shared start of the browse command tests: a real database in a
// temporary folder, registered with a command harness.
#pragma once

#include <gtest/gtest.h>

#include "db/pool.h"
#include "features/browse/browse_ride_along.h"
#include "support/harness.h"

namespace tvl::commands::test_support {

class BrowseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(data_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
  }
  // Background rescores use the pool; they end before it is closed.
  void TearDown() override { browse_thumbs::wait_for_ride_alongs(); }
  test::Answer call(const std::string& cmd, Json args = Json::object()) {
    return harness_.invoke(cmd, std::move(args));
  }

  test::TempDir data_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_;
};

}  // namespace tvl::commands::test_support
