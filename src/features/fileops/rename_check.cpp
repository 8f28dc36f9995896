/*
 * Answers the first reason why new names cannot be used, or none. check_names runs the name rules
 * over the targets, then gathers the lower-cased paths that move with the batch, and last lists
 * the folders concerned, looking for entries that would clash. Entries of the batch are passed
 * over, so a photo does not clash with itself or its own sidecars and memo. Names are compared
 * without regard to case whatever the file system does, and the answer holds only for the moment
 * of the listing.
 */
#include "features/fileops/rename_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string_view>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unicode.h"
#include "processing/transfer/companions.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;
namespace transfer = processing::transfer;

constexpr std::string_view kForbidden = "\"*/:<>?\\|";
constexpr std::array<std::string_view, 22> kReserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// The stem for the collision rules: before the last dot, whole without one;
// a leading dot does not split.
std::string check_stem(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Code points of UTF-8 text; invalid bytes pass as themselves.
bool has_control(const std::string& name) {
  // C2 85 is refused, while C2 A0 and letters such as é (C3 A9) pass.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F is C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Normalised as text so that two spellings compare equal: /p/./x/a.jpg and /p/x/a.jpg both give
// /p/x. Links are not resolved.
std::string folder_text(const fs::path& path) { return path.parent_path().lexically_normal().string(); }

}  // namespace

std::optional<std::string> check_name_rules(const std::string& name) {
  // The stem before the last dot, trimmed: ".jpg" and "  .jpg" have none.
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  if (unicode::trim_white_space(stem).empty()) return "Type a name";
  if (const auto bad = name.find_first_of(kForbidden); bad != std::string::npos) {
    return "Can't use " + std::string(1, name[bad]) + " in a name";
  }
  if (has_control(name)) return "Can't use that character";
  // front and back need a character; an empty name has already been answered by the stem test.
  if (name.front() == '.') return "Can't start with a period";
  if (name.back() == '.' || name.back() == ' ') return "Can't end with a period or space";
  // Cut at the first dot, not the last, so con.tar.gz is refused as con.
  const std::string base = text::ascii_lower(name.substr(0, name.find('.')));
  if (std::any_of(kReserved.begin(), kReserved.end(),
                  [&](std::string_view r) { return text::ascii_lower(r) == base; })) {
    // These device names cannot be created on the FAT and exFAT cards and
    // the shared drives the photos are copied to later.
    return "That name is reserved for a device";
  }
  // Counted in bytes of UTF-8, so 128 two-byte letters are already too long.
  if (name.size() > 255) return "That name is too long";
  return std::nullopt;
}

std::optional<std::string> check_names(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& target_names) {
  if (paths.empty() || paths.size() != target_names.size()) return "Nothing to rename";
  for (const auto& name : target_names) {
    if (auto problem = check_name_rules(name)) return problem;
  }

  // Everything that is being renamed or moves with a renamed photo.
  std::set<std::string> companions;
  for (const auto& p : paths) {
    companions.insert(unicode::to_lower(p));
    for (const auto& c : transfer::xmp_sidecar_candidates(p)) {
      if (transfer::is_regular_file_nofollow(c)) companions.insert(unicode::to_lower(c.string()));
    }
    if (auto memo = transfer::find_voice_memo(p)) companions.insert(unicode::to_lower(memo->string()));
  }

  std::set<std::pair<std::string, std::string>> checked;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path path(paths[i]);
    if (!path.has_parent_path() || !path.has_filename()) return "Couldn't find the photo's folder";
    const std::string folder = folder_text(path);
    const std::string stem = unicode::to_lower(check_stem(target_names[i]));
    // One listing serves a pair such as FinalA.CR3 and FinalA.JPG, as targets below holds all new
    // names of the folder.
    if (!checked.insert({folder, stem}).second) continue;

    std::set<std::string> targets;
    for (std::size_t j = 0; j < paths.size(); ++j) {
      if (folder_text(fs::path(paths[j])) == folder) targets.insert(unicode::to_lower(target_names[j]));
    }

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return "Couldn't read the folder: " + os_error_text(errno);
    // Kept until after closedir, so that a collision does not leave the directory open.
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      const fs::path full = fs::path(folder) / entry_name;
      if (companions.contains(unicode::to_lower(full.string()))) continue;
      const std::string lower = unicode::to_lower(entry_name);
      struct stat st {};
      // An entry lstat cannot read is judged by the rules for files.
      const bool is_dir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      bool collides = false;
      if (is_dir) {
        // A folder blocks only its exact name: a folder FinalA does not stop FinalA.JPG.
        collides = targets.contains(lower);
      } else if (lower.ends_with(".xmp")) {
        // The two names a sidecar can have: finala.xmp and finala.jpg.xmp for FinalA.JPG.
        collides = lower == stem + ".xmp" ||
                   std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return lower == t + ".xmp"; });
      } else {
        // A file with the same stem and another extension clashes too, since FinalA.CR3 beside a
        // new FinalA.JPG would pass for its frame.
        collides = unicode::to_lower(check_stem(entry_name)) == stem;
      }
      if (collides) {
        found = "Name already in use";
        break;
      }
    }
    ::closedir(dir);
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace tvl::features::fileops
