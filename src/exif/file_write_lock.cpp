#include "exif/file_write_lock.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "imaging/file_kind.h"

namespace tvl::exif::write {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> held;  // guarded by mutex
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::vector<std::string> file_lock_keys(std::string_view path) {
  const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  std::vector<std::string> keys{p.string()};
  if (imaging::file_kind(path) == imaging::FileKind::Raw && p.has_filename()) {
    std::filesystem::path stem = p;
    stem.replace_extension(".xmp");
    keys.push_back(stem.string());
    keys.push_back(p.string() + ".xmp");
  }
  return keys;
}

FileWriteLock::FileWriteLock(const std::vector<std::string>& keys) : keys_(keys.begin(), keys.end()) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.released.wait(lock, [&] {
    for (const auto& k : keys_)
      if (r.held.contains(k)) return false;
    return true;
  });
  r.held.insert(keys_.begin(), keys_.end());
}

FileWriteLock::~FileWriteLock() {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    for (const auto& k : keys_) r.held.erase(k);
  }
  r.released.notify_all();
}

std::size_t held_file_lock_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.held.size();
}

}  // namespace tvl::exif::write
