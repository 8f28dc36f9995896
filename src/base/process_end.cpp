#include "base/process_end.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace tvl {
namespace {

struct Pending {
  std::mutex mutex;
  std::vector<std::function<void()>> work;
  bool hooked = false;
};

// Never destroyed: an exit handler may still reach it after static
// destructors have begun.
Pending& pending() {
  static auto* p = new Pending;
  return *p;
}

}  // namespace

void at_process_end(std::function<void()> work) {
  auto& p = pending();
  std::lock_guard lock(p.mutex);
  p.work.push_back(std::move(work));
  if (!std::exchange(p.hooked, true)) std::atexit(run_process_end);
}

void run_process_end() {
  std::vector<std::function<void()>> work;
  {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    work.swap(p.work);
  }
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // The program is ending; the rest still runs.
    }
  }
}

}  // namespace tvl
