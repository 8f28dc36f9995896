// A real database and the real dispatcher for the roster command tests,
// with short helpers to create rosters and rows and to read tables back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/db_test_util.h"
#include "db/pool.h"
#include "support/harness.h"

namespace tvl::commands::test {

class RosterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
  }

  tvl::test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }

  // The answer of a command that must succeed.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }

  // The rejection text of a command that must fail.
  std::string fails(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << cmd << " answered " << a.value.dump();
    return a.error();
  }

  std::int64_t create_roster(const std::string& name, Json extra = Json::object()) {
    Json input = {{"name", name}, {"teams_json", "[]"}, {"source_kind", "snap"}, {"auto_update", false}};
    input.update(extra);
    auto id = ok("rosters_create", {{"input", input}});
    return id.is_number_integer() ? id.get<std::int64_t>() : -1;
  }

  static Json row(const std::string& shortcode, const std::string& full_name, Json extra = Json::object()) {
    Json r = {{"shortcode", shortcode}, {"full_name", full_name}, {"prefix", ""}, {"suffix", ""}, {"sort_index", 0}};
    r.update(extra);
    return r;
  }

  Json replace(std::int64_t roster_id, Json rows, Json extra = Json::object()) {
    Json args = {{"rosterId", roster_id}, {"rows", std::move(rows)}};
    args.update(extra);
    return ok("roster_rows_replace", args);
  }

  // SQL run straight on the writer, for set-up and checks the commands do not show.
  void exec(const std::string& sql) {
    pool_->write([&](db::Connection& c) { db::test::exec(c, sql); });
  }
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    return pool_->write([&](db::Connection& c) { return db::test::int_of(c, sql, params); });
  }
  db::Value scalar(const std::string& sql, const db::Params& params = {}) {
    return pool_->write([&](db::Connection& c) { return db::test::scalar(c, sql, params); });
  }

  tvl::test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  tvl::test::CommandHarness harness_;
};

}  // namespace tvl::commands::test
