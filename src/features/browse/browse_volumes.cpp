// Drives, mounts and volumes on the Linux volume layer, the home folder, card
// eject through udisks2 and the small text-file read of the import dialogs.
// A "drive" is a mounted file system the user keeps files on: pseudo file
// systems, the system's own trees, memory and image file systems and bind
// mounts of sub-folders are left out. Every call reads the system afresh.
#include "features/browse/browse_volumes.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/text.h"
#include "base/unicode.h"
#include "contract/features/browse/browse_volumes.commands.h"
#include "contract/features/browse/records.h"
#include "platform/checked_path.h"
#include "platform/os_error.h"
#include "platform/read_file.h"
#include "platform/volumes.h"

namespace tvl::commands::browse_volumes {
namespace {

namespace fs = std::filesystem;
using platform::Mount;

constexpr std::uint64_t kTextFileLimit = 16777216;

// Folders a camera or camcorder writes at the root of its card.
constexpr std::array<std::string_view, 7> kCameraMarkers = {"DCIM",   "MISC",   "AVCHD", "PRIVATE",
                                                            "XDROOT", "M4ROOT", "BDMV"};

// File systems in memory, read-only images and optical discs are no place a
// photographer's files live between sessions.
bool is_listed_kind(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 9> kLeftOut = {"tmpfs", "ramfs", "squashfs", "overlay",      "iso9660",
                                                               "udf",   "zram",  "erofs",    "fuse.snapfuse"};
  if (platform::is_pseudo_fs(fs_type)) return false;
  return std::find(kLeftOut.begin(), kLeftOut.end(), fs_type) == kLeftOut.end();
}

// The drives, one per mount point (a later mount hides an earlier one), in
// mount-table order.
std::vector<Mount> drives() {
  auto mounts = platform::read_mounts();
  if (!mounts) return {};
  std::vector<Mount> out;
  for (const auto& m : *mounts) {
    if (m.root != "/" || !is_listed_kind(m.fs_type) || platform::is_system_mount_point(m.mount_point)) continue;
    auto same = std::find_if(out.begin(), out.end(), [&](const Mount& o) { return o.mount_point == m.mount_point; });
    if (same != out.end()) out.erase(same);
    out.push_back(m);
  }
  return out;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_camera_card(const std::string& root) {
  for (auto marker : kCameraMarkers) {
    if (is_folder(fs::path(root) / marker)) return true;
  }
  return false;
}

std::string last_component(const std::string& mount_point) {
  if (mount_point == "/") return "/";
  return fs::path(mount_point).filename().string();
}

// "EOS_DIGITAL (CARD1)" when the label differs from the folder it is
// mounted on, else that folder's name.
std::string display_name(const Mount& mount, const platform::VolumeIdentity& identity) {
  const std::string folder = last_component(mount.mount_point);
  if (identity.label.empty() || identity.label == folder) return text::to_utf8_lossy(folder);
  return text::to_utf8_lossy(fmt::format("{} ({})", identity.label, folder));
}

using Entry = browse::MountEntry;

// Camera cards first (when asked), then by lower-cased name, stable.
void sort_entries(std::vector<Entry>& entries, bool cameras_first) {
  std::stable_sort(entries.begin(), entries.end(), [cameras_first](const Entry& a, const Entry& b) {
    if (cameras_first && a.is_camera != b.is_camera) return a.is_camera;
    return unicode::to_lower(a.name) < unicode::to_lower(b.name);
  });
}

Result<std::vector<std::string>> browse_mount_points(Call&) {
  std::vector<std::string> out;
  for (const auto& m : drives()) out.push_back(text::to_utf8_lossy(m.mount_point));
  return out;
}

Result<std::vector<commands::browse::MountEntry>> browse_list_mounts(Call&) {
  std::vector<Entry> entries;
  for (const auto& m : drives()) {
    if (m.mount_point == "/") continue;
    const auto identity = platform::volume_identity(m);
    entries.push_back({display_name(m, identity), text::to_utf8_lossy(m.mount_point), identity.total_bytes,
                       is_camera_card(m.mount_point)});
  }
  sort_entries(entries, true);
  return entries;
}

Result<std::vector<commands::browse::VolumeEntry>> browse_list_volumes(Call&) {
  std::vector<Entry> entries;
  for (const auto& m : drives()) {
    if (m.mount_point == "/" || !platform::is_removable_device(m.device) || !is_camera_card(m.mount_point)) continue;
    const auto identity = platform::volume_identity(m);
    entries.push_back({display_name(m, identity), text::to_utf8_lossy(m.mount_point), identity.total_bytes, true});
  }
  sort_entries(entries, false);
  std::vector<browse::VolumeEntry> out;
  for (auto& e : entries)
    out.push_back({.name = std::move(e.name), .path = std::move(e.path), .total_bytes = e.total_bytes});
  return out;
}

Result<std::string> browse_home_dir(Call&) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && text::is_valid_utf8(home)) return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    if (text::is_valid_utf8(pw->pw_dir)) return std::string(pw->pw_dir);
  }
  return std::string("/");
}

Status volumes_eject(Call&, const contract::browse_volumes::VolumesEjectArgs& args) {
  // Only a removable mount point is ever acted on, and every other path gets
  // its own refusal below, so the name is taken as given.
  const std::string path = args.path;
  auto mounts = platform::read_mounts();
  if (!mounts) return Error(fmt::format("Failed to eject {}: {}", path, mounts.error().message()));
  auto removable = [](const Mount& m) { return platform::is_removable_device(m.device); };
  if (auto refusal = platform::eject_refusal(*mounts, path, removable)) {
    switch (*refusal) {
      case platform::EjectRefusal::SystemVolume:
        return Error(fmt::format("Refusing to eject the system drive: {}", path));
      case platform::EjectRefusal::NotAMountPoint:
        return Error(fmt::format("Refusing to eject non-volume path: {}", path));
      case platform::EjectRefusal::NotRemovable:
        return Error(fmt::format("Refusing to eject non-removable drive: {}", path));
    }
  }
  const Mount* mount = platform::mount_of(*mounts, path);
  auto ejected = platform::udisks_eject(mount->device);
  if (!ejected) {
    const std::string reason = ejected.error().full();
    if (reason.find("busy") != std::string::npos) {
      return Error(
          fmt::format("Drive {} is in use — close any windows or apps using it ({})", mount->mount_point, reason));
    }
    return Error(fmt::format("Failed to eject {}: {}", mount->mount_point, reason));
  }
  return {};
}

Result<std::string> fs_read_text_file(Call&, const contract::browse_volumes::FsReadTextFileArgs& args) {
  // The host's own file reads refuse the same files: the vault key, the
  // secrets, the log and the system's folders.
  const std::string path = args.path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(fmt::format("stat failed: {}", platform::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return Error("read failed: not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kTextFileLimit) return Error(fmt::format("file too large ({} bytes, max {})", size, kTextFileLimit));
  auto content = platform::read_whole_checked_file(path, args.path.real(), kTextFileLimit);
  if (!content) return Error(fmt::format("read failed: {}", content.error().text()));
  if (!text::is_valid_utf8(*content)) return Error("read failed: stream did not contain valid UTF-8");
  return std::move(content).value();
}

}  // namespace

void register_browse_volumes_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_BROWSE_VOLUMES); }

}  // namespace tvl::commands::browse_volumes
