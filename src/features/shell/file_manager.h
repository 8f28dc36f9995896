// Shows a file selected in the desktop's file manager: ShowItems of
// org.freedesktop.FileManager1 on the session bus, else xdg-open on the
// file's folder, waited for a few seconds only. Thread-safe; blocks for at
// most the bus call's time limit and that wait. Fails when neither way could
// start, with the system's text, and when xdg-open found no program that
// opens folders (no file manager installed), saying so.
#pragma once

#include <string>

#include "base/error.h"

namespace tvl::commands {

// `path` must be absolute and name an existing item.
Status reveal_in_file_manager(const std::string& path);

}  // namespace tvl::commands
