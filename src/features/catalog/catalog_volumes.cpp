// Volume identity on Linux: a folder's volume root is the longest mount
// point of /proc/self/mountinfo that contains it; the identity is the
// volume layer's ("win:<serial>" for FAT/exFAT, "uuid:<fs UUID>"), else
// "path:<mount point>".
#include <fmt/format.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "base/guarded.h"
#include "base/logging.h"
#include "features/catalog/catalog_internal.h"
#include "platform/volumes.h"

namespace tvl::commands::catalog {
namespace {

// Takes the last path component as the label. For "/media/card/" filename() is empty because of
// the trailing slash, so the parent's last component, "card", is used. "/" and paths that yield no
// usable name get "Internal Disk".
std::string last_component_label(std::string_view root) {
  const std::filesystem::path p{std::string(root)};
  std::string name = p.filename().string();
  if (name.empty() || name == "..") name = p.parent_path().filename().string();
  if (root == "/" || name.empty() || name == "..") return "Internal Disk";
  return name;
}

// Uses stat, which follows symbolic links, so the device is that of the filesystem the path
// finally leads to. Empty when the path can't be reached.
std::optional<dev_t> device_of(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The mount whose mount point is exactly `path`.
std::optional<platform::Mount> mount_at(std::string_view path) {
  // The caller must spell the path exactly as the mount table does: only the lookup is normalized,
  // while the comparison below uses the text as given. A folder inside a mount therefore gives
  // nothing, even though mount_of finds the mount that contains it.
  auto mounts = platform::read_mounts();
  if (!mounts) return std::nullopt;
  const platform::Mount* m = platform::mount_of(*mounts, std::filesystem::path(std::string(path)).lexically_normal());
  if (m == nullptr || m->mount_point != path) return std::nullopt;
  return *m;
}

// A "path:" identity only repeats where something is mounted, so it is dropped here; what remains
// can be recognised again at a different mount point.
std::optional<std::string> device_identity(const platform::Mount& m) {
  const platform::VolumeIdentity id = platform::volume_identity(m);
  if (id.volume_uuid.empty() || id.volume_uuid.starts_with("path:")) return std::nullopt;
  return id.volume_uuid;
}

// The defaulted comparison orders by mount path, then by device, which is what std::map needs.
struct CacheKey {
  std::string mount_path;
  dev_t device;
  auto operator<=>(const CacheKey&) const = default;
};

using IdentityCache = std::map<CacheKey, std::optional<std::string>>;
Guarded<IdentityCache> identity_cache;

}  // namespace

// Works on the text of the path: "/media/card/a/../b" is looked up as "/media/card/b", and links
// are not resolved. Falls back to "/" when the mounts can't be read or none matches.
std::string volume_root_of(std::string_view path) {
  auto mounts = platform::read_mounts();
  if (!mounts) return "/";
  const platform::Mount* m = platform::mount_of(*mounts, std::filesystem::path(std::string(path)).lexically_normal());
  return m ? m->mount_point : std::string("/");
}

// Starts from values that need no device, then replaces each one only if the mount supplies
// something better. A root that isn't itself a mount point thus keeps its "path:" identity, its
// folder label and an unknown size. "/" keeps "Internal Disk" whatever label the device has.
VolumeInfo volume_info(std::string_view root) {
  VolumeInfo info{"path:" + std::string(root), last_component_label(root), std::string(root), std::nullopt};
  auto m = mount_at(root);
  if (!m) return info;
  const platform::VolumeIdentity id = platform::volume_identity(*m);
  if (!id.volume_uuid.empty()) info.volume_uuid = id.volume_uuid;
  if (!id.label.empty() && root != "/") info.label = id.label;
  if (id.total_bytes) info.total_bytes = static_cast<std::int64_t>(*id.total_bytes);
  return info;
}

std::optional<std::string> volume_identity_now(std::string_view mount_path) {
  auto m = mount_at(mount_path);
  if (!m) return std::nullopt;
  return device_identity(*m);
}

std::optional<std::string> volume_info_cached(std::string_view mount_path) {
  // The device tells two cards apart that were mounted one after the other
  // at the same place.
  const auto dev = device_of(mount_path);
  if (!dev) return std::nullopt;
  const CacheKey key{std::string(mount_path), *dev};
  // The outer optional says whether the key is cached, the inner one is the cached answer. A place
  // found to have no device identity is thus a hit too, and isn't looked up again.
  auto known = identity_cache.with_locked([&](const IdentityCache& cache) -> std::optional<std::optional<std::string>> {
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    return std::nullopt;
  });
  if (known) return *known;
  // The lookup runs without the lock, so slow device access doesn't hold up other callers. Two
  // threads may both miss and look up the same key; the later store simply replaces the earlier.
  auto id = volume_identity_now(mount_path);
  identity_cache.with_locked([&](IdentityCache& cache) { cache[key] = id; });
  return id;
}

std::vector<std::string> mounted_volumes() {
  std::vector<std::string> out;
  auto mounts = platform::read_mounts();
  if (!mounts) return out;
  for (const auto& m : *mounts) {
    if (!platform::is_pseudo_fs(m.fs_type) && !platform::is_system_mount_point(m.mount_point)) {
      out.push_back(m.mount_point);
    }
  }
  return out;
}

// Devices a walk from root should not enter: those of pseudo filesystems, and of system mounts
// unless lies_under accepts them for this root. The root's own device is left out, since listing
// it would bar the walk from its own files. If the root can't be examined, `own` is empty, differs
// from every device and excludes none.
std::vector<dev_t> walk_barriers(std::string_view root) {
  std::vector<dev_t> out;
  auto mounts = platform::read_mounts();
  if (!mounts) return out;
  const auto own = device_of(root);
  for (const auto& m : *mounts) {
    const bool system_tree = platform::is_system_mount_point(m.mount_point) && !lies_under(m.mount_point, root);
    if ((platform::is_pseudo_fs(m.fs_type) || system_tree) && m.device != own) out.push_back(m.device);
  }
  return out;
}

Result<bool> reconcile_volumes(db::DbPool& pool) {
  auto volumes = TRY(pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  // Points into `volumes`, which must not be resized while these are in use.
  std::vector<const db::catalog::CatalogVolume*> offline;
  std::vector<std::string> online_paths;
  for (const auto& v : volumes) {
    if (v.is_online) {
      online_paths.push_back(v.mount_path.value_or(""));
    } else {
      offline.push_back(&v);
    }
  }
  // With nothing offline there is nothing to re-link, so the mounts aren't read at all.
  if (offline.empty()) return false;
  bool changed = false;
  for (const auto& path : mounted_volumes()) {
    // A mount that already serves an online volume is not offered to an offline one.
    if (std::find(online_paths.begin(), online_paths.end(), path) != online_paths.end()) continue;
    auto id = volume_info_cached(path);
    if (!id) continue;
    for (const auto* v : offline) {
      if (v->volume_uuid != *id) continue;
      // Each re-link is a write of its own: an error ends the function, but links made before it
      // stay.
      TRY(pool.write([&](db::Connection& c) { return db::catalog::relink_volume(c, v->id, path); }));
      logging::info(kTarget, "catalog: re-linked volume '{}' to {} by UUID", v->label, path);
      changed = true;
      break;
    }
  }
  return changed;
}

}  // namespace tvl::commands::catalog
