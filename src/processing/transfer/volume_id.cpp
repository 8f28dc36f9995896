/*
 * Finds a path's mount in a table read on first use and keeps one identity per mount point.
 */
#include "processing/transfer/volume_id.h"

namespace tvl::processing::transfer {

std::string volume_root(const std::vector<platform::Mount>& mounts, const std::string& path) {
  // The path is normalised as text: /a/../b becomes /b, and symbolic links are not resolved.
  const platform::Mount* mount = platform::mount_of(mounts, std::filesystem::path(path).lexically_normal());
  return mount ? mount->mount_point : std::string("/");
}

const std::vector<platform::Mount>& VolumeIdCache::mounts() {
  if (!mounts_) {
    auto read = platform::read_mounts();
    // A failed read is kept as an empty table, so it is not tried again.
    mounts_ = read ? std::move(read).value() : std::vector<platform::Mount>{};
  }
  return *mounts_;
}

std::string VolumeIdCache::root(const std::string& path) { return volume_root(mounts(), path); }

std::string VolumeIdCache::identity(const std::string& path) {
  // `mount` below points into this table, which holds because mounts_ is not changed once filled.
  const auto& table = mounts();
  const platform::Mount* mount = platform::mount_of(table, std::filesystem::path(path).lexically_normal());
  const std::string root = mount ? mount->mount_point : std::string("/");
  if (auto it = by_root_.find(root); it != by_root_.end()) return it->second;
  std::string id = mount ? platform::volume_identity(*mount).volume_uuid : "path:" + root;
  by_root_.emplace(root, id);
  return id;
}

bool is_device_identity(const std::string& identity) { return !identity.empty() && !identity.starts_with("path:"); }

}  // namespace tvl::processing::transfer
