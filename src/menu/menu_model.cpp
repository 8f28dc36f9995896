/*
 * Builds the menu tree as plain data and answers fixed questions about its entries. Command items
 * pass through one builder that checks id, caption and accelerator, while separators, predefined
 * items and submenus are filled in directly without checks. One function per top-level menu
 * assembles its children, and build_app_menu joins the results in display order, giving up at the
 * first error. The lookups at the end depend only on their argument, and the file keeps no state
 * between calls.
 */
#include "menu/menu_model.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tvl::menu {
namespace {

// Item builder: id and caption, then the optional accelerator, then build.
class ItemBuilder {
 public:
  // The setters only store text; nothing is checked until build, so a bad id or caption shows up
  // there as an error and not here.
  ItemBuilder(std::string id, std::string caption) {
    node_.kind = NodeKind::Command;
    node_.id = std::move(id);
    node_.caption = std::move(caption);
  }
  ItemBuilder& accelerator(std::string_view accel) {
    node_.accelerator = std::string(accel);
    return *this;
  }
  // Checks run in this order so that each later message can name the item by an id already known
  // to be present. An empty accelerator means no shortcut and passes. The node is returned as a
  // copy, leaving the builder's own node intact.
  Result<MenuNode> build() {
    if (node_.id.empty()) return Error("menu item without id");
    if (node_.caption.empty()) return Error(fmt::format("menu item {} without caption", node_.id));
    if (!node_.accelerator.empty() && !valid_accelerator(node_.accelerator)) {
      return Error(fmt::format("invalid accelerator {} for {}", node_.accelerator, node_.id));
    }
    return node_;
  }

  // Accepts only the spellings listed here, case included: "CmdOrCtrl+Shift+R" splits at the last
  // "+" into the key "R" and the modifiers "CmdOrCtrl+Shift", which the loop then takes off one by
  // one. "Ctrl+R" and "CmdOrCtrl+r" are both refused.
  static bool valid_accelerator(std::string_view accel) {
    // Modifiers joined by "+", ending in one key.
    std::size_t last = accel.rfind('+');
    std::string_view key = last == std::string_view::npos ? accel : accel.substr(last + 1);
    // Refuses a trailing "+", which leaves no key. An empty string is refused too: rfind gives
    // npos, and size() - 1 wraps round to the same value.
    if (last == accel.size() - 1) return false;
    std::string_view mods = last == std::string_view::npos ? std::string_view() : accel.substr(0, last);
    while (!mods.empty()) {
      std::size_t p = mods.find('+');
      // When no "+" is left, p is npos and substr takes the whole remainder, so the last modifier
      // needs no separate case.
      std::string_view m = mods.substr(0, p);
      if (m != "CmdOrCtrl" && m != "Shift" && m != "Alt") return false;
      mods = p == std::string_view::npos ? std::string_view() : mods.substr(p + 1);
    }
    // One-character keys are limited to capitals, digits and the four punctuation marks named
    // here; "+" cannot be a key because it is the joiner.
    if (key.size() == 1) {
      char c = key[0];
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '[' || c == ']' || c == '/' || c == ',';
    }
    // Longer key names are matched whole against this list. A menu item given "F2" would fail to
    // build, and with it the whole menu, until the name is added here.
    return key == "F1" || key == "F3" || key == "F4" || key == "Space";
  }

