// Shows a file selected in the desktop's file manager: ShowItems of
// org.freedesktop.FileManager1 on the session bus, else xdg-open on the
// file's folder, started without waiting for it. Thread-safe; blocks for at
// most the bus call's time limit. Fails only when neither way could start,
// with the system's text.
#pragma once

#include <string>

#include "base/error.h"

namespace tvl::commands {

// `path` must be absolute and name an existing item.
Status reveal_in_file_manager(const std::string& path);

}  // namespace tvl::commands
