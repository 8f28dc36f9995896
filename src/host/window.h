// The desktop window: a GTK 3 window with a WebKitGTK web view on the
// bridge's address. Runs the GTK main loop on the calling (main) thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"

namespace tvl::host {

class Host;

// Opens the main window and runs the loop; answers the loop's exit code.
int run_desktop_window(const AppContext& ctx, const std::string& url, Host& host);

}  // namespace tvl::host

namespace tvl::host {
// Connects to the display for a desktop window; false when none answers.
bool init_desktop(int* argc, char*** argv);
// Raises the desktop window (any thread) with a later start's startup ID or
// activation token (may be empty), which also ends that start's startup
// notification; nothing in a headless run.
void present_window(const std::string& activation = {});
// Shows a message that ends the start in a dialog of its own (main thread,
// before the window opens); nothing in a headless run.
void show_start_error(const std::string& title, const std::string& message);
// Shows how far a long start-up step has come (fraction 0 to 1) in a small
// window of its own (main thread, before the window opens); a fraction below
// 0 closes it. Nothing in a headless run.
void show_start_progress(const std::string& title, const std::string& text, double fraction);
}  // namespace tvl::host

namespace tvl::host {

enum class DialogKind { Open, Save, Message };

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::string title;
  std::string message;
  std::string default_path;
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
};

// Shows a native dialog on the main thread and waits for it; the chosen
// paths, or nothing when the user cancelled. Callable from any thread but
// the main one.
std::optional<std::vector<std::string>> run_dialog(const DialogRequest& req);

}  // namespace tvl::host
