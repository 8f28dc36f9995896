#include "base/process_end.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/guarded.h"

namespace tvl {
namespace {

struct Pending {
  std::vector<std::function<void()>> work;
  bool hooked = false;
};

// Never destroyed: an exit handler may still reach it after static
// destructors have begun.
Guarded<Pending>& pending() {
  static auto* p = new Guarded<Pending>();
  return *p;
}

}  // namespace

void at_process_end(std::function<void()> work) {
  const bool first = pending().with_locked([&](Pending& p) {
    p.work.push_back(std::move(work));
    return !std::exchange(p.hooked, true);
  });
  if (first) std::atexit(run_process_end);
}

void run_process_end() {
  std::vector<std::function<void()>> work;
  pending().with_locked([&](Pending& p) { work.swap(p.work); });
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // The program is ending; the rest still runs.
    }
  }
}

}  // namespace tvl
