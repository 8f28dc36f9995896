// The stored form of caption template sets: the reader's exact refusals with
// their places, unknown members, the array form and the compact writer.
#include "templates/template_set.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "contract/templates/records.h"

namespace tvl::templates {
namespace {

// One complete field in object form, spliced as text into a larger set below, next to a field in
// array form.
constexpr const char* kField = R"({"target":"Keywords","template":"{team}","enabled":true})";

TEST(TemplateSetReader, RefusalsNameWhatAndWhere) {
  struct Case {
    const char* label;
    std::string text;
    std::string error;
  };
  // Columns count from 1. A refused value is placed at its last character: 4294967296 starts at
  // column 12 and is refused at 21. A missing member shows only once the object ends, so its place
  // is the closing brace. Input that runs out is placed one past the end, as with the single blank
  // on line two, which gives column 2. In the row with two accented letters the brace is the 27th
  // character but the 29th byte, so a byte count would fail there.
  const std::vector<Case> cases = {
      {"empty text", "", "EOF while parsing a value at line 1 column 1"},
      {"blank text", "  \n ", "EOF while parsing a value at line 2 column 2"},
      {"missing version, at the closing brace", R"({"joiner":"; ","fields":[]})",
       "missing field `version` at line 1 column 27"},
      {"missing joiner on line two", "{\"version\":1,\n\"fields\":[]}", "missing field `joiner` at line 2 column 12"},
      {"missing template in a field", R"({"version":1,"joiner":"","fields":[{"target":"Keywords","enabled":true}]})",
       "missing field `template` at line 1 column 71"},
      {"duplicate version, at the second key", R"({"version":1,"version":2,"joiner":"","fields":[]})",
       "duplicate field `version` at line 1 column 22"},
      {"lower-case target",
       R"({"version":1,"joiner":"","fields":[{"target":"keywords","template":"","enabled":true}]})",
       "unknown variant `keywords`, expected one of `UserComment`, `Keywords`, `Caption-Abstract`, `PersonInImage` "
       "at line 1 column 55"},
      {"negative version", R"({"version":-1,"joiner":"","fields":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"fractional version", R"({"version":1.5,"joiner":"","fields":[]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {"version of 2^32", R"({"version":4294967296,"joiner":"","fields":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"version as text", R"({"version":"1","joiner":"","fields":[]})",
       "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {"enabled as text", R"({"version":1,"joiner":"","fields":[{"target":"Keywords","template":"","enabled":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 85"},
      {"fields as an object", R"({"version":1,"joiner":"","fields":{}})",
       "invalid type: map, expected a sequence at line 1 column 36"},
      {"text after the set", R"({"version":1,"joiner":"","fields":[]} x)", "trailing characters at line 1 column 39"},
      {"a number as the set", "7", "invalid type: integer `7`, expected struct TemplateSet at line 1 column 1"},
      {"columns count characters, not bytes", "{\"joiner\":\"\xC3\xA9\xC3\xA9\",\"fields\":[]}",
       "missing field `version` at line 1 column 27"},
      {"a comma where a key belongs", R"({"version":1,,})", "key must be a string at line 1 column 14"},
      {"broken value", R"({"version":tru})", "expected value at line 1 column 12"},
  };
  // An accepted text ends the test at once, because error() is read next; a wrong message only
  // marks its row, and the remaining rows still run.
  for (const Case& c : cases) {
    auto r = parse_template_set(c.text);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error().message(), c.error) << c.label;
  }
}

TEST(TemplateSetReader, AcceptsUnknownMembersWhiteSpaceAndTheArrayForm) {
  // The unknown member holds an array inside an object, so skipping it has to consume a whole
  // nested value before "version" can be read. Blanks stand before and after colons and commas,
  // and also around the whole set. The second field is an array, whose items are taken by position
  // as target, template and enabled.
  const std::string spaced = std::string(" {\n \"extra\": {\"x\": [1]},\n \"version\" : 1 , \"joiner\":\"; \",") +
                             "\"fields\":[" + kField + ",[\"UserComment\",\"{event_id}\",false]]}\n\t";
  auto set = parse_template_set(spaced);
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(set->version, 1u);
  EXPECT_EQ(set->joiner, "; ");
  ASSERT_EQ(set->fields.size(), 2u);
  EXPECT_EQ(set->fields[0], (FieldTemplate{"Keywords", "{team}", true}));
  EXPECT_EQ(set->fields[1], (FieldTemplate{"UserComment", "{event_id}", false}));

  // The set itself may be an array too, in the order version, joiner, fields. 4294967295 is 2^32 -
  // 1, the largest u32, and so the accepted neighbour of the 2^32 refused above.
  auto array = parse_template_set(R"([4294967295, "", []])");
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(array->version, 4294967295u);
  auto escaped = parse_template_set(R"({"version":1,"joiner":"\u00e9\ud83d\ude00\n","fields":[]})");
  ASSERT_TRUE(escaped.ok()) << escaped.error().message();
  EXPECT_EQ(escaped->joiner, "\xC3\xA9\xF0\x9F\x98\x80\n");
}

TEST(TemplateSetWriter, WritesCompactlyInKeyOrderAndReadsBack) {
  const TemplateSet builtin = builtin_default_set();
  const std::string text = to_text(builtin);
  // Comparing the whole text pins the key order, the field order and the absence of blanks outside
  // strings, so a change to the built-in set or to the writer's layout shows up here. The disabled
  // field is written out like the others, not dropped.
  EXPECT_EQ(text,
            R"({"version":1,"joiner":"; ","fields":[{"target":"UserComment","template":"{event_id}","enabled":true},)"
            R"({"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},)"
            R"({"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},)"
            R"({"target":"PersonInImage","template":"{person_name}","enabled":true}]})");
  auto back = parse_template_set(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, builtin);
}

// The page's reader (generated) and the stored-text reader say the same
// words, the stored one with a place; only the page's refuses a key the set
// does not have, at any depth, where the stored one skips it.
TEST(TemplateSetReaders, ThePageReaderRefusesWhatTheStoredReaderSkipsAndOtherwiseAgrees) {
  struct Case {
    const char* label;
    std::string text;
    std::string stored;  // empty: the stored reader takes it
    std::string page;
  };
  // Both messages are given without a place. Each text must be well-formed JSON, since the page's
  // side parses it into a tree first; broken syntax belongs in the table of the stored reader
  // above. Only the two rows with an unknown key leave `stored` empty, and every row has a `page`
  // message because the page's reader refuses them all.
  const std::vector<Case> cases = {
      {"an unknown key of the set", R"({"version":1,"joiner":"","fields":[],"extra":1})", "",
       "unknown field `extra`, expected one of `version`, `joiner`, `fields`"},
      {"an unknown key of a field",
       R"({"version":1,"joiner":"","fields":[{"target":"Keywords","template":"","enabled":true,"enabeld":false}]})", "",
       "unknown field `enabeld`, expected one of `target`, `template`, `enabled`"},
      {"the fields left out", R"({"version":1,"joiner":""})", "missing field `fields`", "missing field `fields`"},
      {"a lower-case target",
       R"({"version":1,"joiner":"","fields":[{"target":"keywords","template":"","enabled":true}]})",
       "unknown variant `keywords`, expected one of `UserComment`, `Keywords`, `Caption-Abstract`, `PersonInImage`",
       "unknown variant `keywords`, expected one of `UserComment`, `Keywords`, `Caption-Abstract`, `PersonInImage`"},
      {"a version as text", R"({"version":"1","joiner":"","fields":[]})", "invalid type: string \"1\", expected u32",
       "invalid type: string \"1\", expected u32"},
      {"a version of 2^32", R"({"version":4294967296,"joiner":"","fields":[]})",
       "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u32"},
      {"a flag as text", R"({"version":1,"joiner":"","fields":[{"target":"Keywords","template":"","enabled":1}]})",
       "invalid type: integer `1`, expected a boolean", "invalid type: integer `1`, expected a boolean"},
  };
  const std::regex place(" at line \\d+ column \\d+$");
  for (const Case& c : cases) {
    auto stored = parse_template_set(c.text);
    if (c.stored.empty()) {
      EXPECT_TRUE(stored.ok()) << c.label << ": " << stored.error().message();
    } else {
      ASSERT_FALSE(stored.ok()) << c.label;
      EXPECT_EQ(std::regex_replace(stored.error().message(), place, ""), c.stored) << c.label;
    }
    // The page's reader gets an already parsed tree, in which lines and columns no longer exist,
    // so its message is compared as it stands.
    auto page = from_json<TemplateSet>(Json::parse(c.text));
    ASSERT_FALSE(page.ok()) << c.label;
    EXPECT_EQ(page.error().message(), c.page) << c.label;
  }
  // What the writer makes, the page's reader takes back whole.
  auto back = from_json<TemplateSet>(to_json(builtin_default_set()));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, builtin_default_set());
}

}  // namespace
}  // namespace tvl::templates
