// A real database behind the real dispatcher for the organization, job and
// subject command tests, with short helpers that create rows through the
// commands themselves and answer their ids.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/pool.h"
#include "support/harness.h"

namespace tvl::commands::test {

class OrgCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
    // The test's folder stands for one the user picked in a dialog.
    harness_.grant_folder(dir_.path());
  }

  tvl::test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }
  // The answer of a command that must succeed.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }
  std::string fails(const std::string& cmd, Json args) {
    auto a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << cmd << " answered " << a.value.dump();
    return a.error();
  }

  std::int64_t org(const std::string& name) {
    return ok("organizations_create", {{"payload", {{"name", name}}}})["id"].get<std::int64_t>();
  }
  std::int64_t category(std::int64_t org_id, const std::string& name) {
    return ok("categories_create", {{"payload", {{"organization_id", org_id}, {"name", name}}}})["id"]
        .get<std::int64_t>();
  }
  std::int64_t subcategory(std::int64_t category_id, const std::string& name, Json team_name = nullptr) {
    return ok("subcategories_create",
              {{"payload", {{"category_id", category_id}, {"name", name}, {"team_name", team_name}}}})["id"]
        .get<std::int64_t>();
  }
  // Extra keys of `more` go into the payload.
  std::int64_t subject(std::int64_t org_id, const std::string& person_id, const std::string& name,
                       Json more = Json::object()) {
    Json payload = {
        {"external_id", person_id}, {"display_name", name}, {"organization_id", org_id}, {"is_staff", false}};
    for (auto& [k, v] : more.items()) payload[k] = v;
    return ok("subjects_create", {{"payload", payload}})["id"].get<std::int64_t>();
  }
  std::int64_t job(std::int64_t org_id, const std::string& job_id, Json folder = nullptr, Json inherit = nullptr) {
    return ok("jobs_create", {{"payload",
                               {{"external_id", job_id},
                                {"name", "Shoot " + job_id},
                                {"organization_id", org_id},
                                {"source_folder", folder}}},
                              {"inheritRoster", inherit}})["id"]
        .get<std::int64_t>();
  }
  void assign(std::int64_t job_id, std::int64_t subject_id, const std::string& code) {
    ok("assignments_create", {{"payload", {{"job_id", job_id}, {"subject_id", subject_id}, {"stamp_value", code}}}});
  }
  // A bare photo row of the job; answers its id.
  std::int64_t job_photo(std::int64_t job_id, const std::string& path) {
    return pool_->write([&](db::Connection& c) -> std::int64_t {
      auto r = c.execute("INSERT INTO job_photos (job_id, file_path) VALUES (?1, ?2)", {job_id, path});
      EXPECT_TRUE(r.ok()) << r.error().full();
      return c.last_insert_rowid();
    });
  }
  // One integer read straight from the database.
  std::int64_t count(const std::string& sql) {
    return pool_->write([&](db::Connection& c) {
      auto row = c.query_row(sql);
      return row.ok() && row.value() ? row.value()->int_at(0).value_or(-1) : -1;
    });
  }
  void exec(const std::string& sql) {
    auto st = pool_->write([&](db::Connection& c) { return c.exec_batch(sql); });
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
  // The values of one key of every element, in order.
  static std::vector<Json> column(const Json& list, const std::string& key) {
    std::vector<Json> out;
    for (const auto& item : list) out.push_back(item.at(key));
    return out;
  }

  tvl::test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  tvl::test::CommandHarness harness_;
};

}  // namespace tvl::commands::test
