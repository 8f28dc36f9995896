/*
 * Holds the list of operations the page may ask for and the filter for links it may open.
 * build_keys() forms the names and sorts them, granted_keys() hands out that one list, and
 * check_grant() searches it and compares the window label and content with the single grant entry.
 * link_allowed() stands apart and looks only at the text of an address. The lists do not change
 * once built, so no lock is taken.
 */
#include "host/grant.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tvl::host {
namespace {

// Services whose default operations are granted twice by the declaration:
// once through the core umbrella set and once by name.
constexpr int kTwice = 2;
constexpr int kOnce = 1;

// "app" with "version" becomes app.version with entries 2. A key listed here is only permitted:
// HostOps::run() has no branch for menu, tray or window operations and answers them as
// unsupported, whereas an unlisted key is refused by check_grant().
std::vector<GrantKey> build_keys() {
  std::vector<GrantKey> keys;
  auto add = [&keys](std::string_view service, std::initializer_list<std::string_view> ops, int entries) {
    for (auto op : ops) keys.push_back({fmt::format("{}.{}", service, op), entries});
  };
  add("app",
      {"version", "name", "identifier", "bundle_type", "framework_version", "supports_multiple_windows",
       "register_listener", "remove_listener"},
      kTwice);
  add("event", {"listen", "unlisten", "emit", "emit_to"}, kTwice);
  add("image", {"new", "from_bytes", "from_path", "rgba", "size"}, kTwice);
  add("menu",
      {"new",
       "append",
       "prepend",
       "insert",
       "remove",
       "remove_at",
       "items",
       "get",
       "popup",
       "create_default",
       "set_as_app_menu",
       "set_as_window_menu",
       "set_as_windows_menu_for_nsapp",
       "set_as_help_menu_for_nsapp",
       "text",
       "set_text",
       "is_enabled",
       "set_enabled",
       "is_checked",
       "set_checked",
       "set_accelerator",
       "set_icon"},
      kOnce);
  add("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
      kTwice);
  add("resources", {"close"}, kTwice);
  add("tray",
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
       "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
      kOnce);
  add("webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}, kTwice);
  add("window",
      {"get_all_windows",
       "scale_factor",
       "inner_position",
       "outer_position",
       "inner_size",
       "outer_size",
       "is_fullscreen",
       "is_minimized",
       "is_maximized",
       "is_focused",
       "is_decorated",
       "is_resizable",
       "is_maximizable",
       "is_minimizable",
       "is_closable",
       "is_visible",
       "is_enabled",
       "is_always_on_top",
       "title",
       "theme",
       "current_monitor",
       "primary_monitor",
       "monitor_from_point",
       "available_monitors",
       "cursor_position",
       "activity_name",
       "scene_identifier",
       "internal_toggle_maximize"},
      kTwice);
  add("dialog", {"message", "open", "save"}, kOnce);
  add("drag", {"start_drag"}, kOnce);
  // The last two name no operation: they pass the grant and then find nothing.
  add("fs",
      {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
       "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"},
      kOnce);
  add("process", {"exit", "restart"}, kOnce);
  add("shell", {"open"}, kOnce);
  // check_grant() uses a binary search, which needs this order by the same comparison of keys.
  std::sort(keys.begin(), keys.end(), [](const GrantKey& a, const GrantKey& b) { return a.key < b.key; });
  return keys;
}

// No webview label is listed, so a request can match only by the window label "main".
const GrantEntry& main_window_entry() {
  static const GrantEntry entry{Content::Local, {"main"}, {}};
  return entry;
}

bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  // The only pattern in use has no wildcard: an exact match.
  return std::find(patterns.begin(), patterns.end(), label) != patterns.end();
}

// isalnum is undefined for negative values, which a plain char can hold for bytes above 127; hence
// the cast.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

const std::vector<GrantKey>& granted_keys() {
  static const std::vector<GrantKey> keys = build_keys();
  return keys;
}

Status check_grant(std::string_view key, std::string_view window_label, Content content) {
  const auto& keys = granted_keys();
  auto it = std::lower_bound(keys.begin(), keys.end(), key,
                             [](const GrantKey& k, std::string_view v) { return std::string_view(k.key) < v; });
  const GrantEntry& entry = main_window_entry();
  // lower_bound gives the first key not below the wanted one, so equality must be tested: app.nam
  // lands on app.name and is refused. Beyond the last key it gives end(), which is tested before
  // the element is read.
  if (it != keys.end() && it->key == key && content == entry.context &&
      (label_matches(entry.window_labels, window_label) || label_matches(entry.webview_labels, window_label))) {
    return {};
  }
  return Error(fmt::format("Command {} not allowed by ACL", key));
}

bool link_allowed(std::string_view target) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (target.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = target.substr(prefix.size());
    return rest.size() >= 2 && word_char(rest[0]);
  }
  return false;
}

}  // namespace tvl::host
