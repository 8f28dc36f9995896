// The desktop's clipboard (GTK). Main thread only, and only once GTK has a
// display; fails when there is none.
#pragma once

#include <string>

#include "base/error.h"

namespace tvl::platform {
Status set_system_clipboard_text(const std::string& text);
}
