#include "platform/private_paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/guarded.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace tvl::platform {
namespace fs = std::filesystem;
namespace {

// Private files sit at the top of a private folder or one folder below it
// (logs/desktop.log); deeper folders hold caches only.
constexpr int kLinkSearchDepth = 2;

bool lexically_under(const fs::path& path, const fs::path& root) {
  const std::string p = path.lexically_normal().string(), r = root.lexically_normal().string();
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && (r.back() == '/' || p[r.size()] == '/'));
}

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool linked_inside(const fs::path& folder, const struct stat& st, int depth, const std::vector<fs::path>& caches) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) continue;
    if (S_ISREG(entry.st_mode) && same_identity(entry, st)) return true;
    if (!S_ISDIR(entry.st_mode) || depth <= 1) continue;
    if (std::find(caches.begin(), caches.end(), it->path()) != caches.end()) continue;
    if (linked_inside(it->path(), st, depth - 1, caches)) return true;
  }
  return false;
}

// A private folder, resolved (links followed) and with its identity. Every
// path checked is compared with every private folder: the folders are
// resolved again only when one of them is no longer the same folder, not
// link by link for each path. The identity compared below catches a link
// made meanwhile above a folder that still is the same one.
struct ResolvedFolder {
  fs::path folder;
  bool exists = false;
  struct stat id {};
  // A folder not made yet resolves through the nearest folder above it that is.
  fs::path above;
  struct stat above_id {};
  std::optional<fs::path> real;  // none: it could not be resolved
};

// The nearest existing folder above `folder` and its identity; false when none is.
bool nearest_existing(const fs::path& folder, fs::path& above, struct stat& id) {
  for (fs::path p = folder.parent_path(); !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &id) == 0) {
      above = p;
      return true;
    }
    if (p == p.parent_path()) break;
  }
  return false;
}

std::vector<ResolvedFolder> resolved_private_folders() {
  static Guarded<std::vector<ResolvedFolder>> known;
  const auto folders = private_folders();
  std::vector<ResolvedFolder> now(folders.size());
  for (std::size_t k = 0; k < folders.size(); ++k) {
    now[k].folder = folders[k];
    now[k].exists = ::stat(folders[k].c_str(), &now[k].id) == 0;
    if (!now[k].exists) nearest_existing(now[k].folder, now[k].above, now[k].above_id);
  }
  return known.with_locked([&](std::vector<ResolvedFolder>& cached) {
    for (std::size_t k = 0; k < now.size(); ++k) {
      const ResolvedFolder& was = k < cached.size() ? cached[k] : ResolvedFolder{};
      const bool same = k < cached.size() && was.folder == now[k].folder && was.exists == now[k].exists &&
                        (now[k].exists ? same_identity(was.id, now[k].id)
                                       : !now[k].above.empty() && was.above == now[k].above &&
                                             same_identity(was.above_id, now[k].above_id));
      if (same) {
        now[k].real = was.real;
        continue;
      }
      std::error_code ec;
      fs::path real = fs::weakly_canonical(now[k].folder, ec);
      if (!ec) now[k].real = std::move(real);
    }
    cached = now;
    return now;
  });
}

// Folder names of the caches, in the roaming and in the local data folder.
constexpr const char* kRoamingCaches[] = {"thumbnails", "ref_thumbs", "catalog-derivatives", "team-assets"};
constexpr const char* kLocalCaches[] = {"browse-thumbs", "browse-previews", "adjust-previews"};

}  // namespace

std::vector<fs::path> private_folders() {
  std::vector<fs::path> out;
  for (auto dir : {paths::roaming_data_dir(), paths::local_data_dir(), paths::config_dir(), paths::cache_dir()}) {
    if (dir) out.push_back(std::move(*dir));
  }
  return out;
}

std::vector<fs::path> cache_folders() {
  std::vector<fs::path> out;
  if (auto data = paths::roaming_data_dir()) {
    for (const char* cache : kRoamingCaches) out.push_back(*data / cache);
  }
  if (auto local = paths::local_data_dir()) {
    for (const char* cache : kLocalCaches) out.push_back(*local / cache);
  }
  return out;
}

bool is_private_identity(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink < 2) return false;
  const auto caches = cache_folders();
  for (const auto& folder : private_folders()) {
    if (linked_inside(folder, st, kLinkSearchDepth, caches)) return true;
  }
  return false;
}

namespace {

// `resolved` is `path` with its links followed; null when it cannot be resolved.
bool is_private_resolved(const fs::path& path, const fs::path* resolved) {
  const auto folders = resolved_private_folders();
  const bool ec = resolved == nullptr;
  const fs::path real = ec ? fs::path() : *resolved;
  for (const auto& f : folders) {
    if (lexically_under(path, f.folder) || (!ec && lexically_under(real, f.folder))) return true;
    if (f.real && !ec && lexically_under(real, *f.real)) return true;
  }
  std::vector<struct stat> ids;
  for (const auto& f : folders) {
    if (f.exists) ids.push_back(f.id);
  }
  // The file itself or any folder above it may be a private folder mounted
  // or linked under another name.
  for (fs::path p = ec ? path.lexically_normal() : real;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      for (const auto& id : ids) {
        if (same_identity(st, id)) return true;
      }
      if (p == path || p == real) {
        if (is_private_identity(st)) return true;
      }
    }
    if (!p.has_parent_path() || p.parent_path() == p) break;
  }
  return false;
}

}  // namespace

bool is_private_path(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  return is_private_resolved(path, ec ? nullptr : &real);
}

bool is_private_path(const fs::path& path, const fs::path& real) { return is_private_resolved(path, &real); }

bool is_or_contains_private_path(const fs::path& path) {
  if (is_private_path(path)) return true;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  struct stat target {};
  const bool exists = ::stat(path.c_str(), &target) == 0;
  for (const auto& f : resolved_private_folders()) {
    const fs::path& folder = f.folder;
    // A folder not made yet still counts by name.
    if (lexically_under(folder, path) || (!ec && lexically_under(folder, real))) return true;
    if (!exists) continue;
    // Every folder above the private one, compared by identity, so that a
    // link or a bind mount of $HOME is refused as well.
    for (fs::path p = f.real ? *f.real : folder.lexically_normal();; p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0 && same_identity(st, target)) return true;
      if (!p.has_parent_path() || p.parent_path() == p) break;
    }
  }
  return false;
}

Result<UniqueFd> open_private_file(const fs::path& path, int flags) {
  auto fd = UniqueFd::open(path, flags | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return Error(fmt::format("{}: {}", path.string(), fd.error().message()));
  // An older file keeps its mode through open(2); tighten it on the descriptor.
  struct stat st {};
  if (::fstat(fd->get(), &st) == 0 && (st.st_mode & 07777) != 0600) ::fchmod(fd->get(), 0600);
  return fd;
}

}  // namespace tvl::platform
