// The desktop window: a GTK 3 window with a WebKitGTK web view on the
// bridge's address. Runs the GTK main loop on the calling (main) thread.
#pragma once

#include <functional>
#include <string>

#include "app/context.h"

namespace tvl::host {

class Host;

// Opens the main window and runs the loop; answers the loop's exit code.
int run_desktop_window(const AppContext& ctx, const std::string& url, Host& host);

// Runs `fn` on the GTK main thread (immediately when there is no loop).
void post_to_main(std::function<void()> fn);

}  // namespace tvl::host

namespace tvl::host {
// Connects to the display for a desktop window; false when none answers.
bool init_desktop(int* argc, char*** argv);
}  // namespace tvl::host
