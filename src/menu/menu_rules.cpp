/*
 * Decides from an item's id and the interface state whether the item is enabled. An id is looked
 * up in a fixed table first, then by prefix for the numbered and coloured families, and the rule
 * found is evaluated against the context. The tree walk reports each decision through a callback
 * and changes no node itself.
 */
#include "menu/menu_rules.h"

#include <unordered_map>

namespace tvl::menu {
namespace {

// Conditions shared by many ids, so that changing one in evaluate changes every item listed under
// it.
enum class Rule {
  HasSelection,
  FolderView,
  Browse,
  BrowseNoSurface,
  SelectionNoSurface,
  SelectionNoEditRail,
  Rotate,
  AnyTab,
  TabSwitch,
};

// Built on the first call and kept for the life of the process. The keys are views of string
// literals, so they stay valid.
const std::unordered_map<std::string_view, Rule>& exact_rules() {
  static const std::unordered_map<std::string_view, Rule> rules{
      {"file_rename", Rule::HasSelection},
      {"file_send_to_ftp", Rule::HasSelection},
      {"file_send_to_cloud", Rule::HasSelection},
      {"file_export_zip", Rule::HasSelection},
      {"edit_find_in_folder", Rule::FolderView},
      {"edit_find_replace", Rule::FolderView},
      {"view_filter_all", Rule::FolderView},
      {"view_filter_selected", Rule::FolderView},
      {"view_filter_protected", Rule::FolderView},
      {"view_filter_unprotected", Rule::FolderView},
      {"view_filter_deselect", Rule::FolderView},
      {"view_filter_ratings", Rule::FolderView},
      {"view_filter_colors", Rule::FolderView},
      {"view_toggle_navigator", Rule::Browse},
      {"view_toggle_vorlink", Rule::Browse},
      {"view_toggle_separate_pairs", Rule::BrowseNoSurface},
      {"image_preview", Rule::FolderView},
      {"image_full_screen", Rule::FolderView},
      {"image_edit_metadata", Rule::HasSelection},
      {"image_adjust_capture_time", Rule::HasSelection},
      {"image_move_to_folder", Rule::HasSelection},
      {"image_toggle_protect", Rule::HasSelection},
      {"image_send_to_subjects", Rule::HasSelection},
      {"image_reveal_in_finder", Rule::HasSelection},
      {"image_set_rating", Rule::HasSelection},
      {"image_set_color", Rule::HasSelection},
      {"image_apply_metadata", Rule::SelectionNoSurface},
      {"image_copy_to_folder", Rule::SelectionNoEditRail},
      {"image_save_as", Rule::SelectionNoEditRail},
      {"image_rotate_left", Rule::Rotate},
      {"image_rotate_right", Rule::Rotate},
      {"image_rotate_180", Rule::Rotate},
      {"window_close_tab", Rule::AnyTab},
      {"window_prev_tab", Rule::TabSwitch},
      {"window_next_tab", Rule::TabSwitch},
  };
  return rules;
}

bool evaluate(Rule rule, const MenuContext& ctx) {
  const bool folder_view = ctx.browse && ctx.folder_open;
  // A selection counts only while a folder is open in browse: with selection 3 and no open folder
  // this is false.
  const bool has_selection = folder_view && ctx.selection > 0;
  switch (rule) {
    case Rule::HasSelection:
      return has_selection;
    case Rule::FolderView:
      return folder_view;
    case Rule::Browse:
      return ctx.browse;
    case Rule::BrowseNoSurface:
      return ctx.browse && !ctx.surface_open;
    case Rule::SelectionNoSurface:
      return has_selection && !ctx.surface_open;
    case Rule::SelectionNoEditRail:
      return has_selection && !ctx.edit_rail_open;
    case Rule::Rotate:
      // An open surface stands in for a selection: with a folder open in browse and selection 0,
      // rotating is still enabled.
      return folder_view && (ctx.selection > 0 || ctx.surface_open);
    case Rule::AnyTab:
      return ctx.tabs > 0;
    case Rule::TabSwitch:
      // Switching needs somewhere to go: one tab gives false, two give true unless a surface is
      // open.
      return ctx.tabs >= 2 && !ctx.surface_open;
  }
  return false;
}

bool starts_with(std::string_view id, std::string_view prefix) {
  return id.size() >= prefix.size() && id.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The exact table wins over the prefixes, so a single member of a family can be given its own rule
// there. No value differs from false: file_open_folder matches nothing and is left as it is, not
// disabled.
std::optional<bool> menu_item_enabled(std::string_view id, const MenuContext& ctx) {
  const auto& rules = exact_rules();
  if (auto it = rules.find(id); it != rules.end()) return evaluate(it->second, ctx);
  if (starts_with(id, "image_rate_") || starts_with(id, "image_color_")) return evaluate(Rule::HasSelection, ctx);
  if (starts_with(id, "view_filter_rating_") || starts_with(id, "view_filter_color_")) {
    return evaluate(Rule::FolderView, ctx);
  }
  return std::nullopt;
}

// Reports every governed item on each call, whether or not its state changed. Children are visited
// even when their submenu is disabled, so their own states stay current.
void apply_menu_enabled(const std::vector<MenuNode>& items, const MenuContext& ctx,
                        const std::function<void(const std::string&, bool)>& set) {
  for (const auto& item : items) {
    if (item.kind == NodeKind::Command) {
      // The condition tests whether a rule exists, not its outcome; a false result still reaches
      // set and disables the item.
      if (auto on = menu_item_enabled(item.id, ctx)) set(item.id, *on);
    } else if (item.kind == NodeKind::Submenu) {
      if (!item.id.empty()) {
        if (auto on = menu_item_enabled(item.id, ctx)) set(item.id, *on);
      }
      apply_menu_enabled(item.children, ctx, set);
    }
  }
}

}  // namespace tvl::menu
