// The tag ledger and the camera-serial sets through the real dispatcher on a
// real database: merging adds, rejections, order, qualifiers and purges; set
// names, column counts and whole-row replacement.
#include <gtest/gtest.h>

#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

// Rosters and versions are inserted with plain SQL, while tags go in and out through the commands.
// A test has to fill roster_ before it calls csv, which sends that id with each add.
class TagLedger : public OrgCommands {
 protected:
  // Ids grow, so MAX(id) read right after the insert is the new row. The version helper works the
  // same way.
  std::int64_t roster() {
    exec("INSERT INTO rosters (name) VALUES ('R')");
    return count("SELECT MAX(id) FROM rosters");
  }
  std::int64_t version(std::int64_t roster_id) {
    exec("INSERT INTO roster_versions (roster_id) VALUES (" + std::to_string(roster_id) + ")");
    return count("SELECT MAX(id) FROM roster_versions");
  }
  // Keys in extra replace the defaults or are added to them: a "source" of "user" is sent in place
  // of "quick_tag". File, roster and code stay the same unless overridden, so repeated calls
  // address one tag.
  Json csv(const Json& extra = Json::object()) {
    Json args = {{"filePath", "/p/a.jpg"}, {"rosterId", roster_}, {"rosterCode", "12"}, {"source", "quick_tag"}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return ok("photo_iptc_tags_add_csv_row", args);
  }
  Json list(const std::string& path = "/p/a.jpg") { return ok("photo_iptc_tags_list", {{"filePath", path}}); }
  std::int64_t roster_ = 0;
};

TEST_F(TagLedger, AddsMergeIntoTheExistingRowAndKeepTheFirstPin) {
  roster_ = roster();
  const auto v1 = version(roster_), v2 = version(roster_);
  Json first = csv();
  EXPECT_EQ(first["sort_order"], 1);
  EXPECT_EQ(first["hide_number"], false);
  // The keys are collected in the order the answer lists them, so a moved column fails the test as
  // well as a missing one.
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "file_path", "tag_kind", "roster_id", "roster_code", "subject_id",
                                            "source", "created_at", "sort_order", "roster_version_id", "frozen_json",
                                            "hide_number", "qualifier"}));
  // The same file, roster and code find the existing row. Its id and its first source stay, while
  // the hide flag is updated and the empty version pin is filled in.
  Json again = csv({{"hideNumber", true}, {"rosterVersionId", v1}, {"source", "user"}});
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["source"], "quick_tag");
  EXPECT_EQ(again["hide_number"], true);
  EXPECT_EQ(again["roster_version_id"], v1);
  Json third = csv({{"rosterVersionId", v2}});
  EXPECT_EQ(third["hide_number"], true) << "left alone without hideNumber";
  EXPECT_EQ(third["roster_version_id"], v1) << "an existing pin stays";

  // Codes compare exactly; the first frozen text is kept.
  Json upper = ok("photo_iptc_tags_add_common_code", {{"filePath", "/p/a.jpg"}, {"code", "A1"}, {"source", "user"}});
  EXPECT_EQ(upper["frozen_json"], nullptr);
  // The row was added without a frozen text, so this add fills the null; the next one offers a
  // different text and must not replace what is there.
  Json frozen = ok("photo_iptc_tags_add_common_code",
                   {{"filePath", "/p/a.jpg"}, {"code", "A1"}, {"source", "user"}, {"frozenJson", "[\"x\"]"}});
  EXPECT_EQ(frozen["frozen_json"], "[\"x\"]");
  ok("photo_iptc_tags_add_common_code",
     {{"filePath", "/p/a.jpg"}, {"code", "A1"}, {"source", "user"}, {"frozenJson", "[\"y\"]"}});
  ok("photo_iptc_tags_add_common_code", {{"filePath", "/p/a.jpg"}, {"code", "a1"}, {"source", "user"}});
  Json rows = list();
  // One CSV row, "A1" and "a1" make three: the repeats of "A1" merged, while the lower-case code
  // got a row of its own.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["frozen_json"], "[\"x\"]");
  // Seven adds succeeded for these three rows, yet the numbers run 1, 2, 3: an add that merges
  // uses up no number.
  EXPECT_EQ(column(rows, "sort_order"), (std::vector<Json>{1, 2, 3}));

  // No roster 999 exists. The text is SQLite's own, passed on unchanged, so its wording is set by
  // the library.
  EXPECT_EQ(fails("photo_iptc_tags_add_csv_row",
                  {{"filePath", "/p/b.jpg"}, {"rosterId", 999}, {"rosterCode", "1"}, {"source", "user"}}),
            "FOREIGN KEY constraint failed");
}

