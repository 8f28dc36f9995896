/*
 * Pins the host's permission rules as tables of expected answers: the shape of the declared key
 * list, the decision for a key, window and content origin, and the filter on link targets. The
 * tests share no state and can run in any order. A change to the granted keys has to be matched by
 * the counts and by the cases that name those keys.
 */
#include "host/grant.h"

#include <gtest/gtest.h>

#include <set>

namespace tvl::host {
namespace {

TEST(Grant, ResolvesToTheDeclaredKeysAndEntries) {
  const auto& keys = granted_keys();
  EXPECT_EQ(keys.size(), 108u);
  int entries = 0, doubled = 0;
  std::set<std::string> unique;
  for (const auto& k : keys) {
    entries += k.entries;
    doubled += k.entries == 2;
    unique.insert(k.key);
  }
  // The three totals hang together: 58 keys with two entries make 116, which leaves 50 entries for
  // the other 50 of the 108 keys.
  EXPECT_EQ(entries, 166);
  EXPECT_EQ(doubled, 58);
  EXPECT_EQ(unique.size(), keys.size());
  // The comparison lets equal neighbours pass, so it takes the set's size above as well to show
  // that the keys strictly ascend.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.key < b.key; }));
}

// "dialog.grant" is refused: only a headless host takes the page's own picks;
// a window grants what its dialogs return.
TEST(Grant, DecidesByKeyWindowAndContent) {
  struct Case {
    const char* key;
    // Matched whole: "mai", a prefix of "main", is refused.
    const char* window;
    Content content;
    bool allowed;
  } cases[] = {
      {"app.version", "main", Content::Local, true},       {"dialog.message", "main", Content::Local, true},
      {"process.restart", "main", Content::Local, true},   {"window.title", "main", Content::Local, true},
      {"window.set_title", "main", Content::Local, false}, {"window.close", "main", Content::Local, false},
      {"fs.write_file", "main", Content::Local, false},    {"shell.execute", "main", Content::Local, false},
      {"app.version", "second", Content::Local, false},    {"app.version", "main", Content::Remote, false},
      {"app.version", "mai", Content::Local, false},       {"dialog.grant", "main", Content::Local, false},
  };
  for (const auto& c : cases) {
    auto s = check_grant(c.key, c.window, c.content);
    EXPECT_EQ(s.ok(), c.allowed) << c.key << " " << c.window;
    if (!c.allowed) {
      // The text is the same whether the key, the window or the remote content caused the refusal,
      // so it doesn't tell the caller which.
      EXPECT_EQ(s.error().message(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(Grant, TheInterfaceUsesOnlyGrantedOperations) {
  // What the page asks of the host: pickers, drag-out, events, version,
  // paths, opening links and ending the program.
  for (const char* key : {"dialog.open", "dialog.save", "drag.start_drag", "event.listen", "event.unlisten",
                          "app.version", "path.resolve_directory", "path.join", "shell.open", "process.exit"}) {
    EXPECT_TRUE(check_grant(key, "main", Content::Local).ok()) << key;
  }
}

TEST(LinkFilter, SchemesAndLength) {
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://example.org/download", true},
      {"http://ab", true},
      {"http://a", false},
      {"mailto:xy", true},
      {"tel:12", true},
      {"tel:+12", false},
      {"file:///etc/passwd", false},
      {"/home/u/a.jpg", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.org", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_allowed(c.target), c.allowed) << c.target;
}

}  // namespace
}  // namespace tvl::host
