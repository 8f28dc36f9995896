// The desktop's clipboard (GTK). Main thread only, and only once GTK has a
// display; answers false when there is none.
#pragma once

#include <string>

namespace tvl::platform {
bool set_system_clipboard_text(const std::string& text);
}
