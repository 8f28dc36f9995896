// The desktop's clipboard. The desktop module installs the setter when a
// window opens; main thread only. Fails when no display is open.
#pragma once

#include <string>

#include "base/error.h"

namespace tvl::platform {

using ClipboardSetter = Status (*)(const std::string& text);
void set_system_clipboard_setter(ClipboardSetter setter);

Status set_system_clipboard_text(const std::string& text);

}  // namespace tvl::platform
