/*
 * Table tests for the byte-level text helpers: UTF-8 checking and repair, escaping of control
 * characters for display, and ASCII-only case folding. Broken input must give a defined result in
 * each case, and correct UTF-8 must pass through unchanged.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tvl::text {
namespace {

TEST(Text, Utf8ValidityAndRepair) {
  struct Case {
    const char* label;
    std::string bytes;
    bool valid;
    // EF BF BD is U+FFFD, the replacement character. A cut-off but well-started sequence such as
    // E2 82 gives one of them, while bytes that cannot form a sequence, such as C0 AF, give one
    // each.
    std::string lossy;
  };
  const Case cases[] = {
      {"empty", "", true, ""},
      {"ASCII", "IMG_0001.jpg", true, "IMG_0001.jpg"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7"},
      {"Latin-1 byte", "caf\xE9", false, "caf\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut-off sequence then ASCII", "\xE2\x82x", false, "\xEF\xBF\xBDx"},
      {"cut off at the end", "a\xF0\x9F\x93", false, "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(Text, ControlsAndBrokenBytesAreShownEscaped) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
  };
  // Some literals are split in two because a hex escape takes in all hex digits that follow: \x9B
  // directly before 2J would be read as \x9B2. The NUL case passes its length, as the text would
  // otherwise end at the NUL.
  const Case cases[] = {
      {"plain text and UTF-8 kept", "caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg", "caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg"},
      {"a terminal escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"line breaks, tab and DEL", "a\nb\rc\td\x7f", "a\\x0ab\\x0dc\\x09d\\x7f"},
      {"a NUL inside", std::string("a\0b", 3), "a\\x00b"},
      {"the backslash itself, so an escape cannot be faked", "a\\x1b", "a\\x5cx1b"},
      {"C1 in UTF-8 form (CSI)",
       "\xC2\x9B"
       "2J",
       "\\xc2\\x9b2J"},
      {"U+00A0 is no control",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"a lone 8-bit CSI byte",
       "\x9B"
       "2J",
       "\\x9b2J"},
      {"a cut-off sequence then ASCII", "\xE2\x82x", "\\xe2\\x82x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(escape_controls(c.text), c.shown);
  }
}

TEST(Text, AsciiCaseFoldsOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("IMG_0001.JPG"), "img_0001.jpg");
  // Only the T between the two letters changes, since bytes above 0x7F are left as they are.
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // É stays
  EXPECT_TRUE(ascii_iequals("True", "tRUE"));
  EXPECT_FALSE(ascii_iequals("true", "truE "));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace tvl::text
