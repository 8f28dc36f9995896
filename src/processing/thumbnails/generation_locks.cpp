#include "processing/thumbnails/generation_locks.h"

#include <unordered_map>

namespace tvl::processing::thumbnails {
namespace {

struct Locks {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> by_key;
};

Locks& locks() {
  static Locks instance;
  return instance;
}

std::shared_ptr<std::mutex> generation_lock(const std::string& key) {
  Locks& all = locks();
  std::lock_guard guard(all.mutex);
  auto& slot = all.by_key[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

GenerationGuard::GenerationGuard(std::string key_text)
    : key_(std::move(key_text)), mutex_(generation_lock(key_)), lock_(*mutex_) {}

GenerationGuard::~GenerationGuard() {
  lock_.unlock();
  Locks& all = locks();
  std::lock_guard guard(all.mutex);
  // The map's reference and ours: nobody else waits for this key.
  if (mutex_.use_count() <= 2) all.by_key.erase(key_);
}

std::size_t generation_lock_count() {
  Locks& all = locks();
  std::lock_guard guard(all.mutex);
  return all.by_key.size();
}

}  // namespace tvl::processing::thumbnails
