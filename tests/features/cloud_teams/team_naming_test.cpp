// Linking picked online teams to local teams and carrying online renames
// over, on a real database: adoption of an unlinked team, numbered names,
// the limit of free names, one local category per online category, and
// renames that never make two teams or categories of one name.
#include "features/cloud_teams/team_naming.h"

#include <gtest/gtest.h>

#include "db/pool.h"
#include "features/cloud_teams/team_links.h"
#include "support/harness.h"

namespace tvl::features::cloud_teams {
namespace {

// Each test starts from a new database with one account organization, to which every link is made.
class TeamNaming : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "t.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    // The blank account name is replaced by "Cloud account", which the first check of the linking
    // test relies on.
    org_ = pool_->write([](db::Connection& c) { return upsert_account_organization(c, "c-1", std::string("  ")); })
               .value();
  }
  // A failed link is recorded and gives 0, so use this only where linking must succeed.
  std::int64_t link(const CloudTeamRef& ref) {
    auto r = pool_->write([&](db::Connection& c) { return link_team(c, org_, ref); });
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? *r : 0;
  }
  std::string text(const std::string& sql) {
    return pool_->write([&](db::Connection& c) {
      auto row = c.query_row(sql);
      return row.ok() && *row ? (*row)->text_at(0).value_or("NULL") : std::string("<none>");
    });
  }
  void exec(const std::string& sql) {
    pool_->write([&](db::Connection& c) { ASSERT_TRUE(c.execute(sql).ok()) << sql; });
  }

  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  std::int64_t org_ = 0;
};

TEST_F(TeamNaming, LinkingAdoptsNumbersAndRunsOutOfNames) {
  EXPECT_EQ(text("SELECT name || '|' || org_type FROM organizations"), "Cloud account|cloud");
  // The values are the category's id and name, then the team's id, name and display name. With no
  // names at all, the category becomes "Cloud teams" and the team "Team".
  const std::int64_t a = link({"cat-1", std::nullopt, "t-1", std::nullopt, std::nullopt});
  EXPECT_EQ(text("SELECT c.name || '/' || s.name FROM subcategories s JOIN categories c ON c.id = s.category_id "
                 "WHERE s.id = " +
                 std::to_string(a)),
            "Cloud teams/Team");
  EXPECT_EQ(link({"cat-1", std::nullopt, "t-1", std::string("Other"), std::nullopt}), a) << "already linked";
  // The display name stands in for the missing name and is trimmed to "Team". The first team has
  // that name, so this one gets a number; the display name is not stored, as it says nothing
  // beyond the name.
  const std::int64_t b = link({"cat-1", std::nullopt, "t-2", std::nullopt, std::string(" Team ")});
  EXPECT_EQ(
      text("SELECT name || '|' || COALESCE(display_name, 'NULL') FROM subcategories WHERE id = " + std::to_string(b)),
      "Team (2)|NULL");

  // An unlinked local team of that name is adopted as it is.
  exec(
      "INSERT INTO subcategories (category_id, name, display_name) SELECT category_id, 'U12', 'Local' FROM "
      "subcategories WHERE id = " +
      std::to_string(a));
  // The local display name survives although the online team has none. The new category name makes
  // no second category, because the category is found by its online id.
  const std::int64_t u12 = link({"cat-1", std::string("Renamed by hand"), "t-3", std::string("U12"), std::nullopt});
  EXPECT_EQ(text("SELECT display_name FROM subcategories WHERE id = " + std::to_string(u12)), "Local");
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM categories"), "1")
      << "the same online category, the same local one";
  // "U12" now belongs to t-3, and a linked team cannot be adopted again, so t-4 gets a new
  // numbered one.
  const std::int64_t second = link({"cat-1", std::nullopt, "t-4", std::string("U12"), std::string("U12")});
  EXPECT_EQ(text("SELECT name || '|' || COALESCE(display_name, 'NULL') FROM subcategories WHERE id = " +
                 std::to_string(second)),
            "U12 (2)|NULL");

  // "U12" and "U12 (2)" exist already, so this takes the rest up to 50. The call below then fails
  // although "U12 (51)" would be free, which shows that the numbering ends at 50.
  for (int n = 3; n <= 50; ++n) {
    exec("INSERT INTO subcategories (category_id, name) SELECT category_id, 'U12 (" + std::to_string(n) +
         ")' FROM subcategories WHERE id = " + std::to_string(a));
  }
  // Called directly because the link() helper would count the expected failure as a test failure.
  auto full = pool_->write([&](db::Connection& c) {
    return link_team(c, org_, {"cat-1", std::nullopt, "t-5", std::string("U12"), std::nullopt});
  });
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message(), "no free name for the team \"U12\"");
}

TEST_F(TeamNaming, RenamesNeverCollide) {
  const std::int64_t a = link({"cat-1", std::string("Football"), "t-1", std::string("U12"), std::nullopt});
  link({"cat-1", std::string("Football"), "t-2", std::string("U14"), std::nullopt});
  // "Cloud teams" is the name a category without an online name would get, so taking it here
  // forces the collision.
  exec("INSERT INTO categories (organization_id, name) VALUES (" + std::to_string(org_) + ", 'Cloud teams')");
  auto state = pool_->write([&](db::Connection& c) { return load_team_link(c, a); }).value();
  ASSERT_TRUE(state);
  // Renamed online to the other team's name, and the category lost its name.
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    return apply_online_names(c, *state, {"cat-1", std::nullopt, std::string("U14"), std::nullopt});
                  })
                  .ok());
  // The team t-2 already has the name "U14" in this category, so the local name stays.
  EXPECT_EQ(text("SELECT name FROM subcategories WHERE id = " + std::to_string(a)), "U12");
  EXPECT_EQ(text("SELECT c.name FROM categories c JOIN subcategories s ON s.category_id = c.id WHERE s.id = " +
                 std::to_string(a)),
            "Football")
      << "another category is named Cloud teams";
  // The online names are stored even though neither could be used locally.
  EXPECT_EQ(text("SELECT cloud_name || '|' || COALESCE(cloud_category_name, 'NULL') FROM cloud_teams WHERE "
                 "subcategory_id = " +
                 std::to_string(a)),
            "U14|NULL");
  // Loaded again so that the next rename starts from the names just stored and not from those of
  // the first link.
  state = pool_->write([&](db::Connection& c) { return load_team_link(c, a); }).value();
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    return apply_online_names(
                        c, *state, {"cat-1", std::string("Soccer"), std::string("U13"), std::string("Kids")});
                  })
                  .ok());
  // None of these names is taken, so the team, its display name and its category all follow the
  // online ones.
  EXPECT_EQ(text("SELECT s.name || '|' || s.display_name || '|' || c.name FROM subcategories s JOIN categories c ON "
                 "c.id = s.category_id WHERE s.id = " +
                 std::to_string(a)),
            "U13|Kids|Soccer");
}

}  // namespace
}  // namespace tvl::features::cloud_teams
