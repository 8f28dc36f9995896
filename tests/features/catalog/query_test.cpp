// The catalog filter, count, list and detail on rows written straight into
// a real database: words and wildcards, folder rules, date bounds, the four
// sorts, the limit clamp and the refusals.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "features/catalog/catalog_fixture.h"
#include "features/catalog/catalog_store.h"
#include "support/build_paths.h"
#include "support/spaced_words.h"

namespace tvl::commands::catalog::test {
namespace {

// Puts rows in through the store functions, so a test picks capture times, paths and roles without
// needing real photos. Card is mounted at the photos folder and Archive at a path this class never
// creates, which is what makes Archive's files offline.
class CatalogQueries : public CatalogCommands {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the lines below use the inherited pool_, photos_ and
    // dir_.
    CatalogCommands::SetUp();
    card_ = volume("uuid:card", "Card", photos_.string());
    archive_ = volume("uuid:arch", "Archive", (dir_.path() / "unplugged").string());
  }
  std::int64_t volume(const std::string& uuid, const std::string& label, const std::string& mount) {
    auto id = pool_->write([&](db::Connection& c) { return db::catalog::upsert_volume(c, uuid, label, mount, {}); });
    EXPECT_TRUE(id.ok());
    // A failed write is recorded as a test failure and gives id 0, so the test carries on with an
    // id that matches no volume it made.
    return std::move(id).value_or(0);
  }
  // An asset with one instance per (volume, rel_path, role).
  std::int64_t asset(std::string hash, std::optional<std::int64_t> capture,
                     const std::vector<std::tuple<std::int64_t, std::string, std::string>>& files,
                     db::catalog::MetaColumns meta = {}) {
    // Tests pass short tags, padded here with zeros to 64 characters. Tags must stay distinct
    // after padding: "a1" and "a10" would become the same hash.
    hash.resize(64, '0');
    // The return type is spelled out because TRY may leave with an error while the last line
    // returns a plain id.
    auto id = pool_->write([&](db::Connection& c) -> Result<std::int64_t> {
      const auto a = TRY(db::catalog::insert_asset(c, hash, capture));
      TRY(db::catalog::merge_asset_meta(c, a, meta));
      for (const auto& [vol, rel, role] : files) {
        // Only the last path component is stored as the file name, so "2024/game/IMG_7.jpg" is
        // found by name as IMG_7.jpg.
        TRY(db::catalog::upsert_file_instance(c, a, vol, rel, fs::path(rel).filename().string(), 10, role));
      }
      return a;
    });
    EXPECT_TRUE(id.ok()) << id.error().full();
    return std::move(id).value_or(0);
  }
  // Takes the filter by copy, because it adds the limit and offset that the commands require. It
  // runs the list and the count on the same filter and expects them to agree, which holds only
  // while a test has at most 100 matches.
  std::vector<std::int64_t> ids(Json filter) {
    filter["limit"] = 100;
    filter["offset"] = 0;
    std::vector<std::int64_t> out;
    for (const auto& row : ok("catalog_list", {{"filter", filter}})) out.push_back(row["asset_id"]);
    const Json n = ok("catalog_count", {{"filter", filter}});
    EXPECT_EQ(n.get<std::size_t>(), out.size()) << filter.dump();
    return out;
  }

