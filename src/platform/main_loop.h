// The desktop's main loop: work that must run on the main thread is posted
// here. The loop itself lives in the desktop module, which installs its
// driver when a window opens; without one (headless, tests) a post runs on
// the calling thread.
#pragma once

#include <functional>

namespace tvl::platform {

struct MainLoopDriver {
  void (*post)(std::function<void()> fn) = nullptr;
  int (*run)() = nullptr;
};

// Installed once, on the main thread, before other threads post.
void set_main_loop_driver(MainLoopDriver driver);

// Runs `fn` on the main loop's thread; immediately on the calling thread
// when no loop runs.
void post_to_main(std::function<void()> fn);

// Runs the main loop on this thread until it is quit; while it runs,
// post_to_main delivers to it. Answers 1 at once when no loop is installed.
int run_main_loop();

}  // namespace tvl::platform
