// Code sets and their template and roster lists through the real dispatcher,
// on a real database.
#include <gtest/gtest.h>

#include "db/pool.h"
#include "support/harness.h"

namespace tvl::commands {
namespace {

// Runs each command through the harness against a fresh database in a temporary directory. The
// members are destroyed in reverse order, so the harness and the pool go before the directory that
// holds the database file; keep dir_ declared first.
class CodeSets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    // The commands find the pool in the state, so this has to happen before the first call. The
    // tests' own SQL in exec() then works on the same database.
    harness_.state().manage(pool_);
  }
  tvl::test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }
  // For calls that have to succeed. A failure is recorded with the command's name, but the test
  // goes on with whatever value the answer holds; use call() where the error itself is checked.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }
  std::int64_t create(const std::string& name, int columns = 2) {
    return ok("code_sets_create", {{"input", {{"name", name}, {"column_count", columns}}}}).get<std::int64_t>();
  }
  void exec(const std::string& sql) {
    auto st = pool_->write([&](db::Connection& c) { return c.exec_batch(sql); });
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  // Lists the codes in the order the command returns them, so that one comparison covers content
  // and order.
  Json codes(std::int64_t set) {
    Json out = Json::array();
    for (const auto& r : ok("code_set_rows_list", {{"setId", set}})) out.push_back(r["code"]);
    return out;
  }

  tvl::test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  tvl::test::CommandHarness harness_;
};

TEST_F(CodeSets, CreateTrimsUnicodeSpaceKeepsDefaultsAndNamesAreUniqueWithoutCase) {
  // The name is wrapped in a tab, an ideographic space (U+3000), plain spaces and a no-break space
  // (U+00A0). Trimming ASCII space alone would leave some of them behind.
  const auto id = create("\t\u3000 Plays \u00a0");
  const Json set = ok("code_sets_get", {{"id", id}});
  std::vector<std::string> keys;
  for (auto it = set.begin(); it != set.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check. It relies on Json keeping insertion order; a type
  // that sorts its keys would put column_count first.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "column_count", "description", "source", "source_file",
                                            "sort_index", "created_at", "updated_at", "row_count"}));
  EXPECT_EQ(set["name"], "Plays");
  EXPECT_EQ(set["source"], "local");
  EXPECT_EQ(set["sort_index"], 0);
  EXPECT_EQ(set["description"], nullptr);
  EXPECT_EQ(set["row_count"], 0);

  // The column count is acceptable here, so the name is the only conflict: it differs from the
  // stored one just in letter case.
  auto clash = call("code_sets_create", {{"input", {{"name", "PLAYS"}, {"column_count", 3}}}});
  ASSERT_FALSE(clash.ok);
  EXPECT_EQ(clash.error(), "UNIQUE constraint failed: roster_code_sets.name");
  // A count of 7 passes argument parsing and is stopped by the table's CHECK. The missing field
  // below fails earlier, while the arguments are read.
  auto range = call("code_sets_create", {{"input", {{"name", "Wide"}, {"column_count", 7}}}});
  ASSERT_FALSE(range.ok);
  EXPECT_NE(range.error().find("CHECK constraint failed"), std::string::npos) << range.error();
  auto missing = call("code_sets_create", {{"input", {{"name", "No columns"}}}});
  ASSERT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("missing field `column_count`"), std::string::npos) << missing.error();
  // A misspelt key is refused, not read as an absent one that takes the default.
  auto misspelt = call("code_sets_create", {{"input", {{"name", "Spelt"}, {"column_count", 2}, {"sortIndex", 4}}}});
  ASSERT_FALSE(misspelt.ok);
  EXPECT_EQ(misspelt.error(),
            "invalid args `input` for command `code_sets_create`: unknown field `sortIndex`, expected one of `name`, "
            "`column_count`, `description`, `source`, `source_file`, `sort_index`");
  // Still the one set from the top: none of the four refused creates left a row.
  EXPECT_EQ(ok("code_sets_list").size(), 1U);

  // An unknown id is answered with null by both get and update; neither reports an error.
  EXPECT_EQ(ok("code_sets_get", {{"id", 999}}), nullptr);
  EXPECT_EQ(ok("code_sets_update", {{"input", {{"id", 999}, {"name", "x"}, {"column_count", 2}, {"sort_index", 0}}}}),
            nullptr);
  // Storing a description first matters: the set was created without one, so the NULL check below
  // would otherwise pass even if the second update had ignored the field.
  ok("code_sets_update",
     {{"input", {{"id", id}, {"name", " Plays 2 "}, {"column_count", 4}, {"sort_index", 3}, {"description", "d"}}}});
  ok("code_sets_update", {{"input", {{"id", id}, {"name", "Plays 2"}, {"column_count", 4}, {"sort_index", 3}}}});
  const Json after = ok("code_sets_get", {{"id", id}});
  EXPECT_EQ(after["name"], "Plays 2");
  EXPECT_EQ(after["description"], nullptr) << "an update without a description stores NULL";
  // The source is not among the values sent in the update and has to survive it.
  EXPECT_EQ(after["source"], "local");
}

