#include "base/text.h"

#include <gtest/gtest.h>

namespace tvl::text {
namespace {

TEST(Text, Utf8ValidityAndRepair) {
  struct Case {
    const char* label;
    std::string bytes;
    bool valid;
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

TEST(Text, AsciiCaseFoldsOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("IMG_0001.JPG"), "img_0001.jpg");
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // É stays
  EXPECT_TRUE(ascii_iequals("True", "tRUE"));
  EXPECT_FALSE(ascii_iequals("true", "truE "));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace tvl::text
