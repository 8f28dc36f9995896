/*
 * Helpers that choose free file names and decide which companion files may go along with a photo.
 * The functions taking a set of paths compare lowercased text, so that set must come from
 * lowered_set or be lowered the same way. An empty set means nothing else is going along.
 */
#include "features/fileops/names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/os_error.h"
#include "base/unicode.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"
#include "processing/transfer/companions.h"
#include "processing/transfer/place_file.h"

namespace tvl::features::fileops {

namespace transfer = processing::transfer;

// "a.b.jpg" splits into "a.b" and ".jpg". A name whose only dot is the first character, such as
// ".hidden", has no extension.
NameParts split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

Status rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return platform::rename_into_place(from, to, platform::Replace::No);
}

// lstat does not follow links, so a symlink whose target is gone still counts as taken.
bool is_free(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

// The name is free only at the moment of the check. Another process may take it before use, so the
// later rename must refuse to replace. None is returned once the suffixes run out.
std::optional<FreeName> free_name_in(const std::filesystem::path& folder, const std::string& name) {
  if (auto plain = folder / name; is_free(plain)) return FreeName{plain, false};
  // suffixed_name splits a leading dot too: ".hidden" gives "A.hidden".
  for (int k = 1; k <= transfer::kMaxSuffix; ++k) {
    auto candidate = folder / transfer::suffixed_name(name, k);
    if (is_free(candidate)) return FreeName{candidate, true};
  }
  return std::nullopt;
}

bool is_memo_photo_kind(const std::string& path) {
  if (imaging::file_kind(path) == imaging::FileKind::Raw) return true;
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = imaging::lower_extension(path);
  return imaging::is_jpeg(ext) || ext == "heic" || ext == "heif";
}

std::vector<std::filesystem::path> stem_siblings(const std::filesystem::path& photo) {
  return transfer::capture_partners(photo, true);
}

// With an empty batch one sibling is enough; otherwise a sibling missing from the batch still
// needs the memo.
bool memo_shared_outside(const std::filesystem::path& photo, const std::set<std::string>& batch) {
  const auto siblings = stem_siblings(photo);
  if (batch.empty()) return !siblings.empty();
  for (const auto& s : siblings) {
    if (!batch.contains(unicode::to_lower(s.string()))) return true;
  }
  return false;
}

bool raw_partner_stays(const std::filesystem::path& path, const std::set<std::string>& going) {
  for (const auto& partner : transfer::capture_partners(path)) {
    if (imaging::file_kind(partner.string()) != imaging::FileKind::Raw) continue;
    if (going.empty() || !going.contains(unicode::to_lower(partner.string()))) return true;
  }
  return false;
}

std::vector<std::filesystem::path> trashable_sidecars(const std::filesystem::path& raw,
                                                      const std::set<std::string>& going) {
  std::vector<std::filesystem::path> out;
  const auto stem = transfer::file_stem(raw);
  // Files of one stem share "stem.xmp", so it is held back while another raw of that stem stays.
  // Other sidecar candidates are still listed.
  const bool keep_shared = raw_partner_stays(raw, going);
  for (auto& candidate : transfer::xmp_sidecar_candidates(raw)) {
    if (!transfer::is_regular_file_nofollow(candidate)) continue;
    if (keep_shared && stem && candidate.filename().string() == *stem + ".xmp") continue;
    out.push_back(std::move(candidate));
  }
  return out;
}

std::set<std::string> lowered_set(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths) out.insert(unicode::to_lower(p));
  return out;
}

}  // namespace tvl::features::fileops