// Every argument of the family's tag adds and writes is read by its generated
// reader: a wrong type, a missing key and a misspelt key inside a record, at
// any depth, are refused by name and nothing is stored or written.
TEST_F(TagLedger, ArgumentFaultsAreRefusedByName) {
  roster_ = roster();
  const Json tag = {{"filePath", "/p/a.jpg"}, {"source", "user"}};
  const auto with = [](Json args, const Json& extra) {
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  };
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // The frozenJson cases check two layers: an array in place of the string fails on the argument's
  // type, while the string ["Ann",null] is valid JSON and fails only when its items are read. The
  // metadata cases put the fault inside an item, and then inside a field record of an item.
  const Case cases[] = {
      {"photo_iptc_tags_add_csv_row", with(tag, {{"rosterId", roster_}}),
       "invalid args `rosterCode` for command `photo_iptc_tags_add_csv_row`: command photo_iptc_tags_add_csv_row "
       "missing required key rosterCode"},
      {"photo_iptc_tags_add_csv_row", with(tag, {{"rosterId", roster_}, {"rosterCode", 12}}),
       "invalid args `rosterCode` for command `photo_iptc_tags_add_csv_row`: invalid type: integer `12`, expected a "
       "string"},
      {"photo_iptc_tags_add_csv_row", with(tag, {{"rosterId", roster_}, {"rosterCode", "12"}, {"hideNumber", "yes"}}),
       "invalid args `hideNumber` for command `photo_iptc_tags_add_csv_row`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"photo_iptc_tags_add_csv_row",
       with(tag, {{"rosterId", roster_}, {"rosterCode", "12"}, {"rosterVersionId", 1.5}}),
       "invalid args `rosterVersionId` for command `photo_iptc_tags_add_csv_row`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"photo_iptc_tags_add_common_code", with(tag, {{"code", "A1"}, {"frozenJson", Json::array({"x"})}}),
       "invalid args `frozenJson` for command `photo_iptc_tags_add_common_code`: invalid type: sequence, expected a "
       "string"},
      {"photo_iptc_tags_add_common_code", with(tag, {{"code", "A1"}, {"frozenJson", R"(["Ann",null])"}}),
       "invalid args `frozenJson` for command `photo_iptc_tags_add_common_code`: invalid value: the JSON text of "
       "`frozenJson`: invalid type: null, expected a string"},
      {"photo_iptc_tags_add_common_code", with(tag, {{"code", "A1"}, {"frozenJson", R"({"b":"Ann"})"}}),
       "invalid args `frozenJson` for command `photo_iptc_tags_add_common_code`: invalid value: the JSON text of "
       "`frozenJson`: invalid type: map, expected a sequence"},
      {"photo_iptc_tags_add_subject",
       {{"filePath", "/p/a.jpg"}, {"subjectId", 1}},
       "invalid args `source` for command `photo_iptc_tags_add_subject`: command photo_iptc_tags_add_subject missing "
       "required key source"},
      {"metadata_apply_resolved",
       {{"items", {{{"file_path", "/p/a.jpg"}, {"fields", Json::array()}, {"field", 1}}}}},
       "invalid args `items` for command `metadata_apply_resolved`: unknown field `field`, expected one of "
       "`file_path`, `fields`"},
      {"metadata_apply_resolved",
       {{"items",
         {{{"file_path", "/p/a.jpg"}, {"fields", {{{"tag", "XMP-dc:Title"}, {"value", "x"}, {"lists", true}}}}}}}},
       "invalid args `items` for command `metadata_apply_resolved`: unknown field `lists`, expected one of `tag`, "
       "`value`, `list`"},
      {"metadata_export_xmp",
       {{"xmpPath", "/p/out.xmp"}, {"fields", {{{"tag", "XMP-dc:Title"}, {"value", "x"}, {"list", "no"}}}}},
       "invalid args `fields` for command `metadata_export_xmp`: invalid type: string \"no\", expected a boolean"},
  };
  // Whole texts are compared, so a change in a reader's wording or in the order of the expected
  // keys shows up here.
  for (const auto& c : cases) EXPECT_EQ(fails(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  EXPECT_EQ(list().size(), 0u);
}

TEST_F(TagLedger, RejectionsReplaceTagsAndOutliveEveryPurge) {
  const auto school = org("School");
  const auto ann = subject(school, "P1", "Ann");
  const auto bob = subject(school, "P2", "Bob");
  const Json file = {{"filePath", "/p/a.jpg"}};
  // A rejection is a row in the same ledger as the tags and takes a sort number, here 1, which is
  // why the code added next gets 2.
  ok("photo_iptc_tags_reject_subject", {{"filePath", "/p/a.jpg"}, {"subjectId", ann}});
  Json code = ok("photo_iptc_tags_add_common_code", {{"filePath", "/p/a.jpg"}, {"code", "Q"}, {"source", "user"}});
  EXPECT_EQ(code["sort_order"], 2) << "after the rejection's number";
  ok("photo_iptc_tags_remove", {{"id", code["id"]}});
  // Tagging a subject ends its rejection before the new number is chosen: the file then has no
  // rows, so the tag gets 1 and not 2.
  Json tag = ok("photo_iptc_tags_add_subject", {{"filePath", "/p/a.jpg"}, {"subjectId", ann}, {"source", "user"}});
  EXPECT_EQ(tag["sort_order"], 1) << "the rejection it ended no longer counts";
  EXPECT_EQ(column(list(), "tag_kind"), (std::vector<Json>{"vorlink_subject"}));
  // The first call turns the tag into a rejection; the second finds that rejection and adds no
  // duplicate.
  ok("photo_iptc_tags_reject_subject", {{"filePath", "/p/a.jpg"}, {"subjectId", ann}});
  ok("photo_iptc_tags_reject_subject", {{"filePath", "/p/a.jpg"}, {"subjectId", ann}});
  Json rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["tag_kind"], "rejected_subject");
  EXPECT_EQ(rows[0]["source"], "vorlink_reject");

  ok("photo_iptc_tags_add_subject", {{"filePath", "/p/a.jpg"}, {"subjectId", bob}, {"source", "user"}});
  ok("photo_iptc_tags_add_common_code", {{"filePath", "/p/a.jpg"}, {"code", "X"}, {"source", "user"}});
  // Bob's tag and the code "X" are deleted and counted; Ann's rejection is neither. The second
  // purge therefore returns 0 while one row is still listed.
  EXPECT_EQ(ok("photo_iptc_tags_purge_for_file", file), 2);
  EXPECT_EQ(ok("photo_iptc_tags_purge_for_file", file), 0);
  EXPECT_EQ(list().size(), 1u);
  ok("photo_iptc_tags_add_common_code", {{"filePath", "/p/b.jpg"}, {"code", "X"}, {"source", "user"}});
  ok("photo_iptc_tags_add_common_code", {{"filePath", "/p/c.jpg"}, {"code", "X"}, {"source", "user"}});
  // /p/a.jpg has only its rejection left, so the 2 comes from the single code on each of the other
  // files.
  EXPECT_EQ(ok("photo_iptc_tags_purge_for_files", {{"filePaths", {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}}}), 2);
  // An empty list purges nothing; it is not read as all files.
  EXPECT_EQ(ok("photo_iptc_tags_purge_for_files", {{"filePaths", Json::array()}}), 0);

  // Deleting a subject takes its tags and rejections with it.
  ok("photo_iptc_tags_add_subject", {{"filePath", "/p/d.jpg"}, {"subjectId", bob}, {"source", "user"}});
  // The subject is deleted with plain SQL, not through a command, so the database itself has to
  // remove the dependent rows.
  exec("DELETE FROM subjects WHERE id = " + std::to_string(bob));
  EXPECT_TRUE(list("/p/d.jpg").empty());
}

TEST_F(TagLedger, OrderAndQualifier) {
  std::vector<std::int64_t> ids;
  for (const char* code : {"a", "b", "c"}) {
    ids.push_back(
        ok("photo_iptc_tags_add_common_code", {{"filePath", "/p/a.jpg"}, {"code", code}, {"source", "u"}})["id"]
            .get<std::int64_t>());
  }
  // Only c and a are named. The row left out, b, follows them, and the whole file is renumbered: c
  // gets 1, a gets 2, b gets 3.
  ok("photo_iptc_tags_set_order", {{"filePath", "/p/a.jpg"}, {"orderedIds", {ids[2], ids[0]}}});
  EXPECT_EQ(column(list(), "id"), (std::vector<Json>{ids[2], ids[0], ids[1]}));
  EXPECT_EQ(column(list(), "sort_order"), (std::vector<Json>{1, 2, 3}));
  ok("photo_iptc_tags_set_order", {{"filePath", "/p/a.jpg"}, {"orderedIds", Json::array()}});
  EXPECT_EQ(column(list(), "id"), (std::vector<Json>{ids[2], ids[0], ids[1]}));

  // Surrounding blanks are trimmed. After the reorder ids[0] is the second row, hence the index 1.
  ok("photo_iptc_tags_set_qualifier", {{"id", ids[0]}, {"qualifier", "  left "}});
  EXPECT_EQ(list()[1]["qualifier"], "left");
  // A text that is blank after trimming is stored as null, not as an empty string.
  ok("photo_iptc_tags_set_qualifier", {{"id", ids[0]}, {"qualifier", " \t"}});
  EXPECT_EQ(list()[1]["qualifier"], nullptr);
  ok("photo_iptc_tags_remove", {{"id", ids[1]}});
  // Removing an id that does not exist is no error; three rows less the one real removal leave
  // two.
  ok("photo_iptc_tags_remove", {{"id", 9999}});
  EXPECT_EQ(list().size(), 2u);
}

// Adds nothing to the base fixture; the separate type gives these tests a suite of their own.
class BrantleSets : public OrgCommands {};

TEST_F(BrantleSets, NamesCountsAndRowReplacementAreAllOrNothing) {
  const auto id =
      ok("brantle_sets_create", {{"input", {{"name", "  Bodies "}, {"column_count", 3}}}}).get<std::int64_t>();
  Json set = ok("brantle_sets_get", {{"id", id}});
  EXPECT_EQ(set["name"], "Bodies");
  EXPECT_EQ(set["column_labels_json"], "{}");
  EXPECT_EQ(set["match_keys_json"], "[]");
  EXPECT_EQ(set["description"], nullptr);
  // "BODIES" clashes with the stored "Bodies", so names are unique without regard to case. Only
  // the SQLite keyword is searched for, not the full message.
  EXPECT_NE(fails("brantle_sets_create", {{"input", {{"name", "BODIES"}, {"column_count", 2}}}}).find("UNIQUE"),
            std::string::npos);
  // A set has at most six columns, col_a to col_f; 7 is refused by a constraint in the database.
  EXPECT_NE(fails("brantle_sets_create", {{"input", {{"name", "x"}, {"column_count", 7}}}}).find("CHECK"),
            std::string::npos);
  EXPECT_EQ(ok("brantle_sets_get", {{"id", 999}}), nullptr);

  auto row = [](const char* value, int key = 0) {
    return Json{{"key_index", key}, {"match_value", value}, {"col_b", "B"}, {"sort_index", 0}};
  };
  // Two rows are sent and one is stored: " 123 " is trimmed to "123", and the row whose match
  // value is blank is skipped.
  ok("brantle_set_rows_replace", {{"setId", id}, {"rows", {row(" 123 "), row("  ")}}});
  Json rows = ok("brantle_set_rows_list", {{"setId", id}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["match_value"], "123");
  EXPECT_EQ(ok("brantle_sets_list")[0]["row_count"], 1);
  // "ab" and "AB" under the same key index count as duplicates. The call has to fail as one unit:
  // if the old rows were deleted for good before the clash, the stored "123" would be lost.
  EXPECT_FALSE(call("brantle_set_rows_replace", {{"setId", id}, {"rows", {row("ab"), row("AB")}}}).ok);
  EXPECT_EQ(ok("brantle_set_rows_list", {{"setId", id}}).size(), 1u) << "the old rows remain";
  EXPECT_EQ(fails("brantle_set_rows_replace", {{"setId", 999}, {"rows", {row("1")}}}), "FOREIGN KEY constraint failed");

  ok("brantle_sets_update", {{"input",
                              {{"id", id},
                               {"name", "Bodies"},
                               {"column_count", 2},
                               {"column_labels_json", "{}"},
                               {"match_keys_json", "[]"},
                               {"sort_index", 1}}}});
  EXPECT_EQ(ok("brantle_set_rows_list", {{"setId", id}}).size(), 1u);
  ok("brantle_sets_delete", {{"id", id}});
  // The count runs over the table itself, so it would also find rows left behind without a set.
  EXPECT_EQ(count("SELECT COUNT(*) FROM brantle_set_rows"), 0);
  EXPECT_TRUE(ok("brantle_set_rows_list", {{"setId", id}}).empty());
}

// Each of the five value columns is stored and listed under its own key; an
// absent or null column stays null, and a key the row does not have is
// refused rather than dropped.
TEST_F(BrantleSets, EveryValueColumnKeepsItsOwnValue) {
  const auto id = ok("brantle_sets_create", {{"input", {{"name", "Cols"}, {"column_count", 6}}}}).get<std::int64_t>();
  ok("brantle_set_rows_replace", {{"setId", id},
                                  {"rows",
                                   {{{"key_index", 2},
                                     {"match_value", "SN1"},
                                     {"col_b", "b"},
                                     {"col_c", "c"},
                                     {"col_d", nullptr},
                                     {"col_e", "e"},
                                     {"col_f", "f"},
                                     {"sort_index", 4}}}}});
  Json rows = ok("brantle_set_rows_list", {{"setId", id}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["set_id"], id);
  EXPECT_EQ(rows[0]["key_index"], 2);
  EXPECT_EQ(rows[0]["sort_index"], 4);
  const std::pair<const char*, Json> expected[] = {
      {"col_b", "b"}, {"col_c", "c"}, {"col_d", nullptr}, {"col_e", "e"}, {"col_f", "f"}};
  // Each filled column carries its own letter, so two swapped columns would show; col_d is sent as
  // null and must be listed as null.
  for (const auto& [key, value] : expected) EXPECT_EQ(rows[0][key], value) << key;

  const std::string refused =
      fails("brantle_set_rows_replace",
            {{"setId", id}, {"rows", {{{"key_index", 0}, {"match_value", "SN2"}, {"col_g", "g"}, {"sort_index", 0}}}}});
  EXPECT_NE(refused.find("unknown field `col_g`"), std::string::npos) << refused;
  EXPECT_EQ(ok("brantle_set_rows_list", {{"setId", id}}).size(), 1u) << "the refused call changed nothing";
}

// The two JSON texts of a set: what the page sends must hold its document
// (a misspelt or mistyped key at any depth, or text that is no JSON, is
// refused naming the text's key and stores nothing); what is stored goes out
// as the very text stored, even where it no longer holds one.
TEST_F(BrantleSets, TheJsonTextsAreCheckedWhenSentAndAnsweredAsStored) {
  const std::string labels = R"({"col_b":"Photographer","col_c":"Body"})";
  // The two raw literals join into one JSON array. The second step reads from the folder and has
  // neither tag nor label, which is accepted for that source.
  const std::string keys =
      R"([{"source":"exif","tag":"ExifIFD:SerialNumber","transform":"exact","fills":["col_b"],"label":"Serial"},)"
      R"({"source":"folder","transform":"contains","fills":["col_b","col_c"]}])";
  auto input = [&](const std::string& l, const std::string& k) {
    return Json{
        {"name", "Bodies"}, {"column_count", 3}, {"column_labels_json", l}, {"match_keys_json", k}, {"sort_index", 0}};
  };
  const auto id = ok("brantle_sets_create", {{"input", input(labels, keys)}}).get<std::int64_t>();
  Json set = ok("brantle_sets_get", {{"id", id}});
  // The comparison is on text, so a store that parsed and rewrote the JSON would fail on a change
  // of spacing or key order.
  EXPECT_EQ(set["column_labels_json"], labels);
  EXPECT_EQ(set["match_keys_json"], keys);
  // The array form of a record reads positionally, so "[]" holds no labels.
  Json empty = input("[]", "[]");
  // Set names are unique, so the second set needs another one. It also brings the table to two
  // sets, the count expected after the refusals.
  empty["name"] = "Empty";
  ok("brantle_sets_create", {{"input", empty}});

  struct Case {
    const char* label;
    const char* key;
    std::string text;
    std::string refusal;  // after "the JSON text of `key`: "
  };
  // The column in the syntax error follows from the text: {"col_b":"B" has 12 characters, so the
  // missing brace is reported at column 13. The exif step without its tag stands second, after a
  // valid folder step, so checking the first step alone would miss it. A null tag counts as
  // missing.
  const std::vector<Case> cases = {
      {"a column the set does not have", "column_labels_json", R"({"col_g":"G"})",
       "unknown field `col_g`, expected one of `col_b`, `col_c`, `col_d`, `col_e`, `col_f`"},
      {"a label that is no text", "column_labels_json", R"({"col_b":5})",
       "invalid type: integer `5`, expected a string"},
      {"labels that are no JSON", "column_labels_json", R"({"col_b":"B")",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 13"},
      {"a misspelt key inside a step", "match_keys_json",
       R"([{"source":"folder","transform":"exact","fills":[],"lable":"x"}])",
       "unknown field `lable`, expected one of `source`, `tag`, `transform`, `fills`, `label`"},
      {"an unknown source", "match_keys_json", R"([{"source":"disk","transform":"exact","fills":[]}])",
       "unknown variant `disk`, expected one of `exif`, `folder`, `filename`, `original_filename`"},
      {"fills that are no list", "match_keys_json", R"([{"source":"folder","transform":"exact","fills":"col_b"}])",
       "invalid type: string \"col_b\", expected a sequence"},
      {"steps that are no list", "match_keys_json", R"({"source":"folder"})", "invalid type: map, expected a sequence"},
      {"an exif step without its tag", "match_keys_json",
       R"([{"source":"folder","transform":"exact","fills":[]},{"source":"exif","transform":"exact","fills":["col_b"]}])",
       "missing field `tag` (required when `source` is \"exif\")"},
      {"an exif step whose tag is null", "match_keys_json",
       R"([{"source":"exif","tag":null,"transform":"prefix","fills":["col_c"]}])",
       "missing field `tag` (required when `source` is \"exif\")"},
      {"a step filling a column no set has", "match_keys_json",
       R"([{"source":"folder","transform":"exact","fills":["col_b","col_g"]}])",
       "unknown variant `col_g`, expected one of `col_b`, `col_c`, `col_d`, `col_e`, `col_f`"},
      {"a step filling the match column", "match_keys_json",
       R"([{"source":"filename","transform":"exact","fills":["col_a"]}])",
       "unknown variant `col_a`, expected one of `col_b`, `col_c`, `col_d`, `col_e`, `col_f`"},
  };
  for (const Case& c : cases) {
    // Starting from valid input each time leaves one fault per case. The unused name "Other" keeps
    // the uniqueness rule from being the cause.
    Json bad = input(labels, keys);
    bad[c.key] = c.text;
    bad["name"] = "Other";
    const std::string key = c.key;
    EXPECT_EQ(fails("brantle_sets_create", {{"input", bad}}),
              "invalid args `input` for command `brantle_sets_create`: invalid value: the JSON text of `" + key +
                  "`: " + c.refusal)
        << c.label;
    // An update needs the id as well. Both commands must refuse the same text, with messages that
    // differ only in the command's name.
    bad["id"] = id;
    EXPECT_EQ(fails("brantle_sets_update", {{"input", bad}}),
              "invalid args `input` for command `brantle_sets_update`: invalid value: the JSON text of `" + key +
                  "`: " + c.refusal)
        << c.label;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM brantle_sets"), 2) << "no refused set was stored";
  set = ok("brantle_sets_get", {{"id", id}});
  EXPECT_EQ(set["name"], "Bodies") << "no refused update was stored";
  EXPECT_EQ(set["match_keys_json"], keys);

  // A stored text that holds no document (an older version's, or one edited
  // by hand) is answered as it is: the page reads it as no labels and no steps.
  exec("UPDATE brantle_sets SET column_labels_json = 'not json', match_keys_json = '{\"x\":1}' WHERE id = " +
       std::to_string(id));
  // The SQL above bypasses the check made on sent texts. Reading must not insist on a valid
  // document, or one damaged text would make the whole set unreadable.
  set = ok("brantle_sets_get", {{"id", id}});
  EXPECT_EQ(set["column_labels_json"], "not json");
  EXPECT_EQ(set["match_keys_json"], R"({"x":1})");
  EXPECT_EQ(ok("brantle_sets_list")[0]["column_labels_json"], "not json");
}

}  // namespace
}  // namespace tvl::commands::test
