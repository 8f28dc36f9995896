/*
 * Builds the application menu as a plain tree and checks its structure, captions, ids and
 * accelerators without any window. Each test that inspects the tree takes a fresh copy from
 * built() and reaches nodes either by id through find() or by position among the top-level menus.
 * Positions are therefore part of what is tested: the Image menu is read as child 4 and the
 * application menu as child 0.
 */
#include "menu/menu_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "menu/app_menu.h"

namespace tvl::menu {
namespace {

// Searches depth first and returns the first match; the node passed in is not compared itself. The
// result points into the tree, so the caller must keep the root in a local variable for as long as
// it uses the pointer.
const MenuNode* find(const MenuNode& node, const std::string& id) {
  for (const auto& c : node.children) {
    if (c.id == id) return &c;
    if (const MenuNode* hit = find(c, id)) return hit;
  }
  return nullptr;
}

MenuNode built() {
  auto m = build_app_menu();
  // ASSERT_TRUE needs a void function, so a failed build is only recorded here and value() is
  // still called.
  EXPECT_TRUE(m.ok());
  return std::move(m).value();
}

TEST(MenuModel, SevenTopLevelMenusWithoutIds) {
  MenuNode root = built();
  std::vector<std::string> captions;
  for (const auto& m : root.children) {
    captions.push_back(m.caption);
    // Only the top level is free of ids; nested submenus such as view_filter_ratings carry one.
    EXPECT_TRUE(m.id.empty()) << m.caption;
    EXPECT_EQ(m.kind, NodeKind::Submenu);
  }
  EXPECT_EQ(captions,
            (std::vector<std::string>{"Tarnsvale Veverur", "File", "Edit", "View", "Image", "Window", "Help"}));
}

TEST(MenuModel, ItemsCarryTheirCaptionsAndAccelerators) {
  MenuNode root = built();
  struct Case {
    std::string id, caption, accel;
  };
  // Accelerators are stored in the portable "CmdOrCtrl" form, and an empty string means the item
  // has none.
  const std::vector<Case> cases{
      {"open_settings", "Settings…", "CmdOrCtrl+,"},
      {"app_quit", "Quit Tarnsvale Veverur", "CmdOrCtrl+Q"},
      {"file_send_to_cloud", "Send to Cloud…", "CmdOrCtrl+Alt+U"},
      {"edit_find_replace", "Find & Replace in Metadata…", "CmdOrCtrl+Alt+R"},
      {"view_search", "Search…", "CmdOrCtrl+F"},
      {"view_filter_all", "View All", "F1"},
      {"view_filter_selected", "View Selected Only", ""},
      {"view_filter_protected", "Protected", "F3"},
      {"view_filter_unprotected", "Unprotected", "F4"},
      {"image_full_screen", "Full Screen", "Space"},
      {"image_rotate_180", "Rotate 180°", ""},
      {"window_prev_tab", "Previous Tab", "CmdOrCtrl+["},
      {"window_minimize", "Minimize", ""},
      {"help_open", "Tarnsvale Help", "CmdOrCtrl+/"},
  };
  for (const auto& c : cases) {
    const MenuNode* n = find(root, c.id);
    ASSERT_NE(n, nullptr) << c.id;
    EXPECT_EQ(n->kind, NodeKind::Command) << c.id;
    EXPECT_EQ(n->caption, c.caption) << c.id;
    EXPECT_EQ(n->accelerator, c.accel) << c.id;
  }
}

TEST(MenuModel, RatingListsHaveSixItemsWithoutSeparators) {
  MenuNode root = built();
  const MenuNode* view = find(root, "view_filter_ratings");
  const MenuNode* image = find(root, "image_set_rating");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(view->children.size(), 7u);  // "All Ratings" first, then 0 to 5
  EXPECT_EQ(view->children[0].id, "view_filter_rating_all");
  ASSERT_EQ(image->children.size(), 6u);
  const std::vector<std::string> view_captions{"No rating", "1 star", "2 stars", "3 stars", "4 stars", "5 stars"};
  // The leading "All Ratings" entry shifts the View list by one. For n = 3, view child 4 is
  // view_filter_rating_3, "3 stars", without an accelerator, while image child 3 is image_rate_3,
  // "3", with CmdOrCtrl+3. Only rating 0 has the same caption in both lists.
  for (int n = 0; n <= 5; ++n) {
    EXPECT_EQ(view->children[n + 1].id, "view_filter_rating_" + std::to_string(n));
    EXPECT_EQ(view->children[n + 1].caption, view_captions[n]);
    EXPECT_TRUE(view->children[n + 1].accelerator.empty());
    EXPECT_EQ(image->children[n].id, "image_rate_" + std::to_string(n));
    EXPECT_EQ(image->children[n].caption, n == 0 ? "No rating" : std::to_string(n));
    EXPECT_EQ(image->children[n].accelerator, "CmdOrCtrl+" + std::to_string(n));
  }
  for (const auto* list : {view, image}) {
    for (const auto& c : list->children) EXPECT_NE(c.kind, NodeKind::Separator);
  }
}

// The application menu as a Linux desktop shows it: no window-hiding items,
// which belong to the window manager here.
TEST(MenuModel, ApplicationMenuFollowsLinuxConventions) {
  MenuNode root = built();
  const MenuNode& app = root.children.at(0);
  // One string per item lets a single comparison check order, kind, caption and shortcut together.
  std::vector<std::string> rows;
  for (const auto& c : app.children) {
    switch (c.kind) {
      case NodeKind::Separator:
        rows.push_back("-");
        break;
      case NodeKind::Predefined:
        rows.push_back(predefined_name(c.predefined) + ":" + c.caption);
        break;
      default:
        rows.push_back(c.id + ":" + c.caption + ":" + accelerator_label(c.accelerator));
    }
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"about:About Tarnsvale Veverur", "-", "open_settings:Settings…:Ctrl+,", "-",
                                            "app_quit:Quit Tarnsvale Veverur:Ctrl+Q"}));
}