 private:
  MenuNode node_;
};

// Has neither id nor caption, so it can be repeated freely and the enabling rules have nothing to
// look up.
MenuNode separator() {
  MenuNode n;
  n.kind = NodeKind::Separator;
  return n;
}

// Carries no id, so such an item is not governed by the id-based rules. About is the one whose
// caption is replaced, because the shared caption lacks the program's name.
MenuNode predefined(Predefined p) {
  MenuNode n;
  n.kind = NodeKind::Predefined;
  n.predefined = p;
  n.caption = p == Predefined::About ? "About Tarnsvale Veverur" : predefined_caption(p);
  n.accelerator = predefined_accelerator(p);
  return n;
}

// Takes the caption before the id, the reverse of Row and ItemBuilder; both are strings, so
// swapping them would compile. The id is empty unless the submenu itself is to be enabled and
// disabled by a rule.
MenuNode submenu(std::string caption, std::string id, std::vector<MenuNode> children) {
  MenuNode n;
  n.kind = NodeKind::Submenu;
  n.caption = std::move(caption);
  n.id = std::move(id);
  n.children = std::move(children);
  return n;
}

// Holds views, not copies, so the text must outlive the row. The tables below use string literals,
// and item copies the text into the node.
struct Row {
  std::string_view id;
  std::string_view caption;
  std::string_view accel;
};

// Turns a table row into a checked node; an empty accel leaves the node without a shortcut.
Result<MenuNode> item(const Row& r) {
  ItemBuilder b{std::string(r.id), std::string(r.caption)};
  if (!r.accel.empty()) b.accelerator(r.accel);
  return b.build();
}

Result<MenuNode> app_submenu() {
  auto settings = TRY(item({"open_settings", "Settings…", "CmdOrCtrl+,"}));
  auto quit = TRY(item({"app_quit", "Quit Tarnsvale Veverur", "CmdOrCtrl+Q"}));
  // A Linux application menu: hiding the window belongs to the window manager.
  return submenu("Tarnsvale Veverur", "", {predefined(Predefined::About), separator(), settings, separator(), quit});
}

Result<MenuNode> file_submenu() {
  constexpr std::array<Row, 6> rows{{
      {"file_open_folder", "Open Folder…", "CmdOrCtrl+O"},
      {"file_ingest", "Ingest from card…", "CmdOrCtrl+G"},
      {"file_rename", "Rename Files…", "CmdOrCtrl+Shift+R"},
      {"file_send_to_ftp", "Send to FTP…", "CmdOrCtrl+U"},
      {"file_send_to_cloud", "Send to Cloud…", "CmdOrCtrl+Alt+U"},
      {"file_export_zip", "Export to ZIP…", "CmdOrCtrl+Shift+U"},
  }};
  std::vector<MenuNode> items;
  for (const auto& r : rows) items.push_back(TRY(item(r)));
  // Index 3 puts the separator after the first three rows, between file_rename and
  // file_send_to_ftp. The position is counted, not looked up, so adding or removing a row above
  // that point means changing it.
  items.insert(items.begin() + 3, separator());
  return submenu("File", "", std::move(items));
}

Result<MenuNode> edit_submenu() {
  auto find = TRY(item({"edit_find_in_folder", "Find in This Folder…", "CmdOrCtrl+Alt+F"}));
  auto replace = TRY(item({"edit_find_replace", "Find & Replace in Metadata…", "CmdOrCtrl+Alt+R"}));
  return submenu("Edit", "",
                 {predefined(Predefined::Undo), predefined(Predefined::Redo), separator(), predefined(Predefined::Cut),
                  predefined(Predefined::Copy), predefined(Predefined::Paste), predefined(Predefined::SelectAll),
                  separator(), find, replace});
}

// The navigation entries have no enabling rule and keep their state, while the filters and toggles
// below them are governed by id in menu_rules.cpp. An id renamed here must be renamed there as
// well.
Result<MenuNode> view_submenu() {
  constexpr std::array<Row, 8> nav{{
      {"view_dashboard", "Dashboard", "CmdOrCtrl+Alt+1"},
      {"view_browse", "Browse", "CmdOrCtrl+Alt+2"},
      {"view_subjects", "Vorlink People", "CmdOrCtrl+Alt+3"},
      {"view_rosters", "Rosters", "CmdOrCtrl+Alt+4"},
      {"view_reports", "Reports", "CmdOrCtrl+Alt+5"},
      {"view_catalog", "Catalog", "CmdOrCtrl+Alt+6"},
      {"view_cloud", "Cloud", "CmdOrCtrl+Alt+7"},
      {"view_search", "Search…", "CmdOrCtrl+F"},
  }};
  std::vector<MenuNode> items;
  for (const auto& r : nav) items.push_back(TRY(item(r)));

  std::vector<MenuNode> ratings;
  ratings.push_back(TRY(item({"view_filter_rating_all", "All Ratings", ""})));
  // Gives ids view_filter_rating_0 to view_filter_rating_5, with captions "No rating", "1 star",
  // "2 stars" and so on. The enabling rule matches the prefix, so these ids need no table entries
  // of their own.
  for (int n = 0; n <= 5; ++n) {
    std::string caption = n == 0 ? "No rating" : n == 1 ? "1 star" : fmt::format("{} stars", n);
    ratings.push_back(TRY(ItemBuilder(fmt::format("view_filter_rating_{}", n), caption).build()));
  }
  constexpr std::array<Row, 10> colors{{
      {"view_filter_color_all", "All Colors", ""},
      {"view_filter_color_green", "Green", ""},
      {"view_filter_color_red", "Red", ""},
      {"view_filter_color_orange", "Orange", ""},
      {"view_filter_color_yellow", "Yellow", ""},
      {"view_filter_color_purple", "Purple", ""},
      {"view_filter_color_cyan", "Cyan", ""},
      {"view_filter_color_blue", "Blue", ""},
      {"view_filter_color_trash", "Trash", ""},
      {"view_filter_color_none", "No Color", ""},
  }};
  std::vector<MenuNode> color_items;
  for (const auto& r : colors) color_items.push_back(TRY(item(r)));

  auto all = TRY(item({"view_filter_all", "View All", "F1"}));
  auto selected = TRY(item({"view_filter_selected", "View Selected Only", ""}));
  auto prot = TRY(item({"view_filter_protected", "Protected", "F3"}));
  auto unprot = TRY(item({"view_filter_unprotected", "Unprotected", "F4"}));
  auto deselect = TRY(item({"view_filter_deselect", "Deselect All", "CmdOrCtrl+Shift+A"}));
  auto pairs = TRY(item({"view_toggle_separate_pairs", "Show RAW and JPG Separately", "CmdOrCtrl+J"}));
  auto navigator = TRY(item({"view_toggle_navigator", "Toggle Folder Navigator", "CmdOrCtrl+Shift+N"}));
  auto vorlink = TRY(item({"view_toggle_vorlink", "Toggle Vorlink Panel", "CmdOrCtrl+Shift+M"}));

  items.push_back(separator());
  items.push_back(all);
  items.push_back(selected);
  items.push_back(separator());
  items.push_back(prot);
  items.push_back(unprot);
  // The submenu ids end in "s" where their items have "_", so the prefix rules for the items do
  // not cover them; each has its own entry in the rule table.
  items.push_back(submenu("Ratings", "view_filter_ratings", std::move(ratings)));
  items.push_back(submenu("Color Classes", "view_filter_colors", std::move(color_items)));
  items.push_back(deselect);
  items.push_back(separator());
  items.push_back(pairs);
  items.push_back(navigator);
  items.push_back(vorlink);
  return submenu("View", "", std::move(items));
}

Result<MenuNode> image_submenu() {
  std::vector<MenuNode> rating;
  // Rating 3 becomes image_rate_3 with the caption "3" and "CmdOrCtrl+3". The shortcut is kept in
  // the node for display, though shortcut_left_to_page singles out these ids. The view menu's
  // number shortcuts add Alt and so do not collide.
  for (int n = 0; n <= 5; ++n) {
    rating.push_back(TRY(ItemBuilder(fmt::format("image_rate_{}", n), n == 0 ? "No rating" : std::to_string(n))
                             .accelerator(fmt::format("CmdOrCtrl+{}", n))
                             .build()));
  }
  constexpr std::array<Row, 9> colors{{
      {"image_color_green", "Green", ""},
      {"image_color_red", "Red", ""},
      {"image_color_orange", "Orange", ""},
      {"image_color_yellow", "Yellow", ""},
      {"image_color_purple", "Purple", ""},
      {"image_color_cyan", "Cyan", ""},
      {"image_color_blue", "Blue", ""},
      {"image_color_trash", "Trash", ""},
      {"image_color_none", "None", ""},
  }};
  std::vector<MenuNode> color_items;
  for (const auto& r : colors) color_items.push_back(TRY(item(r)));

  auto preview = TRY(item({"image_preview", "Preview", ""}));
  auto full = TRY(item({"image_full_screen", "Full Screen", "Space"}));
  auto edit = TRY(item({"image_edit_metadata", "Edit Metadata…", "CmdOrCtrl+I"}));
  auto apply = TRY(item({"image_apply_metadata", "Apply Metadata", "CmdOrCtrl+Shift+I"}));
  auto capture = TRY(item({"image_adjust_capture_time", "Adjust Capture Time…", ""}));
  auto protect = TRY(item({"image_toggle_protect", "Protect / Unprotect", ""}));
  auto left = TRY(item({"image_rotate_left", "Rotate Left", ""}));
  auto right = TRY(item({"image_rotate_right", "Rotate Right", ""}));
  auto half = TRY(item({"image_rotate_180", "Rotate 180°", ""}));
  auto copy = TRY(item({"image_copy_to_folder", "Copy to Folder…", ""}));
  auto save_as = TRY(item({"image_save_as", "Save As…", "CmdOrCtrl+Shift+S"}));
  auto move = TRY(item({"image_move_to_folder", "Move to Folder…", ""}));
  auto send = TRY(item({"image_send_to_subjects", "Send to Headshots…", ""}));
  auto reveal = TRY(item({"image_reveal_in_finder", "Reveal in File Manager", "CmdOrCtrl+R"}));

  return submenu("Image", "",
                 {preview,
                  full,
                  separator(),
                  edit,
                  apply,
                  capture,
                  separator(),
                  submenu("Set Rating", "image_set_rating", std::move(rating)),
                  submenu("Set Color Label", "image_set_color", std::move(color_items)),
                  protect,
                  separator(),
                  left,
                  right,
                  half,
                  separator(),
                  copy,
                  save_as,
                  move,
                  send,
                  separator(),
                  reveal});
}

// Minimize is a command with its own id, whereas Maximize and Fullscreen are predefined items
// without one, so only the former can be clicked by id.
Result<MenuNode> window_submenu() {
  auto close = TRY(item({"window_close_tab", "Close Tab", "CmdOrCtrl+W"}));
  auto prev = TRY(item({"window_prev_tab", "Previous Tab", "CmdOrCtrl+["}));
  auto next = TRY(item({"window_next_tab", "Next Tab", "CmdOrCtrl+]"}));
  auto minimize = TRY(item({"window_minimize", "Minimize", ""}));
  return submenu(
      "Window", "",
      {close, prev, next, separator(), minimize, predefined(Predefined::Maximize), predefined(Predefined::Fullscreen)});
}

Result<MenuNode> help_submenu() {
  auto open = TRY(item({"help_open", "Tarnsvale Help", "CmdOrCtrl+/"}));
  auto shortcuts = TRY(item({"help_shortcuts", "Keyboard Shortcuts", ""}));
  auto diagnostics = TRY(item({"help_diagnostics", "Diagnostic Report…", ""}));
  return submenu("Help", "", {open, shortcuts, separator(), diagnostics});
}

}  // namespace

