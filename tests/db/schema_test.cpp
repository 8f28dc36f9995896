// The schema of a freshly migrated database against the table of every
// table's final shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "db/db_test_util.h"
#include "db/expected_schema.h"
#include "db/pool.h"
#include "support/harness.h"

namespace tvl::db::test {
namespace {

std::string normalise(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '`'), s.end());
  // Runs of white space must shrink to one space before the two bracket rules, which remove a
  // single space only: "t (\n  id\n)" becomes "t ( id )" and then "t (id)".
  s = std::regex_replace(s, std::regex("\\s+"), " ");
  s = std::regex_replace(s, std::regex("\\( "), "(");
  s = std::regex_replace(s, std::regex(" \\)"), ")");
  return s;
}

// DEFAULT's operand as SQLite reports it in table_info.
std::optional<std::string> declared_default(const std::string& constraints) {
  std::smatch m;
  // A quoted default may hold spaces and doubled quotes, so that form is tried first; otherwise
  // the operand ends at the next space. "NOT NULL DEFAULT 'a b' CHECK (x)" gives 'a b' with its
  // quotes, which SQLite's dflt_value keeps too.
  if (std::regex_search(constraints, m, std::regex("DEFAULT ('(?:[^']|'')*'|[^ ]+)"))) return m[1].str();
  return std::nullopt;
}

// One single-column reference. The defaulted comparison provides the ordering std::set needs and
// the equality EXPECT_EQ needs. Both sides are filled by position, so the field order must match
// the SELECT that reads the keys.
struct ForeignKey {
  std::string from, table, to, on_delete;
  auto operator<=>(const ForeignKey&) const = default;
};

class FreshSchema : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so with() does not meet an empty pool_.
  void SetUp() override {
    auto pool = open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = std::move(pool).value();
  }
  // Hands back whatever f returns. Callers assert on the result outside the lambda, because ASSERT
  // macros need a function returning void.
  template <typename F>
  auto with(F f) {
    return pool_->write(f);
  }
  // Declared before pool_, so the fixture lets go of the pool first and of the folder after it.
  tvl::test::TempDir dir_;
  std::shared_ptr<DbPool> pool_;
};

TEST_F(FreshSchema, HasExactlyTheTablesOfTheSchema) {
  std::set<std::string> expected;
  for (const auto& t : expected_schema()) expected.insert(t.name);
  // A name listed twice would collapse in the set and give 63, so this catches duplicates as well
  // as missing entries.
  ASSERT_EQ(expected.size(), 64u);
  auto rows = with([](Connection& c) {
    return c.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  });
  ASSERT_TRUE(rows.ok());
  std::set<std::string> actual;
  for (const auto& r : *rows) actual.insert(*r.text_at(0));
  // Kept beside the numbered schema, which leaves the version alone.
  EXPECT_EQ(actual.erase("xmp_mirrors_owed"), 1u);
  // erase() answers how many names it removed, so one line both demands the extra table and takes
  // it out before the comparison below.
  EXPECT_EQ(actual.erase("cat_asset_total"), 1u);
  // The photo index's full-text table and the tables it keeps its index in.
  for (const char* text : {"photo_index_text", "photo_index_text_data", "photo_index_text_idx",
                           "photo_index_text_docsize", "photo_index_text_config"})
    EXPECT_EQ(actual.erase(text), 1u) << text;
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(with([](Connection& c) { return int_of(c, "PRAGMA user_version"); }), kSchemaVersion);
}

