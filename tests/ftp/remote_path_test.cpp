/*
 * Checks text functions on remote paths without any server: one removes dot pieces but keeps the
 * path's other text, one splits a path into its pieces, and one looks for characters that could
 * end a command line early.
 */
#include "ftp/remote_path.h"

#include <gtest/gtest.h>

namespace tvl::ftp {
namespace {

TEST(RemotePath, DotPiecesAreDroppedAndOtherPathsKeptAsGiven) {
  struct Case {
    const char* label;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"plain absolute", "/photos/2024/", "/photos/2024/"},
      {"doubled slash kept", "/a//b/", "/a//b/"},
      {"relative", "photos/2024", "photos/2024"},
      {"climb above root", "/photos/../../etc", "/photos/etc"},
      {"climb relative", "../../x", "x"},
      {"dot pieces", "./a/./b/", "a/b/"},
      {"only dots", "..", ""},
      {"absolute only dots", "/../..", "/"},
      {"dots inside a name are fine", "/a..b/c.", "/a..b/c."},
  };
  // A ".." is dropped without taking its parent along: "/photos/../../etc" becomes "/photos/etc",
  // not "/etc".
  for (const auto& c : cases) EXPECT_EQ(drop_dot_pieces(c.path), c.expected) << c.label;
}

TEST(RemotePath, PiecesSkipEmptyAndDotPieces) {
  EXPECT_EQ(path_pieces("/a//b/./../c/"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(path_pieces("/").empty());
  EXPECT_TRUE(path_pieces("").empty());
}

TEST(RemotePath, LineBreaksAndNulAreDetected) {
  EXPECT_TRUE(has_line_break_or_nul("a\r\nDELE x"));
  EXPECT_TRUE(has_line_break_or_nul("a\nb"));
  // The explicit length 3 keeps the NUL inside the view; built from the literal alone, the view
  // would end after "a".
  EXPECT_TRUE(has_line_break_or_nul(std::string_view("a\0b", 3)));
  EXPECT_FALSE(has_line_break_or_nul("photo 01 (1).jpg"));
}

}  // namespace
}  // namespace tvl::ftp
