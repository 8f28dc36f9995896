// The native menu as data: seven top-level menus of command items, the
// framework's predefined items, separators and submenus. Built once at
// start-up; the desktop window turns it into a GTK menu bar and the headless
// page draws the same tree.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tvl::menu {

enum class NodeKind { Command, Predefined, Separator, Submenu };

// The framework's own items; their captions and actions are the framework's.
enum class Predefined {
  None,
  About,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Maximize,
  Fullscreen,
};

struct MenuNode {
  NodeKind kind = NodeKind::Command;
  std::string id;  // empty for the top-level menus, predefined items and separators
  std::string caption;
  std::string accelerator;  // framework syntax ("CmdOrCtrl+Shift+R"); empty for none
  Predefined predefined = Predefined::None;
  std::vector<MenuNode> children;  // submenus only
};

// The whole menu: a root submenu without id holding the seven top-level menus.
// Fails with the first item that cannot be made; no partial menu is returned.
Result<MenuNode> build_app_menu();

// Caption and accelerator the framework gives a predefined item on this platform.
std::string predefined_caption(Predefined p);
std::string predefined_accelerator(Predefined p);
std::string predefined_name(Predefined p);

// Items whose shortcut the page takes on the key itself (the ratings): it
// must act on the photo in front when the key is pressed, in turn with the
// page's own keys, which a native accelerator's round trip through the menu
// cannot promise. The window shows such a shortcut but does not bind it.
bool shortcut_left_to_page(const std::string& id);

// "CmdOrCtrl+Shift+R" -> "Ctrl+Shift+R": the label shown next to an item.
std::string accelerator_label(const std::string& accelerator);

}  // namespace tvl::menu
