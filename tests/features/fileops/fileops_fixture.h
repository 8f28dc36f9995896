// Shared helpers of the file-operation tests: writing small files, and a
// real database whose rows stand alone (foreign keys off: no jobs, rosters
// or assets behind them).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "db/pool.h"
#include "support/harness.h"

namespace tvl::features::fileops::test {

inline void write(const std::filesystem::path& p, const std::string& text = "x") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "db" / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    ASSERT_TRUE(pool_->write([](db::Connection& c) { return c.exec_batch("PRAGMA foreign_keys = OFF"); }).ok());
  }
  void exec(const std::string& sql, const db::Params& params = {}) {
    auto r = pool_->write([&](db::Connection& c) { return c.execute(sql, params); });
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().full();
  }
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    auto r = pool_->write([&](db::Connection& c) { return c.query_row(sql, params); });
    return r.ok() && *r ? (**r).int_at(0).value_or(-1) : -1;
  }

  tvl::test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
};

}  // namespace tvl::features::fileops::test
