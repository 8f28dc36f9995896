/*
 * Invokes clipboard_write_text through a CommandHarness for a small table of argument objects and
 * expects a failure with an exact text for each. Well-formed text, even empty, gets the
 * webview-only message, while a missing or non-string `text` gets an argument error.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

using tvl::Json;
using tvl::test::CommandHarness;

namespace {

// Without a desktop main loop (tests, headless mode) only the web view's
// clipboard exists.
TEST(Clipboard, WithoutADesktopLoopOnlyTheWebviewCopies) {
  CommandHarness h;
  struct Case {
    const char* label;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"text given", {{"text", "copy me"}}, "Only the webview clipboard is available here."},
      {"empty text", {{"text", ""}}, "Only the webview clipboard is available here."},
      {"text missing", Json::object(),
       "invalid args `text` for command `clipboard_write_text`: command clipboard_write_text missing required key "
       "text"},
      {"text not a string",
       {{"text", 5}},
       "invalid args `text` for command `clipboard_write_text`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = h.invoke("clipboard_write_text", c.args);
    EXPECT_FALSE(answer.ok) << c.label;
    // The texts also pin the order of the checks: a bad argument is reported as such, although the
    // copy could not have worked here anyway.
    EXPECT_EQ(answer.error(), c.error) << c.label;
  }
}

}  // namespace
