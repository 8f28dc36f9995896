// The computer's mounted volumes: the mount table of /proc/self/mountinfo,
// each volume's identity (file-system UUID or FAT serial, label, size,
// removable), and ejecting a removable volume through udisks2 on D-Bus.
// Every call reads the system afresh and keeps no state; all are
// thread-safe. Failures are Results with the system's text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::platform {

// One line of the mount table. Octal escapes of the kernel ("\040" for a
// space) are decoded in every text field.
struct Mount {
  std::string mount_point;
  std::string source;   // the device or what the kernel shows in its place
  std::string fs_type;  // "ext4", "vfat", "fuse.sshfs" …
  dev_t device = 0;     // the major:minor of the mounted file system
  bool read_only = false;
  std::string root;  // the folder of the file system mounted here ("/" unless a bind mount)
};

// Parses mountinfo text; malformed lines are skipped. Pure.
std::vector<Mount> parse_mountinfo(std::string_view text);

// The mount table of this process.
Result<std::vector<Mount>> read_mounts();

// File systems of the kernel's own views (proc, sysfs, cgroup, devtmpfs,
// devpts, tracefs, mqueue …): never a place for a user's files. A tmpfs
// or ramfs is not among them: it can hold files a user works on (a test's
// folder, /tmp); callers that list drives leave out what sits under
// /proc, /sys, /dev and /run themselves (see is_system_mount_point).
bool is_pseudo_fs(std::string_view fs_type);

// Mount points of the system's own trees (/proc, /sys, /dev, /run and
// /boot, and what is under them) and snap or flatpak images.
bool is_system_mount_point(std::string_view mount_point);

// The mount whose mount point is the longest one containing `path`,
// compared by whole components ("/media/a" does not contain "/media/ab").
// `path` should be absolute and lexically normal; the last matching line
// wins when two mounts share a mount point (the later one hides the
// earlier). Null when nothing matches.
const Mount* mount_of(const std::vector<Mount>& mounts, const std::filesystem::path& path);

struct VolumeIdentity {
  // "win:0A1B2C3D" for a FAT or exFAT serial, "uuid:<fs UUID>" for other
  // file systems with a UUID, "path:<mount point>" otherwise.
  std::string volume_uuid;
  // The file system's label, else the mount point's last component ("/"
  // for the root).
  std::string label;
  std::optional<std::int64_t> total_bytes;
  bool removable = false;
};

// Reads libblkid (when the device can be read), else the udev links of
// /dev/disk/by-uuid and by-label, statvfs and sysfs. Never fails: missing
// parts fall back as described above.
VolumeIdentity volume_identity(const Mount& mount);

// The stored identity for a file system's UUID text. Pure.
std::string volume_uuid_text(std::string_view fs_type, std::string_view fs_uuid, std::string_view mount_point);

// Whether the block device `device` (or the disk it is a partition of) is
// removable, read under `sys_root` ("/sys" on a running system).
bool is_removable_device(dev_t device, const std::filesystem::path& sys_root = "/sys");

// Why a path may not be ejected; the command words each case.
enum class EjectRefusal { SystemVolume, NotAMountPoint, NotRemovable };

// Checks that `path` is exactly the mount point of a removable volume
// other than "/". `removable` answers for a mount (is_removable_device of
// its device on a running system). Pure apart from that callback.
template <typename RemovableFn>
std::optional<EjectRefusal> eject_refusal(const std::vector<Mount>& mounts, const std::filesystem::path& path,
                                          RemovableFn&& removable);

// Where udisks2 answers: the system bus, or a bus address (a test's
// private bus).
struct UdisksBus {
  std::string address;  // empty: the system bus
};

// Unmounts the file system of block device `device` through udisks2, locks
// its encrypted container when it has one, then ejects the drive (or
// powers it off when it cannot eject). Fails with udisks2's message.
Status udisks_eject(dev_t device, const UdisksBus& bus = {});

// Implementation of the template above.
std::string normal_mount_text(const std::filesystem::path& path);

template <typename RemovableFn>
std::optional<EjectRefusal> eject_refusal(const std::vector<Mount>& mounts, const std::filesystem::path& path,
                                          RemovableFn&& removable) {
  const std::string text = normal_mount_text(path);
  if (text == "/") return EjectRefusal::SystemVolume;
  const Mount* mount = mount_of(mounts, text);
  if (!mount || mount->mount_point != text) return EjectRefusal::NotAMountPoint;
  if (mount->mount_point == "/") return EjectRefusal::SystemVolume;
  if (!removable(*mount)) return EjectRefusal::NotRemovable;
  return std::nullopt;
}

}  // namespace tvl::platform
