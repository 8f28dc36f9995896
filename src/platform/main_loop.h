// The desktop's main loop (GTK): work that must run on the main thread is
// posted here. post_to_main may be called from any thread; run_main_loop
// runs on the main thread until gtk_main_quit.
#pragma once

#include <functional>

namespace tvl::platform {

// Runs `fn` on the main loop's thread; immediately on the calling thread
// when no loop runs.
void post_to_main(std::function<void()> fn);

// Runs the GTK main loop on this thread until gtk_main_quit; while it runs,
// post_to_main delivers to it.
int run_main_loop();

}  // namespace tvl::platform
