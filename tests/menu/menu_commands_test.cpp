/*
 * Sends menu commands through a command harness and checks the replies, the items' enabled flags
 * and the events the app records. The MenuCommands fixture installs the menu into the harness
 * state, so a context sent by menu_set_context shows up in the same AppMenu object that the test
 * bodies query. The MenuEvents tests leave the fixture out: two call on_menu_event on a registry,
 * app and menu they build themselves, and one runs a command with no menu installed. Flags persist
 * between commands within a test, and several tests rely on the state left by the call before.
 */
#include <gtest/gtest.h>

#include "base/shared_flags.h"
#include "menu/app_menu.h"
#include "support/harness.h"

namespace tvl::menu {
namespace {

using test::CommandHarness;
using test::RecordingApp;

class MenuCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quit test dereferences this flag without a null check, so it has to be registered before
    // any test body runs.
    h.state().manage(std::make_shared<VorlinkActive>());
    install_app_menu(h.app(), h.state());
    menu = h.state().try_get<AppMenu>();
    // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the bodies use
    // menu unchecked.
    ASSERT_NE(menu, nullptr);
  }
  // The counts are signed so that a test can send a selection of -2 and see it refused.
  Json ctx(bool browse, bool folder, int sel, int tabs) {
    return Json{{"ctx", {{"browse", browse}, {"folder_open", folder}, {"selection", sel}, {"tabs", tabs}}}};
  }
  std::vector<std::pair<std::string, Json>> events() { return h.app().events(); }

  CommandHarness h;
  AppMenu* menu = nullptr;
};

// No context has been sent yet, so items that follow a rule start disabled while items without one
// start enabled.
TEST_F(MenuCommands, StartsWithRuleGovernedItemsDisabled) {
  EXPECT_EQ(menu->enabled("file_rename"), false);
  EXPECT_EQ(menu->enabled("view_filter_colors"), false);
  EXPECT_EQ(menu->enabled("window_close_tab"), false);
  EXPECT_EQ(menu->enabled("file_open_folder"), true);
  EXPECT_EQ(menu->enabled("view_dashboard"), true);
  EXPECT_EQ(menu->enabled("help_diagnostics"), true);
}

TEST_F(MenuCommands, SetContextEnablesAndDisables) {
  auto a = h.invoke("menu_set_context", ctx(true, true, 2, 1));
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(menu->enabled("file_rename"), true);
  EXPECT_EQ(menu->enabled("image_set_rating"), true);
  EXPECT_EQ(menu->enabled("window_close_tab"), true);
  // With tabs at 1 there is a tab to close but no second one to move to.
  EXPECT_EQ(menu->enabled("window_next_tab"), false);
  // The second record must clear what the first one set; flags do not accumulate.
  ASSERT_TRUE(h.invoke("menu_set_context", ctx(false, false, 0, 0)).ok);
  EXPECT_EQ(menu->enabled("file_rename"), false);
  EXPECT_EQ(menu->enabled("view_toggle_navigator"), false);
}

TEST_F(MenuCommands, SetContextRejectsBadRecordsAndKeepsFlags) {
  // Sets the flags first, so that a refused record which reset them would show in the last check.
  ASSERT_TRUE(h.invoke("menu_set_context", ctx(true, true, 2, 1)).ok);
  auto missing = h.invoke("menu_set_context", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(),
            "invalid args `ctx` for command `menu_set_context`: command menu_set_context missing required key ctx");
  auto negative = h.invoke("menu_set_context", ctx(true, true, -2, 1));
  EXPECT_FALSE(negative.ok);
  // rfind with position 0 tests for a prefix; the wording after it is left open.
  EXPECT_EQ(negative.error().rfind("invalid args `ctx` for command `menu_set_context`: ", 0), 0u) << negative.error();
  EXPECT_EQ(menu->enabled("file_rename"), true);
}