TEST_F(FreshSchema, ColumnsMatchInOrderTypeDefaultAndConstraint) {
  for (const auto& t : expected_schema()) {
    SCOPED_TRACE(t.name);
    std::string sql = with([&](Connection& c) {
      return text_of(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", {t.name});
    });
    std::string table_sql = normalise(sql);
    // "notnull" is quoted because NOTNULL is an SQL operator. Sorting by cid gives declaration
    // order, which the loop below relies on.
    auto cols = with([&](Connection& c) {
      return c.query(
          "SELECT name, type, \"notnull\", dflt_value, pk FROM "
          "pragma_table_info(?1) ORDER BY cid",
          {t.name});
    });
    ASSERT_TRUE(cols.ok());
    // Must stop the test on a mismatch, since the loop indexes cols by the expected position.
    ASSERT_EQ(cols->size(), t.columns.size());
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      const auto& want = t.columns[i];
      const auto& got = (*cols)[i];
      SCOPED_TRACE(want.name);
      std::string cons = want.constraints;
      EXPECT_EQ(*got.text_at(0), want.name);
      EXPECT_EQ(*got.text_at(1), want.type);
      EXPECT_EQ(*got.int_at(2) != 0, cons.find("NOT NULL") != std::string::npos);
      EXPECT_EQ(got.text_at(3), declared_default(cons));
      bool single_pk = cons.find("PRIMARY KEY") != std::string::npos;
      auto composite = std::find(t.primary_key.begin(), t.primary_key.end(), want.name);
      // table_info numbers key columns from 1 and reports 0 for the others. With a primary_key of
      // {a, b}, a expects 1, b expects 2 and c expects 0.
      std::int64_t pk_pos = single_pk                          ? 1
                            : composite != t.primary_key.end() ? (composite - t.primary_key.begin()) + 1
                                                               : 0;
      EXPECT_EQ(*got.int_at(4), pk_pos);
      // Checks, collations and reference actions live only in the table's SQL.
      std::string def = normalise(std::string(want.name) + " " + want.type + (cons.empty() ? "" : " " + cons));
      EXPECT_NE(table_sql.find(def), std::string::npos) << def << "\n in: " << table_sql;
    }
  }
}

TEST_F(FreshSchema, ForeignKeysMatchTheirReferencesAndDeleteActions) {
  // Groups 1 to 3 are the parent table, its column and the optional delete action.
  std::regex ref("REFERENCES (\\w+)\\((\\w+)\\)(?: ON DELETE (SET NULL|CASCADE|RESTRICT))?");
  for (const auto& t : expected_schema()) {
    SCOPED_TRACE(t.name);
    std::set<ForeignKey> expected;
    for (const auto& c : t.columns) {
      std::smatch m;
      std::string cons = c.constraints;
      if (std::regex_search(cons, m, ref)) {
        // SQLite reports NO ACTION when no action is declared, so an unmatched third group becomes
        // that text.
        expected.insert({c.name, m[1].str(), m[2].str(), m[3].matched ? m[3].str() : "NO ACTION"});
      }
    }
    auto rows = with([&](Connection& c) {
      // from, table and to are SQL keywords and have to be quoted to be read as column names.
      return c.query("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)", {t.name});
    });
    ASSERT_TRUE(rows.ok());
    std::set<ForeignKey> actual;
    for (const auto& r : *rows) actual.insert({*r.text_at(0), *r.text_at(1), *r.text_at(2), *r.text_at(3)});
    EXPECT_EQ(actual, expected);
  }
}

TEST_F(FreshSchema, NamedIndexesMatchColumnsUniquenessAndConditions) {
  std::set<std::string> all_expected;
  for (const auto& t : expected_schema()) {
    SCOPED_TRACE(t.name);
    for (const auto& idx : t.indexes) {
      SCOPED_TRACE(idx.name);
      all_expected.insert(idx.name);
      // A unique index i on t with columns "a, b" and no condition gives "CREATE UNIQUE INDEX i ON
      // t (a, b)".
      std::string want = std::string("CREATE ") + (idx.unique ? "UNIQUE " : "") + "INDEX " + idx.name + " ON " +
                         t.name + " (" + idx.columns + ")" + (idx.where ? std::string(" WHERE ") + idx.where : "");
      std::string got = with([&](Connection& c) {
        // Asking for the table as well makes an index of the right name on the wrong table fail.
        return text_of(c, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1 AND tbl_name = ?2",
                       {idx.name, t.name});
      });
      EXPECT_EQ(normalise(got), normalise(want));
      auto flags = with([&](Connection& c) {
        return c.query("SELECT \"unique\", partial FROM pragma_index_list(?1) WHERE name = ?2", {t.name, idx.name});
      });
      ASSERT_TRUE(flags.ok());
      ASSERT_EQ(flags->size(), 1u);
      EXPECT_EQ(*(*flags)[0].int_at(0) != 0, idx.unique);
      EXPECT_EQ(*(*flags)[0].int_at(1) != 0, idx.where != nullptr);
    }
  }
  // The loop finds only indexes that are expected; this finds the ones that are not. Indexes
  // SQLite makes itself for UNIQUE and PRIMARY KEY have a NULL sql and are left out.
  auto rows = with(
      [](Connection& c) { return c.query("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"); });
  ASSERT_TRUE(rows.ok());
  std::set<std::string> actual;
  for (const auto& r : *rows) actual.insert(*r.text_at(0));
  // The photo search's order, kept beside the numbered schema.
  EXPECT_EQ(actual.erase("idx_photo_index_sort_order"), 1u);
  EXPECT_EQ(actual, all_expected);
}

