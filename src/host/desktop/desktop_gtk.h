// The GTK and WebKitGTK side of the desktop module; each function fills one
// slot of the module's table (host/desktop_module.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "host/window.h"

namespace tvl::host::desktop_gtk {

bool init(int* argc, char*** argv);
int run_window(const AppContext& ctx, const std::string& url, Host& host);
std::optional<std::vector<std::string>> run_dialog(const DialogRequest& req);
void post(std::function<void()> fn);
int run_loop();
Status set_clipboard_text(const std::string& text);
// Raises the main window, from any thread, with a later start's startup ID
// or activation token (may be empty); nothing before it is open.
void present_window(const char* activation);
// A modal error message on the main thread before the window opens.
void show_error(const char* title, const char* message);
// A window of its own with a progress bar, before the main window opens
// (main thread); a fraction below 0 closes it.
void show_progress(const char* title, const char* text, double fraction);

}  // namespace tvl::host::desktop_gtk
