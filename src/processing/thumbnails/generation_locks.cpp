#include "processing/thumbnails/generation_locks.h"

#include <unordered_map>

#include "base/guarded.h"

namespace tvl::processing::thumbnails {
namespace {

// One lock per key in use; each orders the generations of its key.
using Locks = std::unordered_map<std::string, std::shared_ptr<std::mutex>>;

Guarded<Locks>& locks() {
  static Guarded<Locks> instance;
  return instance;
}

std::shared_ptr<std::mutex> generation_lock(const std::string& key) {
  return locks().with_locked([&](Locks& by_key) {
    auto& slot = by_key[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  });
}

}  // namespace

GenerationGuard::GenerationGuard(std::string key_text)
    : key_(std::move(key_text)), order_(generation_lock(key_)), lock_(*order_) {}

GenerationGuard::~GenerationGuard() {
  lock_.unlock();
  locks().with_locked([&](Locks& by_key) {
    // The map's reference and ours: nobody else waits for this key.
    if (order_.use_count() <= 2) by_key.erase(key_);
  });
}

std::size_t generation_lock_count() {
  return locks().with_locked([](const Locks& by_key) { return by_key.size(); });
}

}  // namespace tvl::processing::thumbnails
