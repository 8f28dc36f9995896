#include "exif/file_write_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/os_error.h"
#include "imaging/file_kind.h"

namespace tvl::exif::write {
namespace {

constexpr std::string_view kLockTarget = "tarnsvale_local_lib::exif::write";
constexpr std::string_view kExifToolTemp = "_exiftool_tmp";

struct Holders {
  std::set<std::string> held;
  std::multiset<std::chrono::system_clock::time_point> starts;  // one per holder
};

struct Registry {
  Guarded<Holders> holders;
  std::condition_variable released;
};

Registry& registry() {
  static Registry r;
  return r;
}

// ExifTool writes "<file>_exiftool_tmp" and renames it over the file; a run
// that was killed leaves it behind, and every later write of that file then
// fails with "Temporary file already exists". The caller holds the file's
// keys, so no write of this program is under way on it: a leftover older
// than the oldest write in flight anywhere is no one's and goes.
void clear_exiftool_leftovers(const std::set<std::string>& keys, std::chrono::system_clock::time_point oldest) {
  for (const auto& key : keys) {
    const std::string temp = key + std::string(kExifToolTemp);
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified >= oldest) continue;
    if (::unlink(temp.c_str()) == 0) {
      logging::info(kLockTarget, "removed {}, left by an ExifTool write that did not finish", temp);
    } else if (errno != ENOENT) {
      logging::warn(kLockTarget, "could not remove {}, left by an ExifTool write that did not finish: {}", temp,
                    os_error_text(errno));
    }
  }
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
  const auto oldest = r.holders.wait_then(
      r.released,
      [&](const Holders& h) {
        for (const auto& k : keys_)
          if (h.held.contains(k)) return false;
        return true;
      },
      [&](Holders& h) {
        h.held.insert(keys_.begin(), keys_.end());
        start_ = std::chrono::system_clock::now();
        h.starts.insert(start_);
        return *h.starts.begin();
      });
  clear_exiftool_leftovers(keys_, oldest);
}

FileWriteLock::~FileWriteLock() {
  auto& r = registry();
  r.holders.with_locked([&](Holders& h) {
    for (const auto& k : keys_) h.held.erase(k);
    h.starts.erase(h.starts.find(start_));
  });
  r.released.notify_all();
}

std::size_t held_file_lock_count() {
  return registry().holders.with_locked([](const Holders& h) { return h.held.size(); });
}

}  // namespace tvl::exif::write