TEST(MenuModel, ImageMenuOrderKeepsSaveAsBetweenCopyAndMove) {
  MenuNode root = built();
  std::vector<std::string> ids;
  for (const auto& c : root.children[4].children) {
    // Entries without an id, such as separators, are skipped, so "next to" below means next among
    // the items with ids.
    if (!c.id.empty()) ids.push_back(c.id);
  }
  // An id that is not in the list gives ids.size(), one past the last position.
  auto pos = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_EQ(pos("image_save_as"), pos("image_copy_to_folder") + 1);
  EXPECT_EQ(pos("image_move_to_folder"), pos("image_save_as") + 1);
}

TEST(MenuModel, IdsAreUnique) {
  MenuNode root = built();
  std::set<std::string> seen;
  // A lambda held in auto cannot call itself by name, hence std::function captured by reference.
  std::function<void(const MenuNode&)> walk = [&](const MenuNode& n) {
    for (const auto& c : n.children) {
      if (!c.id.empty()) {
        // insert() returns false in second when the id was already seen. Lookups by id, like
        // find() above, would otherwise reach only the first of two items.
        EXPECT_TRUE(seen.insert(c.id).second) << c.id;
      }
      walk(c);
    }
  };
  walk(root);
  // Guards against a walk that passes because it visited almost nothing.
  EXPECT_GT(seen.size(), 80u);
}

TEST(MenuModel, LabelsSayCtrl) {
  // Only the CmdOrCtrl part is rewritten; other keys and the empty string pass through unchanged.
  EXPECT_EQ(accelerator_label("CmdOrCtrl+Shift+R"), "Ctrl+Shift+R");
  EXPECT_EQ(accelerator_label("F3"), "F3");
  EXPECT_EQ(accelerator_label(""), "");
}

}  // namespace
}  // namespace tvl::menu
