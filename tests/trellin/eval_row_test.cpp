#include "eval_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace trellin {
namespace {

const std::string kCandidate = R"({"sid":7,"category_id":3,"clusters":[[16711680,25],[255,3]]})";
const std::string kRecord = R"({"row_id":"r1","image_path":"img/a.png","bbox_norm":[0.25,0.5,1,0.125],)"
                            R"("ground_truth_sid":7,"candidates":[)" +
                            kCandidate + "]}";

TEST(EvalRowReader, ReadsAFullRecord) {
  auto row = parse_eval_row(kRecord);
  ASSERT_TRUE(row.ok()) << row.error().message();
  EXPECT_EQ(row->row_id, "r1");
  EXPECT_EQ(row->image_path, "img/a.png");
  EXPECT_EQ(row->bbox_norm, (std::array<double, 4>{0.25, 0.5, 1.0, 0.125}));
  EXPECT_EQ(row->ground_truth_sid, 7);
  ASSERT_EQ(row->candidates.size(), 1u);
  EXPECT_EQ(row->candidates[0].sid, 7);
  EXPECT_EQ(row->candidates[0].category_id, 3);
  ASSERT_EQ(row->candidates[0].clusters.size(), 2u);
  EXPECT_EQ(row->candidates[0].clusters[1].rgb, 255);
  EXPECT_EQ(row->candidates[0].clusters[1].sample_count, 3);
}

TEST(EvalRowReader, AcceptedForms) {
  struct Case {
    std::string label;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"keys in any order, unknown keys ignored",
       R"({"note":{"deep":[1,{"x":null},"s\"",true,-0.5e-3]},"candidates":[],"ground_truth_sid":7,)"
       R"("bbox_norm":[0.25,0.5,1,0.125],"image_path":"img/a.png","row_id":"r1","extra":false})"},
      {"record as an array in declared order", R"(["r1","img/a.png",[0.25,0.5,1,0.125],7,[]])"},
      {"white space between tokens",
       " {\t\"row_id\" :\r\"r1\" , \"image_path\":\"img/a.png\",\"bbox_norm\":[ 0.25 , 0.5,1,"
       "0.125 ] ,\"ground_truth_sid\" : 7,\"candidates\":[ ] } "},
  };
  for (const Case& c : cases) {
    auto row = parse_eval_row(c.text);
    ASSERT_TRUE(row.ok()) << c.label << ": " << row.error().message();
    EXPECT_EQ(row->row_id, "r1") << c.label;
    EXPECT_EQ(row->image_path, "img/a.png") << c.label;
    EXPECT_EQ(row->bbox_norm[3], 0.125) << c.label;
    EXPECT_EQ(row->ground_truth_sid, 7) << c.label;
    EXPECT_TRUE(row->candidates.empty()) << c.label;
  }
}

