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
#include "contract/menu/records.h"
#include "menu/menu_model.h"

namespace tvl::menu {

// Enabled, disabled, or no rule (the item keeps its state).
std::optional<bool> menu_item_enabled(std::string_view id, const MenuContext& ctx);

// Walks `items` and sets each plain item and submenu that has a rule;
// predefined items and separators are skipped.
void apply_menu_enabled(const std::vector<MenuNode>& items, const MenuContext& ctx,
                        const std::function<void(const std::string& id, bool enabled)>& set);

}  // namespace tvl::menu
