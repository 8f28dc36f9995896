// Which menu items are enabled: the interface describes its state as a
// MenuContext and every rule-governed item follows a fixed rule per id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "menu/menu_model.h"

namespace tvl::menu {

struct MenuContext {
  bool browse = false;
  bool folder_open = false;
  std::uint32_t selection = 0;
  std::uint32_t tabs = 0;
  bool surface_open = false;
  bool edit_rail_open = false;
};

// Enabled, disabled, or no rule (the item keeps its state).
std::optional<bool> menu_item_enabled(std::string_view id, const MenuContext& ctx);

// Walks `items` and sets each plain item and submenu that has a rule;
// predefined items and separators are skipped.
void apply_menu_enabled(const std::vector<MenuNode>& items, const MenuContext& ctx,
                        const std::function<void(const std::string& id, bool enabled)>& set);

}  // namespace tvl::menu

namespace tvl {
template <>
struct FromJson<menu::MenuContext> {
  static Result<menu::MenuContext> read(const Json& j);
};
}  // namespace tvl