  std::int64_t card_ = 0, archive_ = 0;
};

// Words of one filter must all match the same asset, though each may do so in a different column.
// "smith img_7" finds a1 through its people and its file name, while "alice top" finds nothing,
// because alice is only in a1 and top only in a5.
TEST_F(CatalogQueries, FilterTable) {
  db::catalog::MetaColumns alice;
  alice.people = R"(["Alice Smith"])";
  alice.city = "Oslo";
  db::catalog::MetaColumns bob;
  bob.keywords = R"(["abc"])";
  bob.state = "Viken";
  const auto a1 = asset("a1", 100, {{card_, "2024/game/IMG_7.jpg", "original"}}, alice);
  const auto a2 = asset("a2", 200, {{card_, "2024.jpg", "original"}}, bob);
  const auto a3 = asset("a3", 300, {{card_, "2024x/c.jpg", "original"}});
  // Without a capture time this asset sorts last and falls outside any date bound. It has files on
  // both volumes, yet must be listed once.
  const auto a4 = asset("a4", std::nullopt, {{card_, "50%_off/d.jpg", "original"}, {archive_, "e.jpg", "original"}});
  // It shares capture time 200 with a2, and the expected lists put the asset inserted later first.
  const auto a5 = asset("a5", 200, {{archive_, "top.jpg", "original"}});

  struct Case {
    const char* label;
    Json filter;
    std::vector<std::int64_t> want;  // in capture-desc order
  };
  // An underscore in a search word matches any one character, so "a_c" finds "abc", but in a
  // folder both it and the percent sign stand for themselves. The last case gives its length, 12,
  // because a plain string literal would end at the NUL: five letters, the NUL, five letters and
  // the escape character.
  const std::vector<Case> cases = {
      {"empty filter matches all", Json::object(), {a3, a5, a2, a1, a4}},
      {"word in people", {{"text", "alice"}}, {a1}},
      {"two words, people and file name", {{"text", "smith img_7"}}, {a1}},
      {"one of two words only", {{"text", "alice top"}}, {}},
      {"underscore stays a wildcard", {{"text", "a_c"}}, {a2}},
      {"words without letters or digits add nothing", {{"text", " - & "}}, {a3, a5, a2, a1, a4}},
      {"place over city and state", {{"place", "oslo"}}, {a1}},
      {"place words may match two columns", {{"place", "viken"}}, {a2}},
      {"file name words", {{"filename", "top"}}, {a5}},
      {"folder at any depth, not 2024.jpg nor 2024x", {{"folder", "2024"}, {"folder_volume_id", card_}}, {a1}},
      {"empty folder is the volume's top level", {{"folder", ""}, {"folder_volume_id", card_}}, {a2}},
      {"percent and underscore in a folder are literal", {{"folder", "50%_off"}, {"folder_volume_id", card_}}, {a4}},
      {"folder without its volume adds nothing", {{"folder", "2024"}}, {a3, a5, a2, a1, a4}},
      {"volume", {{"volume_id", archive_}}, {a5, a4}},
      {"date bounds are inclusive and drop undated assets", {{"date_from", 200}, {"date_to", 200}}, {a5, a2}},
      {"a NUL or other control character splits words", {{"text", std::string("alice\0smith\x1b", 12)}}, {a1}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.filter), c.want) << c.label;
}

TEST_F(CatalogQueries, FourSortsListRowsWithVolumesAndOnlineState) {
  // The RAW decides this asset's name, so it sorts as z.CR2, after c.jpg. Were the JPEG to name
  // it, b.jpg would come before c.jpg and both file name orders below would change.
  const auto a1 = asset("b1", 100, {{card_, "b.jpg", "jpeg"}, {card_, "z.CR2", "raw"}});
  const auto a2 = asset("b2", 100, {{archive_, "A.jpg", "original"}});
  // With no files the name is empty, which puts it first in filename-asc. With no capture time it
  // comes last in both capture orders.
  const auto a3 = asset("b3", std::nullopt, {});
  // The file is on both volumes but makes one row, which is online because Card alone is
  // reachable.
  const auto a4 = asset("b4", 50, {{card_, "c.jpg", "original"}, {archive_, "c.jpg", "original"}});
  struct Case {
    const char* sort;
    std::vector<std::int64_t> want;
  };
  // a1 and a2 tie at 100, and the tie follows the direction of the sort: a2 leads in capture-desc
  // and a1 in capture-asc.
  for (const auto& c : std::vector<Case>{{"capture-desc", {a2, a1, a4, a3}},
                                         {"capture-asc", {a4, a1, a2, a3}},
                                         {"filename-asc", {a3, a2, a4, a1}},
                                         {"filename-desc", {a1, a4, a2, a3}}}) {
    EXPECT_EQ(ids({{"sort", c.sort}}), c.want) << c.sort;
  }
  const Json rows = ok("catalog_list", {{"filter", {{"sort", "filename-desc"}, {"limit", 10}, {"offset", 0}}}});
  EXPECT_EQ(rows[0]["filename"], "z.CR2");  // the RAW names the asset
  EXPECT_EQ(rows[0]["online"], true);
  EXPECT_EQ(rows[1]["volumes"], Json({"Archive", "Card"}));
  EXPECT_EQ(rows[2]["online"], false);  // only on the unplugged Archive
  EXPECT_EQ(rows[3]["filename"], "");
  EXPECT_EQ(rows[3]["volumes"], Json::array());
  // This pins the number of keys in a row, so adding a column to the list has to change it.
  EXPECT_EQ(rows[0].size(), 13u);
}

// The fields of one `export type <name> = { ... };` of the interface, with
// their TypeScript types, in declared order.
std::vector<std::pair<std::string, std::string>> interface_fields(const std::string& file, const std::string& name) {
  // A file that cannot be opened reads as empty text, so the search below finds nothing and the
  // result is an empty list, which the caller must check for.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto start = all.find("export type " + name + " = {");
  if (start == std::string::npos) return {};
  // The closing brace counts only at the start of a line, so an indented one inside the type does
  // not end it early.
  const auto end = all.find("\n};", start);
  std::stringstream body(all.substr(start, end - start));
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  std::getline(body, line);
  while (std::getline(body, line)) {
    // This is a line splitter, not a TypeScript parser: it expects one field per line. "  people:
    // string[] | null;" gives the key "people" and the type "string[] | null", and a line without
    // a colon is skipped.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    std::string type = line.substr(colon + 1);
    type.erase(0, type.find_first_not_of(' '));
    if (!type.empty() && type.back() == ';') type.pop_back();
    out.emplace_back(key, type);
  }
  return out;
}

bool has_type(const Json& v, std::string_view type) {
  // The suffix " | null" is 7 characters long. Cutting it off and calling again lets "string[] |
  // null" accept null or whatever "string[]" accepts.
  if (type.ends_with(" | null")) return v.is_null() || has_type(v, type.substr(0, type.size() - 7));
  // Only integers pass, so a value stored as 1.0 would not count as a number here.
  if (type == "number") return v.is_number_integer();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "string[]")
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& item) { return item.is_string(); });
  // A type name not handled above fails, so a new kind of field in the interface has to be added
  // here before the test can pass.
  return false;
}

