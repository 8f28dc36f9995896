/*
 * Keeps the menu's enabled flags and routes clicks to the application. install_app_menu builds the
 * tree, registers it and wires clicks to on_menu_event; a window may later bind hooks that mirror
 * changes and move work to the main thread. Mutable state sits behind one lock, and hooks are
 * copied out under it and called after it is released, so a hook can call back into the menu
 * without deadlock.
 */
#include "menu/app_menu.h"

#include "base/guarded.h"
#include "base/logging.h"
#include "base/shared_flags.h"

namespace tvl::menu {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib";

Guarded<std::shared_ptr<AppMenu>> g_installed;

// Flags start as true. Predefined items and separators get no entry, and a submenu without an id
// is still searched for its children.
void index_nodes(const MenuNode& node, std::unordered_map<std::string, bool>& enabled,
                 std::unordered_map<std::string, bool>& commands) {
  for (const auto& child : node.children) {
    if (child.kind == NodeKind::Command) {
      enabled[child.id] = true;
      commands[child.id] = true;
    } else if (child.kind == NodeKind::Submenu) {
      if (!child.id.empty()) enabled[child.id] = true;
      index_nodes(child, enabled, commands);
    }
  }
}

const char* kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::Command:
      return "item";
    case NodeKind::Predefined:
      return "predefined";
    case NodeKind::Separator:
      return "separator";
    case NodeKind::Submenu:
      return "submenu";
  }
  return "item";
}

}  // namespace

AppMenu::AppMenu(MenuNode root) : root_(std::move(root)) {
  // is_command_ is filled here and not changed afterwards, which is why is_command reads it
  // without the lock.
  live_.with_locked([&](Live& live) { index_nodes(root_, live.enabled, is_command_); });
}

std::optional<bool> AppMenu::enabled(const std::string& id) const {
  return live_.with_locked([&](const Live& live) -> std::optional<bool> {
    auto it = live.enabled.find(id);
    if (it == live.enabled.end()) return std::nullopt;
    return it->second;
  });
}

bool AppMenu::is_command(const std::string& id) const { return is_command_.count(id) != 0; }

void AppMenu::set_enabled(const std::string& id, bool on) {
  // An unknown id yields an empty function, so nothing is stored and no hook is called. A known id
  // notifies even when the flag keeps its value.
  const auto notify = live_.with_locked([&](Live& live) -> std::function<void(const std::string&, bool)> {
    auto it = live.enabled.find(id);
    if (it == live.enabled.end()) return {};
    it->second = on;
    return live.hooks.item_enabled_changed;
  });
  if (notify) notify(id, on);
}

void AppMenu::apply_context(const MenuContext& ctx) {
  // The context is copied because the task may run after the caller has returned; the menu itself
  // must still exist by then.
  post([this, ctx] {
    apply_menu_enabled(root_.children, ctx, [this](const std::string& id, bool on) { set_enabled(id, on); });
  });
}

MenuModelNode AppMenu::node_model(const MenuNode& node, const Enabled& enabled) const {
  MenuModelNode out;
  out.kind = std::string(kind_name(node.kind));
  if (node.kind == NodeKind::Separator) return out;
  out.id = node.id;
  out.caption = node.caption;
  out.accelerator = accelerator_label(node.accelerator);
  if (node.kind == NodeKind::Predefined) out.action = std::string(predefined_name(node.predefined));
  auto it = enabled.find(node.id);
  // Nodes without a recorded flag, such as predefined items, are shown as enabled.
  out.enabled = node.id.empty() || it == enabled.end() ? true : it->second;
  if (node.kind == NodeKind::Submenu) {
    out.items.emplace();
    for (const auto& c : node.children) out.items->push_back(node_model(c, enabled));
  }
  return out;
}

MenuModel AppMenu::model() const {
  // The lock is held for the whole walk, so the model cannot mix flags from before and after a
  // concurrent change.
  return live_.with_locked([&](const Live& live) {
    MenuModel out;
    out.native = live.native;
    for (const auto& m : root_.children) out.menus.push_back(node_model(m, live.enabled));
    return out;
  });
}

void AppMenu::bind_window(WindowHooks hooks) {
  live_.with_locked([&](Live& live) {
    live.hooks = std::move(hooks);
    live.native = true;
  });
}

bool AppMenu::native() const {
  return live_.with_locked([](const Live& live) { return live.native; });
}

void AppMenu::set_click_handler(std::function<void(const std::string&)> handler) {
  live_.with_locked([&](Live& live) { live.on_click = std::move(handler); });
}

void AppMenu::click(const std::string& id) {
  // The handler is copied, so replacing it later does not affect a click already posted.
  const auto handler = live_.with_locked([](const Live& live) { return live.on_click; });
  if (!handler) return;
  post([handler, id] { handler(id); });
}

void AppMenu::post(Task task) {
  const auto poster = live_.with_locked([](const Live& live) { return live.hooks.post_to_main; });
  if (poster) {
    poster(std::move(task));
  } else {
    // With no window bound, the task finishes on the calling thread before post returns.
    task();
  }
}

void AppMenu::minimize_first_window() {
  const auto fn = live_.with_locked([](const Live& live) { return live.hooks.minimize_first_window; });
  if (fn) fn();
}

void AppMenu::reveal_hidden_windows() {
  const auto fn = live_.with_locked([](const Live& live) { return live.hooks.reveal_hidden_windows; });
  if (fn) fn();
}

void on_menu_event(AppHandle& app, StateRegistry& state, AppMenu& menu, const std::string& id) {
  if (id == "window_minimize") {
    menu.minimize_first_window();
    return;
  }
  if (id == "app_quit") {
    // If no VorlinkActive is registered, quitting counts as not busy and needs no confirmation.
    auto* busy = state.try_get<VorlinkActive>();
    if (busy != nullptr && busy->value.load()) {
      app.emit(contract::events::kConfirmQuit, nullptr);
      return;
    }
    app.exit(0);
  }
  // Hidden windows are brought back before the interface receives the event.
  menu.reveal_hidden_windows();
  app.emit(contract::events::kMenuEvent, Json(id));
}

void install_app_menu(AppHandle& app, StateRegistry& state) {
  auto built = build_app_menu();
  if (!built) {
    logging::warn(kTarget, "failed to build menu: {}", built.error().full());
    return;
  }
  auto menu = std::make_shared<AppMenu>(std::move(built).value());
  // Registration comes before the handler is set, so a refused menu is dropped without being wired
  // up.
  if (!state.manage(menu)) {
    logging::warn(kTarget, "failed to install menu: {}", "a menu is already installed");
    return;
  }
  AppMenu* raw = menu.get();
  // The handler is stored inside the menu, so a shared pointer here would form a cycle and keep
  // the menu alive forever. app and state are held by reference and must outlive the handler.
  menu->set_click_handler([&app, &state, raw](const std::string& id) { on_menu_event(app, state, *raw, id); });
  menu->apply_context(MenuContext{});
  // Published last, so installed_menu does not hand out a menu without its click handler.
  g_installed.with_locked([&](std::shared_ptr<AppMenu>& installed) { installed = std::move(menu); });
}

std::shared_ptr<AppMenu> installed_menu() {
  // Returns a shared copy, which keeps the menu alive for the caller after the lock is released.
  return g_installed.with_locked([](const std::shared_ptr<AppMenu>& installed) { return installed; });
}

}  // namespace tvl::menu
