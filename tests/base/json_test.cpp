/*
 * Pins down the JSON layer: what parse_json refuses and where it says the error is, how from_json
 * words a type mismatch, how RecordReader finds fields, and how values are written back. Most
 * expectations are exact texts, so a changed wording or column fails here. The dump tests compare
 * the writers with each other: dump_json, dumped_size and append_dump must agree on the same
 * value, with or without a prewritten part inside it.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace tvl {
namespace {

TEST(ParseJson, RefusesARepeatedKeyAtAnyDepth) {
  auto top = parse_json(R"({"a":1,"a":2})");
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().message(), "duplicate field `a`");
  auto nested = parse_json(R"({"a":{"b":1,"b":2}})");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().message(), "duplicate field `b`");
  // The same key in sibling objects is fine.
  EXPECT_TRUE(parse_json(R"([{"a":1},{"a":2}])").ok());
}

TEST(ParseJson, SyntaxErrorsNameLineAndColumn) {
  auto r = parse_json("{\n  \"a\": tru }");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find(" at line 2 column"), std::string::npos) << r.error().message();
}

TEST(ParseJson, RefusesHostileDocumentsWithoutThrowing) {
  // Builds n opening and n closing brackets. The bracket one past the limit is the 129th
  // character, hence column 129 for both the slightly and the hugely nested text.
  auto deep = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  std::string mixed;
  // Each repeat adds two levels in six characters. 64 repeats give 128 levels in 384 characters,
  // so the next brace, at column 385, is one level too many. The missing closing brackets do not
  // matter because the limit is hit first.
  for (int i = 0; i < 100; ++i) mixed += R"({"a":[)";
  struct Case {
    const char* label;
    std::string text;
    // Columns count from 1 and point at the last character of a bad number: 1e999 ends at column
    // 5. For the truncated text of five characters the error lies one past the end, at column 6.
    std::string error;  // empty: accepted
  } cases[] = {
      {"a number over double range", "1e999", "number out of range at line 1 column 5"},
      {"a negative number over double range", R"({"a":[1,-1e309]})", "number out of range at line 1 column 14"},
      {"on a later line", "[\n 1e400]", "number out of range at line 2 column 6"},
      {"the deepest nesting allowed", deep(kMaxJsonDepth), ""},
      {"one level deeper", deep(kMaxJsonDepth + 1), "recursion limit exceeded at line 1 column 129"},
      {"100000 levels", deep(100000), "recursion limit exceeded at line 1 column 129"},
      {"objects and arrays mixed", mixed, "recursion limit exceeded at line 1 column 385"},
      {"a large integer becomes a float", "123456789012345678901234567890", ""},
      {"truncated", R"({"a":)",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    EXPECT_EQ(r.ok(), c.error.empty()) << c.label;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), c.error) << c.label;
    }
  }
}

TEST(ParseJson, KeepsKeyOrderAndPrintsFloatsShortest) {
  auto j = parse_json(R"({"z":1,"a":2})");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(dump_json(*j), R"({"z":1,"a":2})");
  // The float nearest 0.35, widened to double, is not the double 0.35. The expected digits are the
  // shortest that read back as that widened value.
  EXPECT_EQ(dump_json(Json(static_cast<double>(0.35f))), "0.3499999940395355");
}

struct TypeCase {
  const char* label;
  const char* json;
  const char* expected_error;  // empty: accepted
};

TEST(FromJson, IntegerAndTypeMessages) {
  const TypeCase cases[] = {
      {"string for i64", R"("abc")", "invalid type: string \"abc\", expected i64"},
      {"fraction for i64", "1.5", "invalid type: floating point `1.5`, expected i64"},
      {"whole float for i64", "2.0", "invalid type: floating point `2.0`, expected i64"},
      {"bool for i64", "true", "invalid type: boolean `true`, expected i64"},
      {"null for i64", "null", "invalid type: null, expected i64"},
      {"max i64", "9223372036854775807", ""},
      {"above i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : cases) {
    auto j = parse_json(c.json);
    ASSERT_TRUE(j.ok()) << c.label;
    auto r = from_json<std::int64_t>(*j);
    // The pointer is never null in this table; an empty string marks an accepted case, so testing
    // its first character is enough.
    if (c.expected_error[0] == '\0') {
      EXPECT_TRUE(r.ok()) << c.label;
    } else {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error().message(), c.expected_error) << c.label;
    }
  }
  // 3000000000 fits in 64 bits but lies above the i32 maximum of 2147483647, so it is reported as
  // a wrong value, not a wrong type.
  EXPECT_EQ(from_json<std::int32_t>(Json(3000000000LL)).error().message(),
            "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(from_json<std::uint32_t>(Json(-1)).error().message(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(from_json<bool>(Json("true")).error().message(), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(from_json<std::vector<std::string>>(Json::object()).error().message(),
            "invalid type: map, expected a sequence");
}

TEST(RecordReader, ObjectOrArrayInDeclaredOrder) {
  // The order matters for array input, where a field is found by its position in this list.
  const std::vector<std::string_view> fields = {"name", "count", "note"};
  auto obj = *parse_json(R"({"count":3,"name":"a","extra":true})");
  // Object input is looked up by key: count may come before name, and the unknown key extra does
  // not make check fail.
  RecordReader r(obj, "Item", fields);
  ASSERT_TRUE(r.check().ok());
  EXPECT_EQ(*r.req<std::string>("name"), "a");
  EXPECT_EQ(*r.req<std::int64_t>("count"), 3);
  // opt gives a Result around an optional, so a missing note is a success holding nothing.
  EXPECT_FALSE(r.opt<std::string>("note")->has_value());

  auto arr = *parse_json(R"(["b", 4])");
  // Position 0 is name and position 1 is count. The array stops short of note, the optional third
  // field, and check still accepts it.
  RecordReader ra(arr, "Item", fields);
  ASSERT_TRUE(ra.check().ok());
  EXPECT_EQ(*ra.req<std::string>("name"), "b");
  EXPECT_EQ(*ra.req<std::int64_t>("count"), 4);

  auto missing = *parse_json(R"({"count":3})");
  EXPECT_EQ(RecordReader(missing, "Item", fields).req<std::string>("name").error().message(), "missing field `name`");
  EXPECT_EQ(RecordReader(Json("x"), "Item", fields).check().error().message(),
            "invalid type: string \"x\", expected struct Item");
}

TEST(DumpJson, APrewrittenTextIsWrittenAsItIsAloneOrAsAMemberAndCountedAlike) {
  // The values include empty containers, a two-byte UTF-8 letter, a quote and a newline, so that
  // escaping applied twice to the prewritten text would show.
  const Json values[] = {
      Json::object(), Json::array(), Json{{"a", "\xC3\x85sa \"q\"\n"}, {"b", Json::array({1, 2.5, nullptr, true})}},
      Json("bad \xFF byte"),  // written with the replacement character, as dump_json writes it
  };
  for (const auto& v : values) {
    const std::string text = dump_json(v);
    SCOPED_TRACE(text);
    // The bytes come from dump_json itself, so the wrapped text is valid JSON and must come out
    // unchanged.
    const Json pre = prewritten_json(std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(prewritten_text(pre), text);
    EXPECT_EQ(dump_json(pre), text);
    // The prewritten value sits between ordinary members, and the id needs escaping, so both ways
    // of writing are mixed in one dump.
    const Json envelope{{"id", "x\"1"}, {"ok", pre}, {"n", 2}};
    const std::string expected = dump_json(Json{{"id", "x\"1"}, {"ok", v}, {"n", 2}});
    EXPECT_EQ(dump_json(envelope), expected);
    EXPECT_EQ(dumped_size(envelope), expected.size());
    // The bracket is already in the buffer, which shows that append_dump adds after existing
    // bytes. The comparison skips that one byte.
    std::vector<std::uint8_t> appended = {'['};
    append_dump(appended, envelope);
    EXPECT_EQ(std::string(appended.begin() + 1, appended.end()), expected);
  }
  // Only the marked kind of value is a prewritten text.
  EXPECT_FALSE(prewritten_text(Json("{}")).has_value());
  // A plain binary value and one with subtype 1 hold the same two bytes, yet neither counts as
  // prewritten; the marking decides, not the content.
  EXPECT_FALSE(prewritten_text(Json::binary({'{', '}'})).has_value());
  EXPECT_FALSE(prewritten_text(Json::binary({'{', '}'}, 1)).has_value());
}

}  // namespace
}  // namespace tvl
