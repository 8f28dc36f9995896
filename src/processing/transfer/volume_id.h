// The identity of the volume that holds a path, as the ingest ledger stores
// it: "win:0A1B2C3D" for a FAT or exFAT card, "uuid:<UUID>" for other file
// systems with a UUID, "path:<mount point>" otherwise. A volume's root is
// its mount point. VolumeIdCache belongs to one caller and one thread; it
// reads the mount table once and each root's identity once, never again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace tvl::processing::transfer {

// The mount point of the volume holding `path` in `mounts`, "/" when none.
std::string volume_root(const std::vector<platform::Mount>& mounts, const std::string& path);

class VolumeIdCache {
 public:
  // The identity of the volume holding `path`.
  std::string identity(const std::string& path);
  // The mount point of the volume holding `path`.
  std::string root(const std::string& path);

 private:
  const std::vector<platform::Mount>& mounts();

  std::optional<std::vector<platform::Mount>> mounts_;
  std::map<std::string, std::string> by_root_;
};

// An identity that names the device itself rather than where it is mounted.
bool is_device_identity(const std::string& identity);

}  // namespace tvl::processing::transfer
