/*
 * Turns an image file into base64 text for sharing and stores received base64 text as a file.
 * Reading resolves the path first, then checks whether that place may be shared, then the size.
 * Writing reduces the given name to a plain file name, so the file lands directly in the asset
 * folder under the roaming data directory. A file stored there passes the sharing check by its
 * folder alone, without a watermark preset.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/base64.h"
#include "db/pool.h"
#include "features/cloud_teams/commands.h"
#include "features/cloud_teams/team_library.h"
#include "platform/atomic_file.h"
#include "platform/checked_path.h"
#include "platform/paths.h"
#include "platform/read_file.h"

namespace tvl::features::cloud_teams {
namespace {

namespace fs = std::filesystem;

// The limit is spelled out in the text, so change it together with kMaxAssetBytes.
constexpr std::string_view kTooLargeText = "Watermark image is over 5 MB \u2014 too large to share";
constexpr std::string_view kNotSharableText =
    "read asset: only files in the team-assets folder and the images of watermark presets can be shared";

// For a missing file this gives "No such file or directory (os error 2)".
std::string os_reason(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Follows symbolic links and removes ".." parts. It fails for a path that does not exist and
// leaves the reason in errno, which the caller must read before another call changes it.
std::optional<std::string> real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// The slash test keeps "/a/assets2/x" from counting as inside "/a/assets". The folder itself is
// not inside either, and `folder` must come without a trailing slash.
bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// A shared image is one of the team's received assets, or the image of a
// local watermark preset that the path rules let this program read.
Result<bool> sharable(const Call& call, const std::string& path, const std::string& resolved) {
  if (auto data = paths::roaming_data_dir()) {
    // Both sides are resolved, because the data directory may itself be reached through a link. If
    // the folder does not exist yet, the preset check decides.
    if (auto assets = real_path((*data / kAssetFolder).string()); assets && inside(resolved, *assets)) return true;
  }
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto presets = TRY(pool->read([&](db::Connection& c) -> Result<std::int64_t> {
    // The stored preset path is compared with the path as the caller wrote it, not with the
    // resolved one.
    auto row = TRY(c.query_row("SELECT COUNT(*) FROM watermark_presets WHERE image_path = ?1", {path}));
    return row ? row->int_at(0).value_or(0) : 0;
  }));
  return presets > 0 && platform::check_path(call, "path", path, platform::PathUse::Read).ok();
}

// Keeps ASCII letters, digits, '-' and '.', so no path separator survives: "logo é.png" becomes
// "logo__.png", one '_' for the space and one for the two-byte letter.
std::string sanitized_name(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    out += keep ? static_cast<char>(c) : '_';
    // One '_' for each character, however many bytes it takes.
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    // A character cut off at the end of the name must not push the index past it.
    i += std::min(len, name.size() - i);
  }
  return out;
}

}  // namespace

Result<std::string> team_asset_read_b64(Call& call, const contract::cloud_teams_commands::TeamAssetReadB64Args& args) {
  const auto& path = args.path;
  // The system calls stop at a NUL byte and would see a shorter path than the one compared here.
  if (path.find('\0') != std::string::npos || path.empty() || path[0] != '/') {
    return Error("read asset: the path must be absolute");
  }
  const auto resolved = real_path(path);
  if (!resolved) return Error("read asset: " + os_reason(errno));
  if (!TRY(sharable(call, path, *resolved))) return Error(std::string(kNotSharableText));
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) return Error("read asset: " + os_reason(errno));
  // Tested before reading, so a large file gets the clear message. The read takes the same limit,
  // since the file can grow in between.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAssetBytes) return Error(std::string(kTooLargeText));
  auto bytes = platform::read_whole_file(*resolved, kMaxAssetBytes);
  if (!bytes) return Error("read asset: " + bytes.error().text());
  return base64_encode(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
}

Result<std::string> team_asset_write(Call&, const contract::cloud_teams_commands::TeamAssetWriteArgs& args) {
  const auto& file_name = args.file_name;
  const auto& data_b64 = args.data_b64;
  const std::string name = sanitized_name(file_name);
  // Dots survive the cleaning, so "..", hidden names and "../x" (by now ".._x") are refused here.
  if (name.empty() || name[0] == '.') return Error("Bad asset name");
  const auto bytes = base64_decode(data_b64);
  if (!bytes) {
    return Error(
        "Bad asset data: not standard padded base64 (wrong length, a character outside the alphabet or "
        "misplaced padding)");
  }
  const auto data = paths::roaming_data_dir();
  if (!data) return Error("app data dir: no home folder is set");
  const fs::path folder = *data / kAssetFolder;
  // The data directory comes first because the asset folder lies in it.
  if (!paths::ensure_private_dir(*data) || !paths::ensure_private_dir(folder)) {
    return Error("create team-assets: " + os_reason(errno));
  }
  const fs::path target = folder / name;
  const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = platform::write_file_atomic(target, content); !written) {
    return Error("write asset: " + written.error().full());
  }
  return target.string();
}

}  // namespace tvl::features::cloud_teams
