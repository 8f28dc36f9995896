#include "menu/commands.h"

#include <fmt/format.h>

#include "contract/menu/commands.commands.h"
#include "menu/app_menu.h"

namespace tvl::menu {
namespace {

Status menu_set_context(Call& call, const contract::menu_commands::MenuSetContextArgs& args) {
  const auto& ctx = args.ctx;
  // Without a menu there is nothing to enable.
  auto menu = call.state<AppMenu>("menu");
  if (!menu) return {};
  (*menu)->apply_context(ctx);
  return {};
}

Result<menu::MenuModel> menu_model(Call& call) {
  auto menu = call.state<AppMenu>("menu");
  if (!menu) {
    return MenuModel{.native = false, .menus = {}};
  }
  return (*menu)->model();
}

Status menu_click(Call& call, const contract::menu_commands::MenuClickArgs& args) {
  auto* menu = TRY(call.state<AppMenu>("menu"));
  auto id = args.id;
  // The page may only click what the menu offers, and only while it is enabled.
  if (!menu->is_command(id)) return Error(fmt::format("no menu item {}", id));
  if (!menu->enabled(id).value_or(false)) return Error(fmt::format("menu item {} is disabled", id));
  menu->click(id);
  return {};
}

}  // namespace

void register_menu_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_MENU_COMMANDS); }

}  // namespace tvl::menu