TEST_F(CatalogQueries, ListRowsHaveTheShapeOfTheInterfacesType) {
  db::catalog::MetaColumns tagged;
  tagged.people = R"(["Sofía Núñez","Ann Lee"])";
  tagged.keywords = R"(["U12"])";
  db::catalog::MetaColumns odd;
  odd.people = "Bo Ek";  // not a JSON array: kept as one name
  asset("s1", 3, {{card_, "tagged.jpg", "original"}}, tagged);
  asset("s2", 2, {{card_, "odd.jpg", "original"}}, odd);
  asset("s3", 1, {{card_, "bare.jpg", "original"}});
  const auto fields = interface_fields(tvl::test::source_path(TVL_UI_SOURCE "/host/contract.ts"), "CatalogListRow");
  // If the type were renamed or moved, no fields would be found, and this stops with a clear
  // failure before the rows are compared with nothing.
  ASSERT_FALSE(fields.empty());
  const Json rows = ok("catalog_list", {{"filter", {{"limit", 10}, {"offset", 0}}}});
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dump());
    std::vector<std::string> keys, declared;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    for (const auto& [key, type] : fields) {
      declared.push_back(key);
      // Fatal, because indexing a constant JSON object with a key it lacks is undefined.
      ASSERT_TRUE(row.contains(key)) << key;
      EXPECT_TRUE(has_type(row[key], type)) << key << " is not " << type;
    }
    // The lists are compared in sequence, so an extra key, a missing key or a different order
    // fails.
    EXPECT_EQ(keys, declared);
  }
  // No sort is given, so rows come newest first: capture times 3, 2 and 1 are tagged, odd and
  // bare.
  EXPECT_EQ(rows[0]["people"], Json({"Sofía Núñez", "Ann Lee"}));
  EXPECT_EQ(rows[0]["keywords"], Json({"U12"}));
  EXPECT_EQ(rows[1]["people"], Json({"Bo Ek"}));
  // An asset without people answers null rather than an empty array.
  EXPECT_EQ(rows[2]["people"], nullptr);
}

