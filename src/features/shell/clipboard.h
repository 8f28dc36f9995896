// clipboard_write_text: the interface's fallback when the web view refuses a
// copy. In desktop mode the text goes to the GTK clipboard on the main
// thread; without a desktop loop (headless) it is refused.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {

inline constexpr std::string_view kWebviewOnlyText = "Only the webview clipboard is available here.";

void register_clipboard_commands(CommandTable& table);

}  // namespace tvl::commands
