/*
 * Follows a search query through its stages: JSON is read into an IndexQuery, build_search turns
 * its filters into SQL with numbered parameters, text_match turns its texts into a full-text
 * expression, and search_index answers with rows. The plain TEST cases compare strings, numbers
 * and messages and touch no index. The TEST_F cases first write rows and files through the
 * fixture, then compare the file paths found. There a row without its file is not enough, because
 * a hit is returned only while its file exists.
 */
#include "features/search/search_query.h"

#include "contract/features/search/records.h"
#include "features/search/search_text.h"
#include "index_fixture.h"

namespace tvl::features::search::test {
namespace {

// Flattens text and integer parameters into one list of strings, so a case can state them all in
// order. A parameter that is neither adds nothing, which shows up as a shorter list. The number 5
// and the text "5" look the same here.
std::vector<std::string> texts(const db::Params& params) {
  std::vector<std::string> out;
  for (const auto& p : params) {
    if (auto t = p.as_text()) out.push_back(*t);
    if (auto i = p.as_int()) out.push_back(std::to_string(*i));
  }
  return out;
}

// The start that every statement must match to the letter, column order included. The constant
// condition lets each filter begin with " AND", whichever of them comes first.
const std::string kBase =
    "SELECT file_path, mtime, file_size, capture_at, persons, keywords, title, headline, description FROM photo_index "
    "WHERE 1=1";
// A placeholder's number depends on which filters are set: the limit is ?4 after a folder and a
// start date, but ?2 when only an end date stands before it.
TEST(SearchStatement, NumbersEachClauseAfterTheOnesBeforeIt) {
  struct Case {
    const char* label;
    IndexQuery query;
    std::string sql_tail;
    std::vector<std::string> params;
  };
  IndexQuery worked;
  worked.anywhere = "  Jane Doe ";  // answered by the text table, not in this statement
  worked.folder = "/games/";
  worked.date_from = 1700000000;
  IndexQuery limits;
  limits.limit = 50000;
  limits.date_to = 5;
  IndexQuery folder_only;
  // Two trailing separators must give the same bounds as one: both queries end up with "/games/"
  // as the lower bound.
  folder_only.folder = "/games//";
  // Appended to the folder, these bytes form the upper bound of a range over path text.
  // "/games/a.jpg" lies between the bounds, while "/games2/a.jpg" sorts after both, since "2"
  // comes after "/".
  const std::string top = "\xF4\x8F\xBF\xBF";
  // A query without a limit gets 2000, and one asking for 50000 is lowered to 10000. The limit is
  // bound last, after the filter values.
  const Case cases[] = {
      {"folder and date",
       worked,
       " AND file_path > ?1 AND file_path < ?2 AND COALESCE(capture_at, mtime) >= ?3"
       " ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?4",
       {"/games/", "/games/" + top, "1700000000", "2000"}},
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

// Each word of a free text or a title becomes its own prefix term, and the terms are joined by
// AND. A person's name stays together as one phrase whose last word is a prefix, with runs of
// spaces reduced to one.
TEST(SearchText, TypedWordsBecomeQuotedPrefixesAndAPersonAPhrase) {
  struct Case {
    const char* label;
    IndexQuery query;
    std::optional<std::string> match;
  };
  // Takes a pointer to the member to set, so a case in the table can build its one-text query in
  // place.
  const auto with = [](auto field, const char* text) {
    IndexQuery q;
    q.*field = text;
    return q;
  };
  IndexQuery two;
  two.anywhere = "ÉLISE";
  two.persons = " Jane  Doe ";
  IndexQuery spaces;
  // Blank text adds no term, so the expression holds the two title words alone.
  spaces.anywhere = "   ";
  spaces.title = " Cup final";
  // Quoting makes operators plain words: OR is searched for as typed, and a quote inside a word is
  // doubled. When the text is punctuation alone, there is no expression at all rather than an
  // empty one.
  const Case cases[] = {
      {"words", with(&IndexQuery::anywhere, "  Jane Doe "), "(\"Jane\"*) AND (\"Doe\"*)"},
      {"anywhere and a person", two, "(\"ÉLISE\"*) AND (persons : \"Jane Doe\"*)"},
      {"a column's words", spaces, "(title : \"Cup\"*) AND (title : \"final\"*)"},
      {"syntax stays text", with(&IndexQuery::anywhere, "a\"b OR (c*"), "(\"a\"\"b\"*) AND (\"OR\"*) AND (\"(c*\"*)"},
      {"punctuation alone", with(&IndexQuery::anywhere, " %% - _ "), std::nullopt},
      {"no text", IndexQuery{}, std::nullopt},
      // A NUL would end the quoted term inside the full-text parser.
      {"control characters split words",
       with(&IndexQuery::anywhere,
            "Jane\x01"
            "Doe\x7f"
            "Cup\t\x1b[2J"),
       "(\"Jane\"*) AND (\"Doe\"*) AND (\"Cup\"*) AND (\"[2J\"*)"},
      {"C1 controls too",
       with(&IndexQuery::anywhere,
            "a\xC2\x9B"
            "b"),
       "(\"a\"*) AND (\"b\"*)"},
  };
  for (const auto& c : cases) {
    auto match = text_match(c.query);
    ASSERT_TRUE(match.ok()) << c.label << ": " << match.error().full();
    EXPECT_EQ(*match, c.match) << c.label;
  }
  IndexQuery nul;
  // The length is given because construction from a plain C string would stop at the NUL and leave
  // only "Jane": 4 letters, the NUL and 3 letters make 8.
  nul.anywhere = std::string("Jane\0Doe", 8);
  EXPECT_EQ(*text_match(nul), std::optional<std::string>("(\"Jane\"*) AND (\"Doe\"*)"));
}

// The caps hold for the texts of one query together, and refuse with a text
// that names them, before anything is tokenised.
TEST(SearchText, QueriesPastTheCapsAreRefusedNamingThem) {
  // Each word takes three bytes with its space, so 65 words are 195 bytes, and the word cap is
  // reached long before the byte cap.
  const auto words = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "w" + std::to_string(i % 10) + " ";
    return out;
  };
  struct Case {
    const char* label;
    std::optional<std::string> anywhere, persons, title;
    std::string refusal;  // empty: accepted
  };
  // The sums sit just past each cap: 30 + 30 + 5 is 65 words, a, b and c with 62 more are 65
  // again, and 4000 + 97 is 4097 bytes. A single word of 4096 bytes is still accepted.
  const Case cases[] = {
      {"64 words", words(64), std::nullopt, std::nullopt, ""},
      {"65 words", words(65), std::nullopt, std::nullopt, "at most 64 words"},
      {"64 words over three texts and one more", words(30), words(30), words(5), "at most 64 words"},
      {"a tab or NUL splits words too", std::string(64, '\t') + "a\tb" + std::string("\0c ", 3) + words(62),
       std::nullopt, std::nullopt, "at most 64 words"},
      {"4096 bytes", std::string(4096, 'a'), std::nullopt, std::nullopt, ""},
      {"4097 bytes in two texts", std::string(4000, 'a'), std::string(97, 'b'), std::nullopt, "at most 4096 bytes"},
      {"8 MB of words", std::string(8'000'000, 'a'), std::nullopt, std::nullopt, "at most 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    IndexQuery q;
    q.anywhere = c.anywhere;
    q.persons = c.persons;
    q.title = c.title;
    auto match = text_match(q);
    if (c.refusal.empty()) {
      EXPECT_TRUE(match.ok()) << match.error().full();
    } else {
      ASSERT_FALSE(match.ok());
      EXPECT_NE(match.error().full().find(c.refusal), std::string::npos) << match.error().full();
    }
  }
}

TEST(SearchQueryArgument, ReadsAnObjectOrAnArrayOfTenValues) {
  auto object = from_json<IndexQuery>(Json::parse(R"({"anywhere":"a","limit":7})"));
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object->limit, 7u);
  auto misspelt = from_json<IndexQuery>(Json::parse(R"({"anywhere":"a","limt":7})"));
  ASSERT_FALSE(misspelt.ok()) << "a misspelt key would search without its condition";
  EXPECT_NE(misspelt.error().message().find("unknown field `limt`"), std::string::npos) << misspelt.error().message();
  // In the array form the position takes the place of the key: the folder is the seventh value and
  // date_to the ninth.
  auto array = from_json<IndexQuery>(Json::parse(R"(["a",null,null,null,null,null,"/p",1,2,3])"));
  ASSERT_TRUE(array.ok()) << array.error().full();
  EXPECT_EQ(array->folder, "/p");
  EXPECT_EQ(array->date_to, 2);
  // A value of the wrong JSON kind, or a fraction for a date, is an "invalid type". A whole number
  // outside the limit's range is an "invalid value": -1, or 4294967296, one more than 32 unsigned
  // bits hold.
  struct Bad {
    const char* json;
    const char* message;
  } bad[] = {
      {R"(["a"])", "invalid length 1, expected struct IndexQuery with 10 elements"},
      {R"(["a",null,null,null,null,null,"/p",1,2])", "invalid length 9, expected struct IndexQuery with 10 elements"},
      {R"(["a",null,null,null,null,null,"/p",1,2,3,4])",
       "invalid length 11, expected struct IndexQuery with 10 elements"},
      {R"({"folder":"/p","date_from":1,"keywords":["x"]})", "invalid type"},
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
  // Returns paths in the order the search gave them, so callers check ranking too. A failed search
  // marks the test as failed and yields an empty list, so a test that expects no hits cannot pass
  // because of an error.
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

TEST_F(Search, FindsWordsByTheirBeginningInEveryTextNewestFirst) {
  // Sets the two texts by an UPDATE after the row is indexed, so finding them also requires the
  // full-text side to follow changes to existing rows.
  const auto row = [&](const std::string& rel, std::optional<std::int64_t> capture, const db::Value& keywords,
                       const db::Value& description) {
    const std::string path = indexed(rel, "Ann Lee", capture);
    exec("UPDATE photo_index SET keywords = ?1, description = ?2 WHERE file_path = ?3", {keywords, description, path});
    return path;
  };
  const std::string caption = row("1.jpg", 300, nullptr, "Second half at Riverside");
  const std::string keyword = row("2.jpg", 200, "soccer, Riverside Raj", nullptr);
  const std::string old = row("3.jpg", -5000, "Riverside", nullptr);             // before 1970
  const std::string far = row("4.jpg", 99999999999, nullptr, "riverside park");  // a broken clock's year
  // Its time lies between those of the caption and keyword rows, so it would appear in the middle
  // of the lists below if a match inside a word counted.
  const std::string inside = row("5.jpg", 250, "Theriverside", nullptr);
  EXPECT_EQ(found(anywhere("Riverside")), (std::vector<std::string>{far, caption, keyword, old}));
  EXPECT_EQ(found(anywhere("riv")), (std::vector<std::string>{far, caption, keyword, old}));
  EXPECT_EQ(found(anywhere("side")), std::vector<std::string>{});
  EXPECT_EQ(found(anywhere("theriverside")), std::vector<std::string>{inside});
  // Both words must occur in the same row, and only one row has "Raj".
  EXPECT_EQ(found(anywhere("riverside raj")), std::vector<std::string>{keyword});
  // The words may match in different columns: "ann" in the persons, "riverside" in the keywords or
  // the description.
  EXPECT_EQ(found(anywhere("ann RIVERSIDE")).size(), 4u);
  // Letters are matched without their accents and case.
  const std::string accented = indexed("6.jpg", "Åsa Öberg", 10);
  EXPECT_EQ(found(anywhere("asa oberg")), std::vector<std::string>{accented});
  EXPECT_EQ(found(anywhere("ÖBERG")), std::vector<std::string>{accented});
  // Text that looks like the full-text syntax is looked for as typed.
  for (const char* odd : {"\"", "AND", "NEAR(", "ann*", "-ann", "persons:ann", "^ann"})
    EXPECT_TRUE(search_index(*pool_, anywhere(odd)).ok()) << odd;
  // Rows written by any writer are found: an upsert with new texts, a rename.
  exec("UPDATE photo_index SET file_path = ?1 WHERE file_path = ?2", {caption + ".moved", caption});
  // The file has to move along with its row, or the search would drop the hit as a missing file.
  std::filesystem::rename(caption, caption + ".moved");
  // Only the description changes, so the row is still found by its keywords and now by the new
  // text as well.
  exec("UPDATE photo_index SET description = 'Cup final' WHERE file_path = ?1", {keyword});
  EXPECT_EQ(found(anywhere("riverside")), (std::vector<std::string>{far, caption + ".moved", keyword, old}));
  EXPECT_EQ(found(anywhere("cup")), std::vector<std::string>{keyword});
}

TEST_F(Search, DropsHitsWhoseFileIsGoneWithoutPruningThem) {
  const std::string kept = indexed("kept.jpg", "Ann", 2);
  const std::string gone = indexed("gone.jpg", "Ann", 1);
  const std::string folder = indexed("folder.jpg", "Ann", 3);
  std::filesystem::remove(gone);
  std::filesystem::remove(folder);
  // The path exists again, but as a directory, which does not count as the photo's file.
  std::filesystem::create_directory(folder);
  EXPECT_EQ(found(anywhere("ann")), std::vector<std::string>{kept});
  // The hit is left out of the answer only; its row stays in the index.
  EXPECT_TRUE(has_row(gone));
}

// Subfolders belong to the folder, but names that merely begin like it, or differ in case, do not.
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
  // Zero is a real limit that returns no rows; it does not fall back to the default.
  q.limit = 0;
  EXPECT_TRUE(found(q).empty());
  // A query with no text and no filter lists every indexed row, up to the limit.
  IndexQuery all;
  all.limit = 50000;
  EXPECT_EQ(found(all).size(), 3u);
}

}  // namespace
}  // namespace tvl::features::search::test
