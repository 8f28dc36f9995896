/*
 * Turns mount table text into Mount records, finds the record that holds a path, and works out a
 * stable identity for a mounted volume. Parsing and path matching work on plain text, while the
 * identity asks several system sources in turn and lets each gap fall through to the next one. The
 * device number read from the table ties the parts together: it picks the udev link and the sysfs
 * folder. No state is kept between calls, so a mount record can be out of date by the time it is
 * used.
 */
#include "platform/volumes.h"

#include <blkid/blkid.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/read_file.h"
#include "platform/test_hooks.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;

// The kernel escapes space, tab, newline and backslash as three octal digits.
std::string decode_octal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Index i + 3 is the last digit, so an escape at the very end still counts. "\040" gives 0, 4
    // and 0, that is 4 * 8 = 32, a space. A backslash without three octal digits after it is
    // copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
      out.push_back(static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
      // The loop's own ++i steps over the fourth character.
      i += 3;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// udev's "\x20" escapes in the names of /dev/disk/by-label links.
std::string decode_hex_escapes(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "\x20" gives 2 * 16 + 0 = 32, a space; an incomplete escape is kept as written.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
        hex(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
      i += 3;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

std::optional<unsigned> parse_unsigned(std::string_view text) {
  // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the loop needs no
  // overflow check.
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<Mount> parse_line(std::string_view line) {
  // id parent major:minor root mount-point options [optional…] - type source super-options
  auto fields = split_fields(line);
  if (fields.size() < 7) return std::nullopt;
  // The number of optional fields varies from line to line, so the type and source can only be
  // found from the dash. The search starts at index 6, after the fixed fields, so a "-" among
  // those is not taken for the separator. At least two fields must follow the dash.
  auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
  if (dash == fields.end() || fields.end() - dash < 3) return std::nullopt;
  std::string_view numbers = fields[2];
  auto colon = numbers.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto major = parse_unsigned(numbers.substr(0, colon));
  auto minor = parse_unsigned(numbers.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  Mount mount;
  mount.device = makedev(*major, *minor);
  mount.root = decode_octal(fields[3]);
  mount.mount_point = decode_octal(fields[4]);
  std::string_view options = fields[5];
  // Tests the first option only: "ro,noatime" is read-only, while "rw,errors=remount-ro" is not.
  // These are the options of this mount, not the super-options after the dash.
  mount.read_only = options == "ro" || options.starts_with("ro,");
  mount.fs_type = decode_octal(dash[1]);
  mount.source = decode_octal(dash[2]);
  if (mount.mount_point.empty() || mount.mount_point.front() != '/') return std::nullopt;
  return mount;
}

bool has_prefix_component(std::string_view path, std::string_view prefix) {
  // The root needs its own case: the general test would look for a second slash right after "/"
  // and so refuse "/home".
  if (prefix == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

struct ProbeFree {
  void operator()(blkid_probe p) const { blkid_free_probe(p); }
};
using ProbePtr = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeFree>;

struct BlockTags {
  std::string uuid;
  std::string label;
};

// libblkid reads the superblock, which needs read access to the device
// (usually only root has it); nothing is answered otherwise.
BlockTags probe_device(const std::string& source) {
  BlockTags tags;
  // Sources such as "tmpfs" or "server:/share" are no device nodes, so there is nothing to probe.
  if (source.empty() || !source.starts_with("/dev/")) return tags;
  ProbePtr probe(blkid_new_probe_from_filename(source.c_str()));
  if (!probe) return tags;
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
  // Zero means one clear answer; nothing found, conflicting signatures and errors all leave both
  // tags empty.
  if (blkid_do_safeprobe(probe.get()) != 0) return tags;
  const char* value = nullptr;
  std::size_t length = 0;
  // The value points into the probe's own memory, so it is copied into the string before the probe
  // is freed on return.
  if (blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) == 0 && value) tags.uuid = value;
  if (blkid_probe_lookup_value(probe.get(), "LABEL", &value, &length) == 0 && value) tags.label = value;
  return tags;
}

// udev keeps a link per UUID and label of every block device it knows, which
// any user can read.
std::string udev_link_name(const fs::path& folder, dev_t device) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    struct stat st {};
    // stat follows the link, so st_rdev is the number of the device it leads to, which is compared
    // with the mount's. Links that lead nowhere are passed over.
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (st.st_rdev == device) return decode_hex_escapes(entry.path().filename().string());
  }
  return {};
}

std::string last_component(std::string_view mount_point) {
  if (mount_point == "/") return "/";
  auto slash = mount_point.rfind('/');
  return std::string(slash == std::string_view::npos ? mount_point : mount_point.substr(slash + 1));
}

std::optional<std::int64_t> total_bytes_of(const std::string& mount_point) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  // f_blocks counts units of f_frsize. The product is taken in 128 bits so that it cannot wrap
  // before the next line caps it at INT64_MAX.
  const auto total = static_cast<unsigned __int128>(st.f_blocks) * st.f_frsize;
  if (total > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
  return static_cast<std::int64_t>(total);
}

bool read_flag(const fs::path& file) {
  auto text = read_whole_file(file, 64);
  // sysfs ends the flag with a newline, so only the first character is compared. A missing or
  // unreadable file reads as false.
  return text.ok() && !text->empty() && text->front() == '1';
}

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> mounts;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a newline, the rest of the text was the last line, and clearing text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto mount = parse_line(line)) mounts.push_back(std::move(*mount));
  }
  return mounts;
}

Result<std::vector<Mount>> read_mounts() {
  // mountinfo of a busy machine can be large, but never this large.
  constexpr std::uint64_t kMaxBytes = 64ull << 20;
  // Stays in use unless the hook gives an absolute path.
  const char* table = "/proc/self/mountinfo";
  // A browser test's own mount table, in the kernel's format.
  if (const char* own = test_mount_table(); own != nullptr && own[0] == '/') table = own;
  auto text = read_whole_file(table, kMaxBytes);
  if (!text) return Error(fmt::format("cannot read the mount table: {}", text.error().text()));
  return parse_mountinfo(*text);
}

bool is_pseudo_fs(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 21> kPseudo = {
      "proc",        "sysfs",    "devtmpfs", "devpts",     "securityfs", "debugfs",   "tracefs",
      "pstore",      "bpf",      "configfs", "fusectl",    "mqueue",     "hugetlbfs", "autofs",
      "binfmt_misc", "efivarfs", "nsfs",     "rpc_pipefs", "selinuxfs",  "nfsd",      "fuse.portal"};
  // Covers both "cgroup" and "cgroup2".
  if (fs_type.starts_with("cgroup")) return true;
  return std::find(kPseudo.begin(), kPseudo.end(), fs_type) != kPseudo.end();
}

bool is_system_mount_point(std::string_view mount_point) {
  static constexpr std::array<std::string_view, 7> kTrees = {"/proc", "/sys",  "/dev",          "/run",
                                                             "/boot", "/snap", "/var/lib/snapd"};
  for (std::string_view tree : kTrees) {
    if (has_prefix_component(mount_point, tree)) {
      // Desktops mount cards under /run/media/<user>/; those are the user's.
      if (tree == "/run" && has_prefix_component(mount_point, "/run/media")) return false;
      return true;
    }
  }
  return false;
}

std::string normal_mount_text(const fs::path& path) {
  // The empty text makes mount_of answer null for a relative path.
  if (!path.is_absolute()) return {};
  // Normalizing keeps a trailing slash, which mount points in the table do not have:
  // "/media/x/../a/" becomes "/media/a/" here and "/media/a" after the loop below. A lone "/"
  // survives.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

const Mount* mount_of(const std::vector<Mount>& mounts, const fs::path& path) {
  const std::string text = normal_mount_text(path);
  if (text.empty()) return nullptr;
  const Mount* best = nullptr;
  for (const Mount& mount : mounts) {
    if (!has_prefix_component(text, mount.mount_point)) continue;
    // The >= lets a later line of equal length replace an earlier one. The result points into the
    // caller's vector and is valid only while that vector is left unchanged.
    if (!best || mount.mount_point.size() >= best->mount_point.size()) best = &mount;
  }
  return best;
}

std::string volume_uuid_text(std::string_view fs_type, std::string_view fs_uuid, std::string_view mount_point) {
  if (fs_uuid.empty()) return fmt::format("path:{}", mount_point);
  const bool fat = fs_type == "vfat" || fs_type == "msdos" || fs_type == "exfat" || fs_type == "fat";
  // FAT and exFAT serials read "0A1B-2C3D"; stored without the dash and in
  // upper case, the form other computers store for the same card.
  if (fat && fs_uuid.size() == 9 && fs_uuid[4] == '-') {
    // "1a2b-3c4d" ends up as "win:1A2B3C4D". A FAT volume whose text has another shape skips this
    // block and gets the "uuid:" form with its case kept.
    std::string serial;
    for (char c : fs_uuid) {
      if (c != '-') serial.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return "win:" + serial;
  }
  return fmt::format("uuid:{}", fs_uuid);
}

bool is_removable_device(dev_t device, const fs::path& sys_root) {
  // For device 8:17 this is dev/block/8:17 under sys_root, a link to the device's real folder.
  const fs::path node = sys_root / "dev/block" / fmt::format("{}:{}", major(device), minor(device));
  if (read_flag(node / "removable")) return true;
  // A partition has no flag of its own; its disk is the folder above it.
  std::error_code ec;
  // The link has to be resolved first: the parent of the unresolved path is dev/block, while the
  // parent of the real folder, such as sdb for sdb/sdb1, is the disk.
  const fs::path real = fs::canonical(node, ec);
  if (ec) return false;
  // A whole disk has no "partition" file, and its own flag was already read above.
  if (!fs::exists(real / "partition", ec)) return false;
  return read_flag(real.parent_path() / "removable");
}

VolumeIdentity volume_identity(const Mount& mount) {
  BlockTags tags = probe_device(mount.source);
  // UUID and label fall back separately, so a probe that found only one of them keeps it. With no
  // UUID and no label from either source, a volume at "/media/card" becomes "path:/media/card"
  // with the label "card".
  if (tags.uuid.empty()) tags.uuid = udev_link_name("/dev/disk/by-uuid", mount.device);
  if (tags.label.empty()) tags.label = udev_link_name("/dev/disk/by-label", mount.device);
  VolumeIdentity identity;
  identity.volume_uuid = volume_uuid_text(mount.fs_type, tags.uuid, mount.mount_point);
  identity.label = tags.label.empty() ? last_component(mount.mount_point) : tags.label;
  // Measured through the mount point, so the size is that of whatever is mounted there now; it
  // stays unset when statvfs fails.
  identity.total_bytes = total_bytes_of(mount.mount_point);
  identity.removable = is_removable_device(mount.device);
  return identity;
}

}  // namespace tvl::platform
