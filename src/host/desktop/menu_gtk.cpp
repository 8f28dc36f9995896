/*
 * Builds the GTK menu bar from the menu model's tree and connects the two in both directions.
 * install_menu_bar fills g_bar before any item is built, because the builders and signal handlers
 * take the window, the web view, the accelerator group and the item maps from there. Activating a
 * command hands its id back to the model, while a predefined item acts directly on the window or
 * the web view. The model in turn reaches the widgets through the hooks bound at the end of the
 * installation.
 */
#include "host/desktop/menu_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/logging.h"
#include "host/desktop/desktop_gtk.h"
#include "host/window.h"
#include "menu/app_menu.h"

namespace tvl::host::desktop_gtk {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::host::menu";
// Object-data key that marks the window carrying the menu bar; app_windows() picks windows by it.
constexpr const char* kMainKey = "tvl-main-window";
// dispatchEvent returns false once a listener calls preventDefault on the cancelable event, so
// selectAll runs only if the page did not claim it.
constexpr const char* kSelectAllScript =
    "if (window.dispatchEvent(new CustomEvent('tvl:native-select-all', {cancelable: true}))) "
    "document.execCommand('selectAll');";

struct MenuBar {
  std::shared_ptr<menu::AppMenu> menu;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkAccelGroup* accel = nullptr;
  std::unordered_map<std::string, GtkWidget*> widgets;  // by item id
  std::deque<std::string> ids;                          // the activate handlers' data; stable addresses
};

// Lives as long as the process: the menu is never rebuilt. Main thread only.
std::unique_ptr<MenuBar> g_bar;

// "CmdOrCtrl+Shift+R" -> GDK key and modifiers; false when unknown.
bool parse_accelerator(const std::string& accel, guint* key, GdkModifierType* mods) {
  *key = 0;
  *mods = static_cast<GdkModifierType>(0);
  // For "CmdOrCtrl+Shift+R" the separators are found at 9 and 15, start moves to 10 and then 16,
  // and "R" remains as the key.
  std::size_t start = 0;
  while (true) {
    std::size_t plus = accel.find('+', start);
    // A plus in last place is not a separator: it stays in the key text, which then matches no
    // known key, so "Shift++" is refused.
    if (plus == std::string::npos || plus == accel.size() - 1) break;
    std::string m = accel.substr(start, plus - start);
    if (m == "CmdOrCtrl") {
      *mods = static_cast<GdkModifierType>(*mods | GDK_CONTROL_MASK);
    } else if (m == "Shift") {
      *mods = static_cast<GdkModifierType>(*mods | GDK_SHIFT_MASK);
    } else if (m == "Alt") {
      *mods = static_cast<GdkModifierType>(*mods | GDK_MOD1_MASK);
    } else {
      // Modifiers read so far stay in *mods, so the outputs mean nothing unless the result is
      // true.
      return false;
    }
    start = plus + 1;
  }
  std::string k = accel.substr(start);
  static const std::unordered_map<std::string, guint> named{
      {"[", GDK_KEY_bracketleft}, {"]", GDK_KEY_bracketright}, {"/", GDK_KEY_slash}, {",", GDK_KEY_comma},
      {"Space", GDK_KEY_space},   {"F1", GDK_KEY_F1},          {"F3", GDK_KEY_F3},   {"F4", GDK_KEY_F4}};
  // Letters are folded to lower case because Shift travels in the modifiers: "R" and "r" give the
  // same key value.
  if (auto it = named.find(k); it != named.end()) {
    *key = it->second;
  } else if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) {
    *key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(k[0]))));
  } else {
    return false;
  }
  return true;
}

// Keys without Ctrl or Alt would be taken from the page's text fields; they
// are shown next to the item but left to the page.
bool binds_natively(guint key, GdkModifierType mods) {
  // Shift alone does not count: Shift+R stays with the page, while Ctrl+R is bound. F1 to F12 type
  // no text, so they are bound even without a modifier.
  if (mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return true;
  return key >= GDK_KEY_F1 && key <= GDK_KEY_F12;
}

// With bind set, a suitable key both activates the item and shows beside it; otherwise the
// shortcut is only drawn. Empty or unparsable text leaves the item without one.
void show_accelerator(GtkWidget* item, const std::string& accel, bool bind) {
  guint key = 0;
  GdkModifierType mods;
  if (accel.empty() || !parse_accelerator(accel, &key, &mods)) return;
  if (bind && binds_natively(key, mods)) {
    gtk_widget_add_accelerator(item, "activate", g_bar->accel, key, mods, GTK_ACCEL_VISIBLE);
    return;
  }
  // Setting the key on the label changes only what is displayed; no accelerator is registered.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

// data points at a string in g_bar->ids, which has to outlive the menu item.
void on_command_activate(GtkMenuItem*, gpointer data) {
  const auto* id = static_cast<const std::string*>(data);
  g_bar->menu->click(*id);
}

void toggle_maximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
}

void toggle_fullscreen(GtkWindow* w) {
  // An unrealized window has no GdkWindow yet; it counts as not fullscreen, so the toggle requests
  // fullscreen.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  if (full) {
    gtk_window_unfullscreen(w);
  } else {
    gtk_window_fullscreen(w);
  }
}

