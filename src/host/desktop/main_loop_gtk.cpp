#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "base/logging.h"
#include "host/desktop/desktop_gtk.h"

namespace tvl::host::desktop_gtk {
namespace {

constexpr std::string_view kLoopTarget = "tarnsvale_local_lib::host::desktop";

// Written by the main thread around gtk_main, read by posting threads; a
// post that races the loop's start runs inline, which is still safe for the
// callers (they only need it to run once).
std::atomic<bool> g_loop_running{false};

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  // An exception must not unwind through the GTK main loop.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    logging::error(kLoopTarget, "a task posted to the main thread failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void post(std::function<void()> fn) {
  if (!g_loop_running.load(std::memory_order_acquire)) {
    fn();
    return;
  }
  g_idle_add(run_posted, std::make_unique<std::function<void()>>(std::move(fn)).release());
}

int run_loop() {
  g_loop_running.store(true, std::memory_order_release);
  gtk_main();
  g_loop_running.store(false, std::memory_order_release);
  return 0;
}

}  // namespace tvl::host::desktop_gtk
