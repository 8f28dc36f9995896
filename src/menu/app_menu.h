// The installed application menu: the built tree, each item's enabled flag,
// and the hooks through which the desktop window mirrors it. Registered as
// shared state by the setup; the menu is never rebuilt, only enabled and
// disabled item by item. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/app_handle.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/state.h"
#include "contract/menu/records.h"
#include "menu/menu_model.h"
#include "menu/menu_rules.h"

namespace tvl::menu {

class AppMenu {
 public:
  using Task = std::function<void()>;

  explicit AppMenu(MenuNode root);

  const MenuNode& root() const { return root_; }

  // The flag of a command item or an identified submenu; nothing for ids
  // the menu does not hold.
  std::optional<bool> enabled(const std::string& id) const;
  // True for a plain command item of the menu.
  bool is_command(const std::string& id) const;
  void set_enabled(const std::string& id, bool on);
  // Sets every rule-governed flag from `ctx`, on the main thread.
  void apply_context(const MenuContext& ctx);

  // The tree with the current flags and accelerator labels, for the page.
  MenuModel model() const;

  // Desktop window hooks. Until a window binds, work runs on the caller's
  // thread and no native menu exists.
  struct WindowHooks {
    std::function<void(Task)> post_to_main;
    std::function<void(const std::string& id, bool on)> item_enabled_changed;  // main thread
    std::function<void()> minimize_first_window;                               // main thread
    std::function<void()> reveal_hidden_windows;                               // main thread
  };
  void bind_window(WindowHooks hooks);
  bool native() const;

  // A click on an item, from the native menu or from the page's menu bar.
  void set_click_handler(std::function<void(const std::string& id)> handler);
  void click(const std::string& id);

  void minimize_first_window();
  void reveal_hidden_windows();

 private:
  void post(Task task);
  using Enabled = std::unordered_map<std::string, bool>;
  MenuModelNode node_model(const MenuNode& node, const Enabled& enabled) const;

  // What the threads of the window, the page and the commands share.
  struct Live {
    Enabled enabled;
    WindowHooks hooks;
    bool native = false;
    std::function<void(const std::string&)> on_click;
  };

  MenuNode root_;
  std::unordered_map<std::string, bool> is_command_;
  Guarded<Live> live_;
};

// The back end's side of a click: Minimize and Quit are handled here; every
// other id is forwarded to the interface as "menu-event".
void on_menu_event(AppHandle& app, StateRegistry& state, AppMenu& menu, const std::string& id);

// Builds the menu, registers it and applies the all-false context so that
// every rule-governed item starts disabled. Failures are logged; the
// application then runs without a menu.
void install_app_menu(AppHandle& app, StateRegistry& state);

// The menu installed in this process, for the desktop window; null before
// install_app_menu or after a failed build.
std::shared_ptr<AppMenu> installed_menu();

}  // namespace tvl::menu