// data is the enum value itself packed into the pointer, as build_node stores it, and must not be
// dereferenced.
void on_predefined_activate(GtkMenuItem*, gpointer data) {
  auto p = static_cast<menu::Predefined>(GPOINTER_TO_INT(data));
  WebKitWebView* view = g_bar->view;
  switch (p) {
    case menu::Predefined::About: {
      const std::string name(kProductName), version(kVersion);
      gtk_show_about_dialog(g_bar->window, "program-name", name.c_str(), "version", version.c_str(), nullptr);
      break;
    }
    case menu::Predefined::Undo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case menu::Predefined::Redo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case menu::Predefined::Cut:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case menu::Predefined::Copy:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case menu::Predefined::Paste:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case menu::Predefined::SelectAll:
      // The page decides, as its own menu bar does (the photos in Browse, the
      // text in a field); a page that does not take the event selects its text.
      webkit_web_view_evaluate_javascript(view, kSelectAllScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
    case menu::Predefined::Maximize:
      toggle_maximize(g_bar->window);
      break;
    case menu::Predefined::Fullscreen:
      toggle_fullscreen(g_bar->window);
      break;
    case menu::Predefined::None:
      break;
  }
}

GtkWidget* build_submenu(const menu::MenuNode& node);

GtkWidget* build_node(const menu::MenuNode& node) {
  switch (node.kind) {
    case menu::NodeKind::Separator:
      return gtk_separator_menu_item_new();
    case menu::NodeKind::Predefined: {
      GtkWidget* item = gtk_menu_item_new_with_label(node.caption.c_str());
      // Predefined items only display their shortcut; the key press is not bound here.
      show_accelerator(item, node.accelerator, false);
      g_signal_connect(item, "activate", G_CALLBACK(on_predefined_activate),
                       GINT_TO_POINTER(static_cast<int>(node.predefined)));
      return item;
    }
    case menu::NodeKind::Submenu: {
      GtkWidget* item = gtk_menu_item_new_with_label(node.caption.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_submenu(node));
      if (!node.id.empty()) {
        g_bar->widgets[node.id] = item;
        // An id for which the model reports no state starts out enabled.
        gtk_widget_set_sensitive(item, g_bar->menu->enabled(node.id).value_or(true));
      }
      return item;
    }
    case menu::NodeKind::Command:
      break;
  }
  GtkWidget* item = gtk_menu_item_new_with_label(node.caption.c_str());
  show_accelerator(item, node.accelerator, !menu::shortcut_left_to_page(node.id));
  // The handler keeps this address. emplace_back on a deque leaves existing elements in place,
  // whereas a growing vector would move them and leave earlier handlers with dangling pointers.
  const std::string* id = &g_bar->ids.emplace_back(node.id);
  g_signal_connect(item, "activate", G_CALLBACK(on_command_activate), const_cast<std::string*>(id));
  g_bar->widgets[node.id] = item;
  gtk_widget_set_sensitive(item, g_bar->menu->enabled(node.id).value_or(true));
  return item;
}

GtkWidget* build_submenu(const menu::MenuNode& node) {
  GtkWidget* sub = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(sub), g_bar->accel);
  for (const auto& child : node.children) gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_node(child));
  return sub;
}

// Top-levels also include dialogs and menu popups, so only windows marked with kMainKey are
// returned. The list itself is freed here, but the windows in it are borrowed.
std::vector<GtkWindow*> app_windows() {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* w = GTK_WINDOW(it->data);
    if (g_object_get_data(G_OBJECT(w), kMainKey) != nullptr) out.push_back(w);
  }
  g_list_free(all);
  return out;
}

}  // namespace

// Returns null when no menu is installed or a bar already exists. Otherwise the caller receives
// the bar not yet placed in any container.
GtkWidget* install_menu_bar(GtkWindow* window, WebKitWebView* view) {
  auto menu = menu::installed_menu();
  if (!menu) return nullptr;
  if (g_bar != nullptr) return nullptr;  // one menu bar per process
  g_object_set_data(G_OBJECT(window), kMainKey, GINT_TO_POINTER(1));
  // Must precede the building below, since build_node writes to g_bar's maps and show_accelerator
  // uses its accelerator group.
  g_bar = std::make_unique<MenuBar>(MenuBar{menu, window, view, gtk_accel_group_new(), {}, {}});
  gtk_window_add_accel_group(window, g_bar->accel);

  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& top : menu->root().children) {
    GtkWidget* item = gtk_menu_item_new_with_label(top.caption.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_submenu(top));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }

  menu::AppMenu::WindowHooks hooks;
  hooks.post_to_main = [](std::function<void()> fn) { post(std::move(fn)); };
  // Ids without a registered widget are ignored.
  hooks.item_enabled_changed = [](const std::string& id, bool on) {
    auto it = g_bar->widgets.find(id);
    if (it != g_bar->widgets.end()) gtk_widget_set_sensitive(it->second, on);
  };
  hooks.minimize_first_window = [] {
    auto windows = app_windows();
    if (!windows.empty()) gtk_window_iconify(windows.front());
  };
  hooks.reveal_hidden_windows = [] {
    for (GtkWindow* w : app_windows()) {
      if (gtk_widget_get_visible(GTK_WIDGET(w))) continue;
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
    }
  };
  // Bound after the tree is built, so the enabled hook finds the widgets already registered.
  menu->bind_window(std::move(hooks));
  logging::info(kTarget, "menu bar installed");
  return bar;
}

}  // namespace tvl::host::desktop_gtk
