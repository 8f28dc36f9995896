/*
 * Keeps one process-wide table of listeners, which subscribe changes under the exclusive lock and
 * post walks in key order under the shared lock.
 */
#include "base/file_changes.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tvl::file_changes {

namespace {

struct Listeners {
  std::shared_mutex mutex;
  std::map<std::string, Listener> by_key;  // guarded by mutex
};

Listeners& listeners() {
  static Listeners l;
  return l;
}

}  // namespace

void subscribe(std::string key, Listener listener) {
  auto& l = listeners();
  std::unique_lock lock(l.mutex);
  l.by_key.insert_or_assign(std::move(key), std::move(listener));
}

void post(const std::string& path) {
  auto& l = listeners();
  std::shared_lock lock(l.mutex);
  // The lock is held during these calls, so a listener must not subscribe.
  for (const auto& [key, fn] : l.by_key) fn(path);
}

}  // namespace tvl::file_changes