TEST_F(FreshSchema, UniqueConstraintsMatch) {
  for (const auto& t : expected_schema()) {
    SCOPED_TRACE(t.name);
    std::set<std::vector<std::string>> expected(t.uniques.begin(), t.uniques.end());
    for (const auto& c : t.columns) {
      // A UNIQUE on the column itself counts as a list of one column, beside the table-level lists
      // in uniques.
      if (std::string(c.constraints).find("UNIQUE") != std::string::npos) expected.insert({c.name});
    }
    // Origin 'u' marks indexes made by a UNIQUE constraint, as against CREATE INDEX or a primary
    // key. Their names are generated, so column lists are compared instead.
    auto lists = with(
        [&](Connection& c) { return c.query("SELECT name FROM pragma_index_list(?1) WHERE origin = 'u'", {t.name}); });
    ASSERT_TRUE(lists.ok());
    std::set<std::vector<std::string>> actual;
    for (const auto& l : *lists) {
      auto cols = with([&](Connection& c) {
        return c.query("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {*l.text_at(0)});
      });
      ASSERT_TRUE(cols.ok());
      std::vector<std::string> names;
      for (const auto& r : *cols) names.push_back(*r.text_at(0));
      actual.insert(names);
    }
    EXPECT_EQ(actual, expected);
  }
}

TEST_F(FreshSchema, SeedsExactlyTheThirteenSettings) {
  auto rows = with([](Connection& c) { return c.query("SELECT key, value FROM settings ORDER BY key"); });
  ASSERT_TRUE(rows.ok());
  std::map<std::string, std::string> got;
  for (const auto& r : *rows) got[*r.text_at(0)] = r.text_at(1).value_or("<null>");
  // The neighbouring raw strings join into one line of JSON, which must match the stored text byte
  // for byte, key order included.
  std::map<std::string, std::string> want = {
      {"auraface_confidence_level", "low"},
      {"auto_stamp_threshold", "0.35"},
      {"blur_sensitivity", "lenient"},
      {"candidate_noise_floor", "0.25"},
      {"default_stamp_templates",
       R"({"version":1,"joiner":"; ","fields":[{"target":"UserComment","template":"{event_id}","enabled":true},)"
       R"({"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},)"
       R"({"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},)"
       R"({"target":"PersonInImage","template":"{person_name}","enabled":true}]})"},
      {"detect_status", "idle"},
      {"detection_quality_threshold", "0.70"},
      {"inference_mode", "auto"},
      {"match_threshold", "0.25"},
      {"min_bbox_pct_of_largest", "0.6"},
      {"voice_memo_transcribe", "true"},
      {"vps_api_key", ""},
  };
  // Counted before the next line, because operator[] would add a missing vps_base_url. That
  // setting need only be non-empty; the other twelve are compared exactly.
  ASSERT_EQ(got.size(), 13u);
  EXPECT_FALSE(got["vps_base_url"].empty());
  got.erase("vps_base_url");
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tvl::db::test