TEST_F(MenuCommands, ModelCarriesFlagsAndCtrlLabels) {
  auto a = h.invoke("menu_model");
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_FALSE(a.value["native"].get<bool>());
  const Json& menus = a.value["menus"];
  ASSERT_EQ(menus.size(), 7u);
  const Json& file = menus[1];
  EXPECT_EQ(file["caption"], "File");
  EXPECT_EQ(file["items"][0]["id"], "file_open_folder");
  EXPECT_EQ(file["items"][0]["accelerator"], "Ctrl+O");
  EXPECT_EQ(file["items"][0]["enabled"], true);
  EXPECT_EQ(file["items"][2]["id"], "file_rename");
  // Disabled because no context was sent in this test.
  EXPECT_EQ(file["items"][2]["enabled"], false);
  EXPECT_EQ(file["items"][3]["kind"], "separator");
  EXPECT_EQ(menus[2]["items"][0]["kind"], "predefined");
  EXPECT_EQ(menus[2]["items"][0]["action"], "undo");
}

TEST_F(MenuCommands, ClicksForwardTheIdOrAreHandledHere) {
  ASSERT_TRUE(h.invoke("menu_click", Json{{"id", "view_dashboard"}}).ok);
  ASSERT_TRUE(h.invoke("menu_click", Json{{"id", "window_minimize"}}).ok);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);  // minimize emits nothing
  EXPECT_EQ(ev[0].first, "menu-event");
  EXPECT_EQ(ev[0].second, Json("view_dashboard"));
}

TEST_F(MenuCommands, ClicksOnUnknownOrDisabledItemsAreRefused) {
  struct Case {
    Json id;
    std::string error;
  };
  const std::vector<Case> cases{
      {"file_rename", "menu item file_rename is disabled"},
      {"view_filter_ratings", "no menu item view_filter_ratings"},  // a submenu, not an item
      {"view_jobs", "no menu item view_jobs"},
      {"../../etc", "no menu item ../../etc"},
  };
  for (const auto& c : cases) {
    // Refusals echo the id, tell disabled from unknown, and emit no event.
    auto a = h.invoke("menu_click", Json{{"id", c.id}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), c.error);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(MenuCommands, QuitAsksWhileAMatchingRunIsActive) {
  h.state().try_get<VorlinkActive>()->value = true;
  ASSERT_TRUE(h.invoke("menu_click", Json{{"id", "app_quit"}}).ok);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "confirm-quit");
  EXPECT_TRUE(ev[0].second.is_null());
}

TEST(MenuEvents, QuitEndsTheProcessWhenNoRunIsActive) {
  StateRegistry state;
  state.manage(std::make_shared<VorlinkActive>());
  RecordingApp app;
  AppMenu menu(build_app_menu().value());
  // RecordingApp reports an exit by throwing Exited, so FAIL is reached only if on_menu_event
  // returns.
  try {
    on_menu_event(app, state, menu, "app_quit");
    FAIL() << "quit returned";
  } catch (const RecordingApp::Exited& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_TRUE(app.events().empty());
}

TEST(MenuEvents, ForwardedClicksRevealHiddenWindowsFirst) {
  StateRegistry state;
  RecordingApp app;
  AppMenu menu(build_app_menu().value());
  std::vector<std::string> order;
  AppMenu::WindowHooks hooks;
  // Records how many events existed when the hook ran: "reveal:0" proves the window was revealed
  // before the event was emitted. Minimizing calls its own hook and adds neither a reveal nor an
  // event.
  hooks.reveal_hidden_windows = [&] { order.push_back("reveal:" + std::to_string(app.events().size())); };
  hooks.minimize_first_window = [&] { order.push_back("minimize"); };
  menu.bind_window(hooks);
  on_menu_event(app, state, menu, "help_open");
  on_menu_event(app, state, menu, "window_minimize");
  EXPECT_EQ(order, (std::vector<std::string>{"reveal:0", "minimize"}));
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_TRUE(menu.native());
}

TEST(MenuEvents, SetContextWithoutAMenuDoesNothing) {
  // install_app_menu is not called here, so the command finds no menu and must still answer with
  // success and null.
  CommandHarness h;
  auto a = h.invoke("menu_set_context",
                    Json{{"ctx", {{"browse", true}, {"folder_open", true}, {"selection", 1}, {"tabs", 1}}}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());
}

}  // namespace
}  // namespace tvl::menu