TEST_F(CatalogQueries, LimitZeroListsOneAndBadArgumentsAreRefused) {
  asset("c1", 1, {{card_, "x.jpg", "original"}});
  asset("c2", 2, {{card_, "y.jpg", "original"}});
  // Limit 0 is raised to one row and the negative offset does not skip or fail, whereas the count
  // below ignores both and answers 2.
  EXPECT_EQ(ok("catalog_list", {{"filter", {{"limit", 0}, {"offset", -5}}}}).size(), 1u);
  EXPECT_EQ(ok("catalog_count", {{"filter", {{"limit", 0}, {"offset", 0}}}}), 2);
  EXPECT_EQ(fails("catalog_list", {{"filter", {{"sort", "newest"}, {"limit", 1}, {"offset", 0}}}}),
            "invalid args `filter` for command `catalog_list`: unknown variant `newest`, expected one of "
            "`capture-desc`, `capture-asc`, `filename-asc`, `filename-desc`");
  // Leaving the sort out is allowed, but an explicit null is refused.
  EXPECT_NE(
      fails("catalog_list", {{"filter", {{"sort", nullptr}, {"limit", 1}, {"offset", 0}}}}).find("invalid type: null"),
      std::string::npos);
  // The count requires a limit although its value does not affect the answer.
  EXPECT_EQ(fails("catalog_count", {{"filter", {{"offset", 0}}}}),
            "invalid args `filter` for command `catalog_count`: missing field `limit`");
  // A misspelt filter key is refused rather than read as no condition.
  EXPECT_NE(fails("catalog_list", {{"filter", {{"volumeId", 1}, {"limit", 1}, {"offset", 0}}}})
                .find("unknown field `volumeId`"),
            std::string::npos);
  EXPECT_EQ(fails("catalog_asset_detail", {{"assetId", 42}}), "asset 42: Query returned no rows");
}

// Filters past the caps are refused by the list and the count alike, with a
// text that names the cap, however the words are spread over the texts.
TEST_F(CatalogQueries, FiltersPastTheCapsAreRefusedNamingThem) {
  asset("c1", 1, {{card_, "x.jpg", "original"}});
  // Makes n different words, "w0 w1 w2 " and so on, so repeats cannot lower the number.
  const auto words = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "w" + std::to_string(i) + " ";
    return out;
  };
  struct Case {
    const char* label;
    Json filter;
    const char* refusal;
  };
  // In the first case neither text passes 64 on its own, but 40 + 25 = 65 does. The 100,000 words
  // break both caps and must be refused for their bytes, and the single long word breaks only the
  // byte cap.
  const Case cases[] = {
      {"65 words in two texts", {{"text", words(40)}, {"person", words(25)}}, "at most 64 words"},
      {"100,000 words", {{"keyword", words(100000)}}, "at most 4096 bytes"},
      {"4097 bytes", {{"filename", std::string(4097, 'x')}}, "at most 4096 bytes"},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"catalog_list", "catalog_count"}) {
      Json filter = c.filter;
      filter["limit"] = 10;
      filter["offset"] = 0;
      const std::string why = fails(cmd, {{"filter", filter}});
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.label << ", " << cmd << ": " << why;
    }
  }
  // Here 40 + 24 = 64 words sits exactly at the cap, so the query runs and simply finds nothing.
  const Json at_cap = {{"text", words(40)}, {"person", words(24)}, {"limit", 10}, {"offset", 0}};
  EXPECT_EQ(ok("catalog_list", {{"filter", at_cap}}).size(), 0u);
  EXPECT_EQ(ok("catalog_count", {{"filter", at_cap}}), 0);
}

