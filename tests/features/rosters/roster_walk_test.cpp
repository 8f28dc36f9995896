// The parent rules of the folder walk and the row-set fingerprint: pure
// functions of the roster store.
#include <gtest/gtest.h>

#include "features/rosters/folder_walk.h"
#include "features/rosters/roster_fingerprint.h"

namespace tvl::db {
namespace {

// An empty text and no value are different answers: "shoots" has the parent "", while "/" has
// none, so the expected parent is an optional.
TEST(FolderWalk, ParentsFollowPosixRules) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/shoots/2024", "/shoots"},
      {"/shoots", "/"},
      {"/shoots/2024/", "/shoots"},   // trailing separators are ignored
      {"/shoots//2024", "/shoots"},   // repeated separators count as one
      {"/shoots/./2024", "/shoots"},  // `.` after the first component is skipped
      {"/shoots/2024/.", "/shoots"},
      {"/shoots/../2024", "/shoots/.."},  // `..` is not resolved
      {"shoots/2024", "shoots"},
      {"shoots", ""},  // a relative path of one component
      {"./shoots", "."},
      {"/", std::nullopt},  // the root has no parent
      {"//", std::nullopt},
      {"/.", std::nullopt},
      {"", std::nullopt},
      {"C:\\Shoots\\2024", ""},  // a backslash is an ordinary character here
  };
  for (const auto& c : cases) EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
}

// The path is looked up exactly as given and the later steps use computed parents: "/a/b/c/" is
// tried with its slash, then comes "/a/b".
TEST(FolderWalk, LooksUpTheFolderThenEachAncestorAtMostOnce) {
  struct Case {
    const char* path;
    std::vector<std::string> lookups;
  };
  const Case cases[] = {
      {"/a/b/c", {"/a/b/c", "/a/b", "/a", "/"}},  // n levels: n + 1 lookups
      {"/a/b/c/", {"/a/b/c/", "/a/b", "/a", "/"}},
      {"a/b", {"a/b", "a"}},  // never the empty text
      {"/", {"/"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    std::function<Result<WalkStep<int>>(const std::string&, bool)> lookup = [&](const std::string& path,
                                                                                bool) -> Result<WalkStep<int>> {
      seen.push_back(path);
      // An empty step means no answer at this folder, so the walk goes on until no parent is left
      // and then succeeds with an empty optional.
      return WalkStep<int>{};
    };
    auto answer = walk_up<int>(c.path, lookup);
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(answer.value().has_value());
    EXPECT_EQ(seen, c.lookups) << c.path;
  }

  // The first answer ends the walk; a failure ends it with that failure.
  std::vector<std::string> seen;
  std::function<Result<WalkStep<int>>(const std::string&, bool)> stop_at_a = [&](const std::string& path,
                                                                                 bool own) -> Result<WalkStep<int>> {
    seen.push_back(path);
    // The flag is true for the folder the walk starts from: reaching /a from /a/b/c gives 2,
    // starting at /a gives 1.
    if (path == "/a") return WalkStep<int>(own ? 1 : 2);
    if (path == "/x") return Error("disk I/O error");
    return WalkStep<int>{};
  };
  EXPECT_EQ(walk_up<int>("/a/b/c", stop_at_a).value(), std::optional<int>(2));
  // Compared before the next walks, which append to the same vector. "/" is absent because /a has
  // already answered.
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/b/c", "/a/b", "/a"}));
  EXPECT_EQ(walk_up<int>("/a", stop_at_a).value(), std::optional<int>(1));
  EXPECT_EQ(walk_up<int>("/x/y", stop_at_a).error().message(), "disk I/O error");
}

roster::RowValues person(std::string code, std::optional<std::string> first, std::optional<std::string> last) {
  roster::RowValues v;
  v.shortcode = std::move(code);
  v.first_name = std::move(first);
  v.last_name = std::move(last);
  v.full_name = "Name";
  return v;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here and
// the test goes on with an empty text.
std::string fingerprint(const std::vector<roster::RowValues>& rows) {
  auto fp = roster::rows_fingerprint(rows);
  EXPECT_TRUE(fp.ok());
  return fp.ok() ? fp.value() : std::string();
}

TEST(RosterFingerprint, SameContentSameDigestWhateverTheOrder) {
  EXPECT_EQ(fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto a = person("a", "Ann", std::nullopt);
  auto b = person("b", "Bo", "Park");
  EXPECT_EQ(fingerprint({a, b}), fingerprint({b, a}));
  EXPECT_EQ(fingerprint({a, b}).size(), 64u);

  // A missing last name and an empty one count as the same content, and the sort index, feed JSON
  // and locked fields do not enter the digest at all.
  auto a_empty = a;
  a_empty.last_name = "";
  a_empty.sort_index = 9;
  a_empty.feed_json = "{}";
  a_empty.locked_fields = "[]";
  EXPECT_EQ(fingerprint({a, b}), fingerprint({a_empty, b}));

  auto a_common = a;
  a_common.is_common_code = true;
  EXPECT_NE(fingerprint({a, b}), fingerprint({a_common, b}));
  // A row with an empty shortcode and no names still counts as a row; its full name is the "Name"
  // that person() sets.
  EXPECT_NE(fingerprint({}), fingerprint({person("", std::nullopt, std::nullopt)}));
}

TEST(RosterFingerprint, NoValueCanImitateABoundary) {
  struct Case {
    const char* label;
    std::vector<roster::RowValues> left;
    std::vector<roster::RowValues> right;
  };
  // Both sides of a case would give the same text if the values were simply joined. With \x1f
  // between first and last name, the first case reads P\x1fQ\x1f on either side; without a
  // separator, the third reads 1:x on either side. The literal in the second case is split because
  // \x1eb would be read as one hex escape.
  const Case cases[] = {
      {"unit separator inside a value", {person("a", "P\x1fQ", std::nullopt)}, {person("a", "P", "Q\x1f")}},
      {"record separator inside a value",
       {person("a", std::nullopt,
               "x\x1e"
               "b")},
       {person("a", std::nullopt, "x"), person("b", std::nullopt, std::nullopt)}},
      {"length-like prefix", {person("a", "1:x", "")}, {person("a", "1", ":x")}},
  };
  for (const auto& c : cases) EXPECT_NE(fingerprint(c.left), fingerprint(c.right)) << c.label;
}

}  // namespace
}  // namespace tvl::db
