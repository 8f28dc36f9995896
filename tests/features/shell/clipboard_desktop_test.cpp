// The desktop clipboard path of clipboard_write_text: the command runs on a
// worker thread while the real GTK main loop runs on the main thread, and
// another X client (xclip) must then read the copied text. Run under a
// virtual display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <thread>

#include "host/desktop_module.h"
#include "host/window.h"
#include "platform/main_loop.h"
#include "support/harness.h"

using tvl::Json;
using tvl::test::CommandHarness;

namespace {

// What another program reads from the CLIPBOARD selection.
std::string read_clipboard() {
  FILE* pipe = popen("xclip -o -selection clipboard 2>&1", "r");
  if (pipe == nullptr) return "(xclip did not start)";
  std::string out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  return out;
}

TEST(DesktopClipboard, CopiedTextReachesOtherPrograms) {
  CommandHarness h;
  const std::string texts[] = {"copy me", "Zoë Ångström — №7 名前", "line one\nline two\n"};
  for (const auto& text : texts) {
    auto answer = h.invoke("clipboard_write_text", {{"text", text}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(read_clipboard(), text);
  }
}

gboolean start_tests(gpointer data) {
  auto* rc = static_cast<int*>(data);
  std::thread([rc] {
    *rc = RUN_ALL_TESTS();
    tvl::platform::post_to_main([] { gtk_main_quit(); });
  }).detach();
  return G_SOURCE_REMOVE;
}

}  // namespace

// The module's table, linked in: a test program has no module beside it.
extern "C" const tvl::host::DesktopEntry* tvl_desktop_entry();

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tvl::host::use_desktop_entry(tvl_desktop_entry());
  if (!tvl::host::init_desktop(&argc, &argv)) {
    std::fprintf(stderr, "no display: run this under a virtual display (tests/support/own_display.sh)\n");
    return 1;
  }
  int rc = 1;
  // The tests start once the loop runs, so the command's post reaches it.
  g_idle_add(start_tests, &rc);
  tvl::platform::run_main_loop();
  return rc;
}
