#include "menu/app_menu.h"

#include "base/guarded.h"
#include "base/logging.h"
#include "base/shared_flags.h"

namespace tvl::menu {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib";

Guarded<std::shared_ptr<AppMenu>> g_installed;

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

AppMenu::AppMenu(MenuNode root) : root_(std::move(root)) { index_nodes(root_, enabled_, is_command_); }

std::optional<bool> AppMenu::enabled(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = enabled_.find(id);
  if (it == enabled_.end()) return std::nullopt;
  return it->second;
}

bool AppMenu::is_command(const std::string& id) const { return is_command_.count(id) != 0; }

void AppMenu::set_enabled(const std::string& id, bool on) {
  std::function<void(const std::string&, bool)> notify;
  {
    std::lock_guard lock(mutex_);
    auto it = enabled_.find(id);
    if (it == enabled_.end()) return;
    it->second = on;
    notify = hooks_.item_enabled_changed;
  }
  if (notify) notify(id, on);
}

void AppMenu::apply_context(const MenuContext& ctx) {
  post([this, ctx] {
    apply_menu_enabled(root_.children, ctx, [this](const std::string& id, bool on) { set_enabled(id, on); });
  });
}

MenuModelNode AppMenu::node_model(const MenuNode& node) const {
  MenuModelNode out;
  out.kind = std::string(kind_name(node.kind));
  if (node.kind == NodeKind::Separator) return out;
  out.id = node.id;
  out.caption = node.caption;
  out.accelerator = accelerator_label(node.accelerator);
  if (node.kind == NodeKind::Predefined) out.action = std::string(predefined_name(node.predefined));
  auto it = enabled_.find(node.id);
  out.enabled = node.id.empty() || it == enabled_.end() ? true : it->second;
  if (node.kind == NodeKind::Submenu) {
    out.items.emplace();
    for (const auto& c : node.children) out.items->push_back(node_model(c));
  }
  return out;
}

MenuModel AppMenu::model() const {
  std::lock_guard lock(mutex_);
  MenuModel out;
  out.native = native_;
  for (const auto& m : root_.children) out.menus.push_back(node_model(m));
  return out;
}

void AppMenu::bind_window(WindowHooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
  native_ = true;
}

bool AppMenu::native() const {
  std::lock_guard lock(mutex_);
  return native_;
}

void AppMenu::set_click_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  on_click_ = std::move(handler);
}

void AppMenu::click(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_click_;
  }
  if (!handler) return;
  post([handler, id] { handler(id); });
}

void AppMenu::post(Task task) {
  std::function<void(Task)> poster;
  {
    std::lock_guard lock(mutex_);
    poster = hooks_.post_to_main;
  }
  if (poster) {
    poster(std::move(task));
  } else {
    task();
  }
}

void AppMenu::minimize_first_window() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    fn = hooks_.minimize_first_window;
  }
  if (fn) fn();
}

void AppMenu::reveal_hidden_windows() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    fn = hooks_.reveal_hidden_windows;
  }
  if (fn) fn();
}

void on_menu_event(AppHandle& app, StateRegistry& state, AppMenu& menu, const std::string& id) {
  if (id == "window_minimize") {
    menu.minimize_first_window();
    return;
  }
  if (id == "app_quit") {
    auto* busy = state.try_get<VorlinkActive>();
    if (busy != nullptr && busy->value.load()) {
      app.emit(contract::events::kConfirmQuit, nullptr);
      return;
    }
    app.exit(0);
  }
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
  if (!state.manage(menu)) {
    logging::warn(kTarget, "failed to install menu: {}", "a menu is already installed");
    return;
  }
  AppMenu* raw = menu.get();
  menu->set_click_handler([&app, &state, raw](const std::string& id) { on_menu_event(app, state, *raw, id); });
  menu->apply_context(MenuContext{});
  g_installed.with_locked([&](std::shared_ptr<AppMenu>& installed) { installed = std::move(menu); });
}

std::shared_ptr<AppMenu> installed_menu() {
  return g_installed.with_locked([](const std::shared_ptr<AppMenu>& installed) { return installed; });
}

}  // namespace tvl::menu
