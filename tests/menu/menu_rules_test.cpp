/*
 * Checks which menu items are enabled for a given context, and how that context is read from JSON.
 * menu_item_enabled is tested directly with a table of ids, while walk() runs apply_menu_enabled
 * over the real menu tree and collects what it reports. Both distinguish an item that a rule turns
 * off from an item that no rule covers. The last test feeds JSON records to the reader and checks
 * which are refused.
 */
#include "menu/menu_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "menu/menu_model.h"

namespace tvl::menu {
namespace {

MenuContext ctx(bool browse, bool folder, std::uint32_t sel, std::uint32_t tabs, bool surface = false,
                bool rail = false) {
  return MenuContext{browse, folder, sel, tabs, surface, rail};
}

// Collects the reported flags by id. An id missing from the map means that no rule governs it,
// which is different from a false value, so callers test with count() before drawing conclusions.
std::map<std::string, bool> walk(const MenuContext& c) {
  auto root = build_app_menu();
  EXPECT_TRUE(root.ok());
  std::map<std::string, bool> out;
  apply_menu_enabled(root.value().children, c, [&](const std::string& id, bool on) { out[id] = on; });
  return out;
}

TEST(MenuRules, TableOfCases) {
  struct Case {
    const char* id;
    MenuContext c;
    // An empty optional means no rule applies; false means a rule applies and disables the item.
    std::optional<bool> want;
  };
  // The rules combine conditions: image_apply_metadata is on with two images selected in an open
  // folder, but an open surface turns it off although the selection is the same. Prefixes match
  // literally and with case, so "image_color_" with nothing after it is governed, while
  // "image_rate" without its underscore and "Image_rate_1" are not.
  const std::vector<Case> cases{
      // selection counts only in a folder view of Browse
      {"file_rename", ctx(true, true, 1, 1), true},
      {"file_rename", ctx(true, false, 5, 1), false},
      {"image_edit_metadata", ctx(false, true, 5, 0), false},
      {"edit_find_in_folder", ctx(true, true, 0, 0), true},
      {"edit_find_in_folder", ctx(true, false, 0, 0), false},
      {"view_toggle_navigator", ctx(true, false, 0, 0), true},
      {"view_toggle_separate_pairs", ctx(true, false, 0, 0, true), false},
      {"image_apply_metadata", ctx(true, true, 2, 1, true), false},
      {"image_apply_metadata", ctx(true, true, 2, 1), true},
      {"image_copy_to_folder", ctx(true, true, 2, 1, false, true), false},
      {"image_save_as", ctx(true, true, 2, 1), true},
      // rotation follows a selection or an open surface
      {"image_rotate_left", ctx(true, true, 0, 1, true), true},
      {"image_rotate_180", ctx(true, true, 0, 1), false},
      {"image_rotate_right", ctx(true, true, 3, 1), true},
      // tabs
      {"window_close_tab", ctx(true, true, 0, 1), true},
      {"window_prev_tab", ctx(true, true, 0, 1), false},
      {"window_next_tab", ctx(true, true, 0, 2), true},
      {"window_next_tab", ctx(true, true, 0, 2, true), false},
      {"window_close_tab", ctx(false, false, 0, 3), true},  // follows tabs alone
      // prefixes, also for ids the menu does not hold
      {"image_rate_9", ctx(true, true, 1, 1), true},
      {"image_rate_9", ctx(true, true, 0, 1), false},
      {"view_filter_rating_all", ctx(true, true, 0, 0), true},
      {"view_filter_color_pink", ctx(false, false, 0, 0), false},
      {"image_color_", ctx(true, true, 1, 1), true},
      // no rule
      {"file_open_folder", ctx(false, false, 0, 0), std::nullopt},
      {"view_dashboard", ctx(true, true, 1, 1), std::nullopt},
      {"app_quit", ctx(true, true, 1, 1), std::nullopt},
      {"help_diagnostics", ctx(true, true, 1, 1), std::nullopt},
      {"image_rate", ctx(true, true, 1, 1), std::nullopt},
      {"Image_rate_1", ctx(true, true, 1, 1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_item_enabled(c.id, c.c), c.want) << c.id;
}

TEST(MenuRules, AllFalseContextDisablesEveryRuleGovernedItem) {
  auto flags = walk(MenuContext{});
  // Without this an empty map would let the loop below pass without checking anything.
  ASSERT_FALSE(flags.empty());
  for (const auto& [id, on] : flags) EXPECT_FALSE(on) << id;
  // the submenus are walked as well as their items
  EXPECT_TRUE(flags.count("view_filter_ratings"));
  EXPECT_TRUE(flags.count("image_set_color"));
  EXPECT_TRUE(flags.count("image_color_none"));
  // Items without a rule must not be reported at all, since a false here would disable commands
  // that should work in every context.
  for (const char* id : {"file_open_folder", "file_ingest", "view_browse", "view_search", "open_settings", "app_quit",
                         "window_minimize", "help_open", "help_shortcuts", "help_diagnostics"}) {
    EXPECT_FALSE(flags.count(id)) << id;
  }
}

TEST(MenuRules, OutsideBrowseOnlyTheTabItemsCouldFollow) {
  // Folder and selection are set but browse is false, so they must enable nothing. Tabs is 0
  // because window_close_tab follows tabs alone and would otherwise be on.
  auto flags = walk(ctx(false, true, 4, 0));
  for (const auto& [id, on] : flags) EXPECT_FALSE(on) << id;
}

TEST(MenuRules, ContextReading) {
  struct Case {
    const char* json;
    bool ok;
    const char* error;
  };
  // Counts must fit an unsigned 32-bit integer: 4294967296 is 2^32, one more than the largest
  // value, and is refused rather than wrapped to 0. Likewise 1.5 is not truncated. The
  // surface_open and edit_rail_open keys may be left out; the other four may not, as the missing
  // tabs shows.
  const std::vector<Case> cases{
      {R"({"browse":true,"folder_open":true,"selection":3,"tabs":1})", true, ""},
      {R"({"browse":true,"folder_open":true,"selection":3,"tabs":1,"surface_open":true,"edit_rail_open":true})", true,
       ""},
      {R"({"browse":true,"folder_open":true,"selection":3})", false, "missing field `tabs`"},
      {R"({"browse":true,"folder_open":true,"selection":-1,"tabs":1})", false, "-1"},
      {R"({"browse":true,"folder_open":true,"selection":1.5,"tabs":1})", false, "1.5"},
      {R"({"browse":true,"folder_open":true,"selection":4294967296,"tabs":1})", false, "4294967296"},
      {R"({"browse":"yes","folder_open":true,"selection":1,"tabs":1})", false, "expected a boolean"},
  };
  for (const auto& c : cases) {
    auto j = parse_json(c.json);
    // Every text here is valid JSON, so a refusal below comes from reading the record and not from
    // parsing.
    ASSERT_TRUE(j.ok()) << c.json;
    auto r = from_json<MenuContext>(j.value());
    EXPECT_EQ(r.ok(), c.ok) << c.json;
    if (!r.ok()) {
      // Looks for a fragment, since the full message may hold more than the part that matters.
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
  }
  auto full = from_json<MenuContext>(
      parse_json(R"({"browse":true,"folder_open":false,"selection":7,"tabs":2,"surface_open":true})").value());
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.value().selection, 7u);
  EXPECT_EQ(full.value().tabs, 2u);
  EXPECT_TRUE(full.value().surface_open);
  // The key is absent from this record and reads as false.
  EXPECT_FALSE(full.value().edit_rail_open);
}

}  // namespace
}  // namespace tvl::menu