TEST_F(CodeSets, RowsReplaceTrimsCodesSkipsBlanksKeepsValuesAndRollsBackOnAClash) {
  const auto set = create("Plays", 4);
  // Five rows go in and three remain. The empty code and the one made of spaces, with U+3000 among
  // them, are dropped after trimming.
  ok("code_set_rows_replace",
     {{"setId", set},
      {"rows",
       {{{"code", ""}, {"sort_index", 0}},
        {{"code", " \u3000 "}, {"sort_index", 1}},
        {{"code", " td "}, {"col_b", " touchdown "}, {"col_c", ""}, {"col_d", "x"}, {"sort_index", 2}},
        {{"code", "TD"}, {"sort_index", 2}},
        {{"code", "fg"}, {"sort_index", 1}}}}});
  // The sort index puts fg first. td and TD share index 2 and keep the order they were sent in,
  // whereas byte order would put TD first. Both are stored, so codes differ by letter case
  // although set names do not.
  EXPECT_EQ(codes(set), Json({"fg", "td", "TD"}));
  const Json rows = ok("code_set_rows_list", {{"setId", set}});
  // Only the code is trimmed; the other columns keep their spaces.
  EXPECT_EQ(rows[1]["col_b"], " touchdown ");
  EXPECT_EQ(rows[1]["col_c"], "") << "an empty value stays the empty text";
  // A column left out is null, unlike col_c above, which was sent as empty text. The two must stay
  // distinguishable.
  EXPECT_EQ(rows[1]["col_e"], nullptr);
  EXPECT_EQ(ok("code_sets_list")[0]["row_count"], 3);

  // The two codes differ as sent and only become equal once trimmed, so the clash arises on the
  // stored form.
  auto clash =
      call("code_set_rows_replace",
           {{"setId", set}, {"rows", {{{"code", "a"}, {"sort_index", 0}}, {{"code", " a"}, {"sort_index", 1}}}}});
  ASSERT_FALSE(clash.ok);
  EXPECT_EQ(clash.error(), "UNIQUE constraint failed: roster_code_set_rows.set_id, roster_code_set_rows.code");
  EXPECT_EQ(codes(set), Json({"fg", "td", "TD"})) << "the previous rows stay";

  ok("code_sets_update", {{"input", {{"id", set}, {"name", "Plays"}, {"column_count", 2}, {"sort_index", 0}}}});
  EXPECT_EQ(ok("code_set_rows_list", {{"setId", set}})[1]["col_d"], "x") << "lowering the count keeps values";

  // Set 4242 does not exist, but its only row is blank and is skipped, so nothing is inserted and
  // no foreign key is tested. The same call with a real code fails.
  EXPECT_EQ(ok("code_set_rows_replace", {{"setId", 4242}, {"rows", {{{"code", " "}, {"sort_index", 0}}}}}), nullptr);
  auto orphan = call("code_set_rows_replace", {{"setId", 4242}, {"rows", {{{"code", "x"}, {"sort_index", 0}}}}});
  ASSERT_FALSE(orphan.ok);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
  // An empty list is a valid replacement and clears the set.
  ok("code_set_rows_replace", {{"setId", set}, {"rows", Json::array()}});
  EXPECT_EQ(codes(set), Json::array());
}

TEST_F(CodeSets, ListsKeepTheirOrderRefuseRepeatsAndFollowDeletes) {
  // The template and the roster are inserted directly with fixed ids, because the assignments need
  // existing parents to refer to.
  exec("INSERT INTO roster_templates (id, name) VALUES (1, 'Football')");
  exec("INSERT INTO rosters (id, name, template_id) VALUES (1, 'Varsity', 1)");
  const auto a = create("A"), b = create("B"), c = create("C");
  // The sets are sent as c, a, against their order of creation and of name, so a list sorted by
  // either would fail the comparison.
  ok("code_set_assignments_replace_for_template", {{"templateId", 1}, {"setIds", {c, a}}});
  EXPECT_EQ(ok("code_set_assignments_for_template", {{"templateId", 1}}), Json({c, a}));
  EXPECT_EQ(ok("code_set_assignments_for_set", {{"setId", a}}), Json({1}));
  EXPECT_EQ(ok("code_set_assignments_for_set", {{"setId", b}}), Json::array());

  ok("roster_code_set_assignments_replace_for_roster", {{"rosterId", 1}, {"setIds", {b, c}}});
  // The first `a` is acceptable and the second breaks the unique key. The list read afterwards is
  // still b, c, so the failed replacement was undone as a whole.
  auto repeated = call("roster_code_set_assignments_replace_for_roster", {{"rosterId", 1}, {"setIds", {a, a}}});
  ASSERT_FALSE(repeated.ok);
  EXPECT_NE(repeated.error().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(ok("roster_code_set_assignments_for_roster", {{"rosterId", 1}}), Json({b, c}));
  auto unknown = call("roster_code_set_assignments_replace_for_roster", {{"rosterId", 77}, {"setIds", {a}}});
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");

  // Deleting a set takes it out of the roster's list and the template's list and leaves the other
  // entries in place.
  ok("code_sets_delete", {{"id", c}});
  EXPECT_EQ(ok("roster_code_set_assignments_for_roster", {{"rosterId", 1}}), Json({b}));
  EXPECT_EQ(ok("code_set_assignments_for_template", {{"templateId", 1}}), Json({a}));
  // The roster is deleted by SQL and not by a command, so its assignments have to disappear
  // without help from the command code.
  exec("DELETE FROM rosters WHERE id = 1");
  EXPECT_EQ(ok("roster_code_set_assignments_for_roster", {{"rosterId", 1}}), Json::array());
}

}  // namespace
}  // namespace tvl::commands
