#include "features/search/search_query.h"

#include "index_fixture.h"

namespace tvl::features::search::test {
namespace {

std::vector<std::string> texts(const db::Params& params) {
  std::vector<std::string> out;
  for (const auto& p : params) {
    if (auto t = p.as_text()) out.push_back(*t);
    if (auto i = p.as_int()) out.push_back(std::to_string(*i));
  }
  return out;
}

const std::string kBase =
    "SELECT file_path, mtime, file_size, capture_at, persons, keywords, title, headline, description FROM photo_index "
    "WHERE 1=1";
const std::string kAnywhere =
    " AND (persons_lc LIKE ?1 OR keywords_lc LIKE ?1 OR title_lc LIKE ?1 OR headline_lc LIKE ?1 OR description_lc "
    "LIKE ?1)";

TEST(SearchStatement, NumbersEachClauseAfterTheOnesBeforeIt) {
  struct Case {
    const char* label;
    IndexQuery query;
    std::string sql_tail;
    std::vector<std::string> params;
  };
  IndexQuery worked;
  worked.anywhere = "  Jane Doe ";
  worked.folder = "/games/";
  worked.date_from = 1700000000;
  IndexQuery two;
  two.anywhere = "ÉLISE";
  two.persons = "Jane";
  IndexQuery spaces;
  spaces.anywhere = "   ";
  spaces.title = " Cup ";
  IndexQuery limits;
  limits.limit = 50000;
  limits.date_to = 5;
  IndexQuery folder_only;
  folder_only.folder = "/games//";
  const std::string top = "\xF4\x8F\xBF\xBF";
  const Case cases[] = {
      {"worked example",
       worked,
       kAnywhere + " AND file_path > ?2 AND file_path < ?3 AND COALESCE(capture_at, mtime) >= ?4"
                   " ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?5",
       {"%jane doe%", "/games/", "/games/" + top, "1700000000", "2000"}},
      {"anywhere and persons",
       two,
       kAnywhere + " AND persons_lc LIKE ?2 ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?3",
       {"%élise%", "%jane%", "2000"}},
      {"blank anywhere adds nothing",
       spaces,
       " AND title_lc LIKE ?1 ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?2",
       {"%cup%", "2000"}},
      {"limit lowered",
       limits,
       " AND COALESCE(capture_at, mtime) <= ?1 ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?2",
       {"5", "10000"}},
      {"trailing separators",
       folder_only,
       " AND file_path > ?1 AND file_path < ?2 ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?3",
       {"/games/", "/games/" + top, "2000"}},
  };
  for (const auto& c : cases) {
    const SearchStatement s = build_search(c.query);
    EXPECT_EQ(s.sql, kBase + c.sql_tail) << c.label;
    EXPECT_EQ(texts(s.params), c.params) << c.label;
  }
}

TEST(SearchQueryArgument, ReadsAnObjectOrAnArrayOfTenValues) {
  auto object = from_json<IndexQuery>(Json::parse(R"({"anywhere":"a","limit":7})"));
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object->limit, 7u);
  auto misspelt = from_json<IndexQuery>(Json::parse(R"({"anywhere":"a","limt":7})"));
  ASSERT_FALSE(misspelt.ok()) << "a misspelt key would search without its condition";
  EXPECT_NE(misspelt.error().message().find("unknown field `limt`"), std::string::npos) << misspelt.error().message();
  auto array = from_json<IndexQuery>(Json::parse(R"(["a",null,null,null,null,null,"/p",1,2,3])"));
  ASSERT_TRUE(array.ok()) << array.error().full();
  EXPECT_EQ(array->folder, "/p");
  EXPECT_EQ(array->date_to, 2);
  struct Bad {
    const char* json;
    const char* message;
  } bad[] = {
      {R"(["a"])", "invalid length 1, expected struct IndexQuery with 10 elements"},
      {R"({"date_from":1.5})", "invalid type"},
      {R"({"limit":-1})", "invalid value"},
      {R"({"limit":4294967296})", "invalid value"},
      {R"("text")", "invalid type"},
  };
  for (const auto& b : bad) {
    auto r = from_json<IndexQuery>(Json::parse(b.json));
    ASSERT_FALSE(r.ok()) << b.json;
    EXPECT_NE(r.error().message().find(b.message), std::string::npos) << b.json << ": " << r.error().message();
  }
}

class Search : public IndexTest {
 protected:
  std::vector<std::string> found(const IndexQuery& q) {
    auto hits = search_index(*pool_, q);
    EXPECT_TRUE(hits.ok()) << hits.error().full();
    std::vector<std::string> out;
    if (hits.ok())
      for (const auto& h : *hits) out.push_back(h.file_path);
    return out;
  }
  static IndexQuery anywhere(const std::string& text) {
    IndexQuery q;
    q.anywhere = text;
    return q;
  }
};

TEST_F(Search, MatchesUnderscoresAsAnyCharacterAndOrdersNewestFirst) {
  const std::string space = indexed("1.jpg", "a b", 100);
  const std::string x = indexed("2.jpg", "axb", std::nullopt, 300);  // ordered by its mtime
  const std::string under = indexed("3.jpg", "a_b", 200);
  indexed("4.jpg", "ab", 400);
  EXPECT_EQ(found(anywhere("A_B")), (std::vector<std::string>{x, under, space}));
}

TEST_F(Search, DropsHitsWhoseFileIsGoneWithoutPruningThem) {
  const std::string kept = indexed("kept.jpg", "Ann", 2);
  const std::string gone = indexed("gone.jpg", "Ann", 1);
  const std::string folder = indexed("folder.jpg", "Ann", 3);
  std::filesystem::remove(gone);
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  EXPECT_EQ(found(anywhere("ann")), std::vector<std::string>{kept});
  EXPECT_TRUE(has_row(gone));
}

TEST_F(Search, TheFolderFilterTakesOnlyPathsUnderThatExactFolder) {
  const std::string in = indexed("games/a.jpg", "Ann", 1);
  const std::string deep = indexed("games/day2/b.jpg", "Ann", 2);
  indexed("games2/c.jpg", "Ann", 3);
  indexed("Games/d.jpg", "Ann", 4);
  indexed("gamesXd/e.jpg", "Ann", 5);
  IndexQuery q = anywhere("ann");
  q.folder = (root() / "games").string() + "/";
  EXPECT_EQ(found(q), (std::vector<std::string>{deep, in}));
}

TEST_F(Search, DateBoundsAreInclusiveAndLimitsCapTheRows) {
  const std::string early = indexed("early.jpg", "Ann", 100);
  const std::string mid = indexed("mid.jpg", "Ann", 200);
  indexed("late.jpg", "Ann", 300);
  IndexQuery q = anywhere("ann");
  q.date_from = 100;
  q.date_to = 200;
  EXPECT_EQ(found(q), (std::vector<std::string>{mid, early}));
  q.limit = 0;
  EXPECT_TRUE(found(q).empty());
  IndexQuery all;
  all.limit = 50000;
  EXPECT_EQ(found(all).size(), 3u);
}

}  // namespace
}  // namespace tvl::features::search::test
