#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellin {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string label;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"ASCII", "abc", true},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"lone continuation byte", "a\x80", false},
      {"truncated sequence", "\xE2\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte form", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"Latin-1 byte", "caf\xE9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.label;
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string label;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"ASCII spaces and tabs", " \t{x}\r\n ", "{x}"},
      {"no-break space and ideographic space", "\xC2\xA0{x}\xE3\x80\x80", "{x}"},
      {"line separator and next line", "\xE2\x80\xA8{x}\xC2\x85", "{x}"},
      {"zero width space is not white space", "\xE2\x80\x8B{x}", "\xE2\x80\x8B{x}"},
      {"inner space stays", " a b ", "a b"},
      {"only white space", " \xC2\xA0 ", ""},
      {"non-space multibyte at the end stays", "x\xC3\xA9", "x\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.label;
}

TEST(Csv, FieldsAreQuotedOnlyWhenNeeded) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"with space", "with space"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace trellin