// The caps count words where the catalog splits them, at every Unicode
// space and not only at ASCII ones: a query at a cap answers its results, one
// past it the cap's text, whichever field and command, and never the
// database's own (1,000 words once gave "Expression tree is too large").
TEST_F(CatalogQueries, WordsJoinedByUnicodeSpacesCountTowardsTheCaps) {
  db::catalog::MetaColumns meta;
  meta.people = R"(["Abby"])";
  meta.keywords = R"(["abc"])";
  // The 64-word case must find this asset through each of the four fields, so its people, keyword
  // and file name have to keep matching the words that spaced_words makes.
  const auto found = asset("u1", 1, {{card_, "tab.jpg", "original"}}, meta);
  asset("u2", 2, {{card_, "x.jpg", "original"}});
  struct Case {
    const char* label;
    // A word count of 0 asks for as many words as fit, and a byte count of 0 sets no exact length.
    std::size_t words, bytes;
    const char* refusal;  // null: answers `want`
    std::vector<std::int64_t> want;
  };
  // The last two cases keep the word count at its cap and differ by one byte, so only the length
  // can decide between an answer and a refusal.
  const Case cases[] = {
      {"64 words", 64, 0, nullptr, {found}},
      {"65 words", 65, 0, "a search holds at most 64 words", {}},
      {"as many words as 4 KiB holds (1,024 at U+00A0)", 0, 0, "a search holds at most 64 words", {}},
      // No asset holds the lengthened word.
      {"64 words in 4096 bytes", 64, 4096, nullptr, {}},
      {"64 words in 4097 bytes", 64, 4097, "a search holds at most 4096 bytes", {}},
  };
  for (const auto& [join, sep] : tvl::test::unicode_space_joins()) {
    for (const auto& c : cases) {
      for (const char* field : {"text", "person", "keyword", "filename"}) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", join, c.label, field));
        const std::string text = tvl::test::spaced_words(sep, c.words, c.bytes);
        if (c.bytes > 0) {
          // The cap lies between 4096 and 4097 bytes, so a text of any other size would test
          // nothing.
          ASSERT_EQ(text.size(), c.bytes);
        }
        if (c.refusal == nullptr) {
          // Going through ids also checks that the count runs at the cap and agrees with the list.
          EXPECT_EQ(ids({{field, text}}), c.want);
          continue;
        }
        for (const char* cmd : {"catalog_list", "catalog_count"}) {
          EXPECT_THAT(fails(cmd, {{"filter", {{field, text}, {"limit", 10}, {"offset", 0}}}}),
                      ::testing::HasSubstr(c.refusal))
              << cmd;
        }
      }
    }
  }
  // Punctuation splits no word of a filter: 1,365 pieces joined by hyphens
  // are one word that no asset holds, and no engine text either.
  for (const char* field : {"text", "person", "keyword", "filename"}) {
    EXPECT_EQ(ids({{field, tvl::test::spaced_words({"-"}, 0)}}), std::vector<std::int64_t>{}) << field;
  }
  // Words in two fields count together.
  const Json two = {{"text", tvl::test::spaced_words({"\xC2\xA0"}, 32)},
                    {"person", tvl::test::spaced_words({"\xE3\x80\x80"}, 33)},
                    {"limit", 10},
                    {"offset", 0}};
  // 32 words joined by U+00A0 and 33 joined by U+3000 make 65, though each text alone is under the
  // cap.
  EXPECT_THAT(fails("catalog_count", {{"filter", two}}), ::testing::HasSubstr("at most 64 words"));
}

// A query the database cannot run answers a text of the program's own; the
// engine's words go to the log.
TEST_F(CatalogQueries, AQueryTheDatabaseFailsAnswersNoEngineText) {
  asset("f1", 1, {{card_, "tab.jpg", "original"}});
  // Renaming the table makes the search statements fail inside the database, while the connection
  // and the filter itself remain valid.
  pool_->write(
      [](db::Connection& c) { ASSERT_TRUE(c.exec_batch("ALTER TABLE cat_assets RENAME TO cat_assets_gone").ok()); });
  for (const char* cmd : {"catalog_list", "catalog_count"}) {
    const std::string why = fails(cmd, {{"filter", {{"text", "tab"}, {"limit", 10}, {"offset", 0}}}});
    // The whole text is compared, so any engine wording added to it would fail.
    EXPECT_EQ(why, "The search could not be run: the catalog's database refused it (the log names the reason)") << cmd;
  }
}