TEST(EvalRowReader, CandidatesInBothFormsAndExtremeIntegers) {
  const std::string text = R"(["r","p",[0,0,1,1],-9223372036854775808,[)"
                           R"([9223372036854775807,-1,[[1,2],[3,-9223372036854775808]]],)"
                           R"({"clusters":[],"category_id":5,"sid":6,"other":[]}]])";
  auto row = parse_eval_row(text);
  ASSERT_TRUE(row.ok()) << row.error().message();
  EXPECT_EQ(row->ground_truth_sid, std::numeric_limits<std::int64_t>::min());
  ASSERT_EQ(row->candidates.size(), 2u);
  EXPECT_EQ(row->candidates[0].sid, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(row->candidates[0].category_id, -1);
  ASSERT_EQ(row->candidates[0].clusters.size(), 2u);
  EXPECT_EQ(row->candidates[0].clusters[1].sample_count, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(row->candidates[1].sid, 6);
  EXPECT_EQ(row->candidates[1].category_id, 5);
  EXPECT_TRUE(row->candidates[1].clusters.empty());
}

TEST(EvalRowReader, StringEscapes) {
  const std::string text = R"(["a,\"b\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","caf\u00e9.png",[0,0,1,1],1,[]])";
  auto row = parse_eval_row(text);
  ASSERT_TRUE(row.ok()) << row.error().message();
  EXPECT_EQ(row->row_id, "a,\"b\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(row->image_path, "caf\xC3\xA9.png");
}

TEST(EvalRowReader, FaultsWithTheirColumns) {
  struct Case {
    std::string label;
    std::string text;
    std::string message;
  };
  const std::string cand = R"({"candidates":[{"sid":1,"category_id":2,"clusters":)";  // 51 bytes
  const std::vector<Case> cases = {
      // Syntax
      {"not JSON", "oops", "expected value at line 1 column 1"},
      {"a word that starts like a literal", "not json", "expected ident at line 1 column 2"},
      {"object cut short", R"({"row_id":"r1")", "EOF while parsing an object at line 1 column 14"},
      {"value cut short", R"({"row_id":)", "EOF while parsing a value at line 1 column 10"},
      {"list cut short", R"({"bbox_norm":[1,2)", "EOF while parsing a list at line 1 column 17"},
      {"string cut short", R"({"row_id":"r1)", "EOF while parsing a string at line 1 column 13"},
      {"key not a string", R"({5:1})", "key must be a string at line 1 column 2"},
      {"missing colon", R"({"row_id"})", "expected `:` at line 1 column 10"},
      {"missing comma", R"({"row_id":"a" "x"})", "expected `,` or `}` at line 1 column 15"},
      {"trailing comma in an object", R"({"row_id":"a",})", "trailing comma at line 1 column 15"},
      {"trailing comma in a list", R"({"note":[1,]})", "trailing comma at line 1 column 12"},
      {"text after the record", kRecord + " x",
       "trailing characters at line 1 column " + std::to_string(kRecord.size() + 2)},
      {"a second record on the line", kRecord + kRecord,
       "trailing characters at line 1 column " + std::to_string(kRecord.size() + 1)},
      {"bad literal", R"({"note":nul})", "expected ident at line 1 column 12"},
      {"leading zero", R"({"ground_truth_sid":01})", "expected `,` or `}` at line 1 column 22"},
      {"bare minus", R"({"ground_truth_sid":-})", "invalid number at line 1 column 22"},
      {"decimal point without digits", R"({"bbox_norm":[1.])", "invalid number at line 1 column 17"},
      {"invalid escape", R"({"row_id":"\q"})", "invalid escape at line 1 column 13"},
      {"lone surrogate", R"({"row_id":"\ud800x"})", "lone leading surrogate in hex escape at line 1 column 17"},
      {"raw control character", "{\"row_id\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a "
       "string at line 1 column 13"},
      {"number out of range", R"({"bbox_norm":[1e400,0,0,0]})", "number out of range at line 1 column 19"},
      {"nesting too deep in an ignored value", "{\"x\":" + std::string(200, '['),
       "recursion limit exceeded at line 1 column 133"},
      // Fields present, absent, twice
      {"missing candidates", R"({"row_id":"r","image_path":"p","bbox_norm":[0,0,1,1],"ground_truth_sid":1})",
       "missing field `candidates` at line 1 column 74"},
      {"empty object", "{}", "missing field `row_id` at line 1 column 2"},
      {"duplicate key", R"({"row_id":"a","row_id":"b"})", "duplicate field `row_id` at line 1 column 22"},
      {"candidate without clusters", R"({"candidates":[{"sid":1,"category_id":2}]})",
       "missing field `clusters` at line 1 column 40"},
      {"candidate key twice", R"({"candidates":[{"sid":1,"sid":2}]})", "duplicate field `sid` at line 1 column 29"},
      // Types
      {"record is a string", R"("abc")", "invalid type: string \"abc\", expected struct EvalRow at line 1 column 5"},
      {"record is a number", "42", "invalid type: integer `42`, expected struct EvalRow at line 1 column 2"},
      {"row_id a number", R"({"row_id":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {"image_path null", R"({"image_path":null})", "invalid type: null, expected path string at line 1 column 18"},
      {"bbox a string", R"({"bbox_norm":"x"})",
       "invalid type: string \"x\", expected an array of length 4 at line 1 column 16"},
      {"bbox value a string", R"({"bbox_norm":[0,"a",1,1]})",
       "invalid type: string \"a\", expected f64 at line 1 column 19"},
      {"bbox value a map", R"({"bbox_norm":[0,{},1,1]})", "invalid type: map, expected f64 at line 1 column 17"},
      {"sid written as 12.0", R"({"ground_truth_sid":12.0})",
       "invalid type: floating point `12.0`, expected i64 at line 1 column 24"},
      {"sid with an exponent", R"({"ground_truth_sid":1e3})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 23"},
      {"sid a boolean", R"({"ground_truth_sid":true})",
       "invalid type: boolean `true`, expected i64 at line 1 column 24"},
      {"sid a string", R"({"ground_truth_sid":"7"})", "invalid type: string \"7\", expected i64 at line 1 column 23"},
      {"sid above the 64-bit range", R"({"ground_truth_sid":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {"sid far above the 64-bit range", R"({"ground_truth_sid":123456789012345678901234567890})",
       "invalid value: integer `123456789012345678901234567890`, expected i64 at line 1 column 50"},
      {"sid below the 64-bit range counts as a decimal", R"({"ground_truth_sid":-9223372036854775809})",
       "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 40"},
      {"candidates a map", R"({"candidates":{}})", "invalid type: map, expected a sequence at line 1 column 15"},
      {"candidate a string", R"({"candidates":["x"]})",
       "invalid type: string \"x\", expected struct EvalCandidate at line 1 column 18"},
      {"clusters a string", cand + R"("x"}]})", "invalid type: string \"x\", expected a sequence at line 1 column 54"},
      {"cluster a number", cand + "[5]}]}",
       "invalid type: integer `5`, expected a tuple of size 2 at line 1 column 53"},
      {"cluster value a decimal", cand + "[[1.5,2]]}]}",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 56"},
      // Lengths
      {"bbox of three", R"({"bbox_norm":[1,2,3]})",
       "invalid length 3, expected an array of length 4 at line 1 column 20"},
      {"bbox of five", R"({"bbox_norm":[1,2,3,4,5]})", "trailing characters at line 1 column 23"},
      {"bbox empty", R"({"bbox_norm":[]})", "invalid length 0, expected an array of length 4 at line 1 column 15"},
      {"cluster of one", cand + "[[1]]}]}", "invalid length 1, expected a tuple of size 2 at line 1 column 55"},
      {"cluster of three", cand + "[[1,2,3]]}]}", "trailing characters at line 1 column 58"},
      {"record array of four", R"(["r","p",[0,0,1,1],1])",
       "invalid length 4, expected struct EvalRow with 5 elements at line 1 column 21"},
      {"record array of six", R"(["r","p",[0,0,1,1],1,[],9])", "trailing characters at line 1 column 25"},
      {"candidate array of two", R"({"candidates":[[1,2]]})",
       "invalid length 2, expected struct EvalCandidate with 3 elements at line 1 column 20"},
  };
  for (const Case& c : cases) {
    auto row = parse_eval_row(c.text);
    ASSERT_FALSE(row.ok()) << c.label;
    EXPECT_EQ(row.error().message(), c.message) << c.label;
  }
}

}  // namespace
}  // namespace trellin