// The order of the calls is the order of the menus. The root only groups them: its id and caption
// stay empty.
Result<MenuNode> build_app_menu() {
  MenuNode root;
  root.kind = NodeKind::Submenu;
  root.children.push_back(TRY(app_submenu()));
  root.children.push_back(TRY(file_submenu()));
  root.children.push_back(TRY(edit_submenu()));
  root.children.push_back(TRY(view_submenu()));
  root.children.push_back(TRY(image_submenu()));
  root.children.push_back(TRY(window_submenu()));
  root.children.push_back(TRY(help_submenu()));
  return root;
}

// The switch names every enumerator and has no default, so a compiler that warns about unhandled
// cases can point out a new one. None ends in the empty string.
std::string predefined_caption(Predefined p) {
  switch (p) {
    case Predefined::About:
      return "About";
    case Predefined::Undo:
      return "Undo";
    case Predefined::Redo:
      return "Redo";
    case Predefined::Cut:
      return "Cut";
    case Predefined::Copy:
      return "Copy";
    case Predefined::Paste:
      return "Paste";
    case Predefined::SelectAll:
      return "Select All";
    case Predefined::Maximize:
      return "Maximize";
    case Predefined::Fullscreen:
      return "Toggle Full Screen";
    case Predefined::None:
      break;
  }
  return "";
}

