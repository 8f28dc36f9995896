// The menu's commands: menu_set_context keeps the enabled states current;
// menu_model and menu_click let a page without a native menu draw the same
// menu and click its items.
#pragma once

#include "base/dispatch.h"
// The records the typed arguments of the menu commands hold.
#include "contract/menu/records.h"

namespace tvl::menu {
void register_menu_commands(CommandTable& table);
}
