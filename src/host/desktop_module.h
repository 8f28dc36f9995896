// The desktop window, its menu bar, dialogs, main loop and clipboard live in
// a module loaded at run time (libtvl_desktop.so beside the program), so a
// headless start loads neither GTK nor WebKit. The module resolves the
// program's own functions from the program; this table is all it exports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "host/window.h"
#include "platform/main_loop.h"
#include "platform/system_clipboard.h"

namespace tvl::host {

class Host;

// Bumped whenever the table changes, so a stale module beside a newer
// program is refused instead of called through the wrong slots.
inline constexpr int kDesktopModuleAbi = 4;
inline constexpr const char* kDesktopModuleFile = "libtvl_desktop.so";
inline constexpr const char* kDesktopEntrySymbol = "tvl_desktop_entry";
// The private library folder of an installed program, from its own folder.
inline constexpr const char* kInstalledLibDir = "../lib/tarnsvale-veverur";

struct DesktopEntry {
  int abi = 0;
  bool (*init)(int* argc, char*** argv) = nullptr;
  int (*run_window)(const AppContext& ctx, const std::string& url, Host& host) = nullptr;
  std::optional<std::vector<std::string>> (*run_dialog)(const DialogRequest& req) = nullptr;
  platform::MainLoopDriver loop;
  platform::ClipboardSetter set_clipboard_text = nullptr;
  void (*present_window)(const char* activation) = nullptr;
  void (*show_error)(const char* title, const char* message) = nullptr;
  // A small window of its own showing how far a long start-up step has come
  // (fraction 0 to 1); a fraction below 0 closes it.
  void (*show_progress)(const char* title, const char* text, double fraction) = nullptr;
};

// Loads the module from the program's own folder, or from the private
// library folder of an installed program (never from a search path), and
// checks its table.
Result<const DesktopEntry*> load_desktop_module();

// Uses `entry` for the window, dialogs, main loop and clipboard. Main
// thread, before other threads post to the main loop.
void use_desktop_entry(const DesktopEntry* entry);

// True when a module is in use.
bool desktop_module_loaded();

}  // namespace tvl::host