// About, Maximize, Fullscreen and None reach the default and have no shortcut; a new enumerator
// would do so silently. These strings do not pass through valid_accelerator.
std::string predefined_accelerator(Predefined p) {
  switch (p) {
    case Predefined::Undo:
      return "CmdOrCtrl+Z";
    case Predefined::Redo:
      return "CmdOrCtrl+Shift+Z";
    case Predefined::Cut:
      return "CmdOrCtrl+X";
    case Predefined::Copy:
      return "CmdOrCtrl+C";
    case Predefined::Paste:
      return "CmdOrCtrl+V";
    case Predefined::SelectAll:
      return "CmdOrCtrl+A";
    default:
      return "";
  }
}

// Gives identifiers separate from the captions: Fullscreen is "fullscreen" here but "Toggle Full
// Screen" in the menu.
std::string predefined_name(Predefined p) {
  switch (p) {
    case Predefined::About:
      return "about";
    case Predefined::Undo:
      return "undo";
    case Predefined::Redo:
      return "redo";
    case Predefined::Cut:
      return "cut";
    case Predefined::Copy:
      return "copy";
    case Predefined::Paste:
      return "paste";
    case Predefined::SelectAll:
      return "select_all";
    case Predefined::Maximize:
      return "maximize";
    case Predefined::Fullscreen:
      return "fullscreen";
    case Predefined::None:
      break;
  }
  return "";
}

// Matches by prefix, so image_rate_3 qualifies, but the submenu image_set_rating and the filter
// view_filter_rating_3 do not.
bool shortcut_left_to_page(const std::string& id) { return id.starts_with("image_rate_"); }

std::string accelerator_label(const std::string& accelerator) {
  std::string out = accelerator;
  constexpr std::string_view kCmd = "CmdOrCtrl";
  // Replaces the first occurrence only, which is enough as the modifier is written once. Text
  // without it, such as "F1" or an empty string, comes back unchanged.
  if (auto pos = out.find(kCmd); pos != std::string::npos) out.replace(pos, kCmd.size(), "Ctrl");
  return out;
}

}  // namespace tvl::menu