TEST_F(CatalogQueries, DetailShowsInstancesByRoleWithPathsOnlyWhileOnline) {
  const auto a =
      asset("d1", 5, {{card_, "2024/x.CR2", "raw"}, {card_, "2024/x.jpg", "jpeg"}, {archive_, "x.jpg", "original"}});
  const Json d = ok("catalog_asset_detail", {{"assetId", a}});
  ASSERT_EQ(d["instances"].size(), 3u);
  // Instances come ordered by role, jpeg, original, raw, and not in the order they were written
  // above.
  EXPECT_EQ(d["instances"][0]["role"], "jpeg");
  EXPECT_EQ(d["instances"][0]["absolute_path"], (photos_ / "2024" / "x.jpg").string());
  EXPECT_EQ(d["instances"][1]["role"], "original");
  EXPECT_EQ(d["instances"][1]["volume_label"], "Archive");
  // Archive is not reachable, so there is no path to offer, but its label still tells the user
  // where the file is.
  EXPECT_EQ(d["instances"][1]["absolute_path"], nullptr);
  EXPECT_EQ(d["preview_path"], nullptr);
  // Counts the keys of the metadata; the next test names all 11 of them.
  EXPECT_EQ(d["meta"].size(), 11u);
}

TEST_F(CatalogQueries, DetailAnswersEachStoredFieldUnderItsOwnKey) {
  // Each field gets a different value, so two columns swapped in the query or the reply would show
  // up.
  db::catalog::MetaColumns m;
  m.caption = "cap";
  m.headline = "head";
  m.title = "tit";
  m.city = "Oslo";
  m.state = "Viken";
  m.location = "Arena";
  m.creator = "Ann";
  m.event = "Cup";
  m.category = "SPO";
  m.supp_categories = "FOOT";
  m.personality = "Bo";
  const Json meta =
      ok("catalog_asset_detail", {{"assetId", asset("m1", 1, {{card_, "m.jpg", "original"}}, m)}})["meta"];
  const std::pair<const char*, const char*> cases[] = {
      {"caption", "cap"},  {"headline", "head"},        {"title", "tit"},     {"city", "Oslo"},
      {"state", "Viken"},  {"location", "Arena"},       {"creator", "Ann"},   {"event", "Cup"},
      {"category", "SPO"}, {"supp_categories", "FOOT"}, {"personality", "Bo"}};
  // A missing key reads as null and fails the comparison, naming the key, instead of throwing.
  for (const auto& [key, value] : cases) EXPECT_EQ(meta.value(key, Json()), value) << key;
}

TEST_F(CatalogQueries, BrowsingCommandsCountFoldersSubfoldersAndRoots) {
  asset("e1", 1, {{card_, "a/x.jpg", "original"}});
  asset("e2", 1, {{card_, "a/b/y.jpg", "original"}});
  asset("e3", 1, {{card_, "z.jpg", "original"}});
  const Json folders = ok("catalog_folders");
  // Only the first path component makes a folder here: a/x.jpg and a/b/y.jpg both count under "a",
  // and z.jpg falls under the empty name.
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]["folder"], "");
  EXPECT_EQ(folders[1]["folder"], "a");
  EXPECT_EQ(folders[1]["asset_count"], 2);
  const Json top = ok("catalog_subfolders", {{"volumeId", card_}, {"parent", ""}});
  // The file z.jpg lies directly in the top level and gives no row, since only folders are listed.
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0]["name"], "a");
  EXPECT_EQ(top[0]["has_children"], true);
  const Json under_a = ok("catalog_subfolders", {{"volumeId", card_}, {"parent", "a"}});
  ASSERT_EQ(under_a.size(), 1u);
  // The path is given from the volume's root, so it can be passed back as the next parent.
  EXPECT_EQ(under_a[0]["path"], "a/b");
  EXPECT_EQ(under_a[0]["has_children"], false);
  EXPECT_EQ(ok("catalog_subfolders", {{"volumeId", card_}, {"parent", "a/b"}}), Json::array());
  const Json stats = ok("catalog_stats");
  EXPECT_EQ(stats["asset_count"], 3);
  // Archive counts as a volume although no asset here has a file on it.
  EXPECT_EQ(stats["volume_count"], 2);
}

}  // namespace
}  // namespace tvl::commands::catalog::test
