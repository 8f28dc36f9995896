/*
 * Finds the files that belong to a photo by building names from its stem and testing each one on
 * disk. The look-ups rest on the same two helpers, one that cuts the stem and one that accepts
 * only regular files. companion_files() combines them into source and target pairs, which it lists
 * without copying anything. No folder is ever listed, so a spelling that isn't tried isn't found
 * on a case-sensitive file system.
 */
#include "processing/transfer/companions.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "imaging/file_kind.h"

namespace tvl::processing::transfer {
namespace {

constexpr std::array<std::string_view, 4> kMemoExtensions = {"WAV", "wav", "WAVE", "wave"};

constexpr std::array<std::string_view, 40> kPhotoExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "heic", "heif", "tif", "tiff", "png", "webp", "psd", "psb", "cr2", "cr3",
    "nef", "nrw",  "arw", "sr2",  "raf",  "orf",  "rw2", "dng",  "pef", "srw",  "x3f", "iiq", "3fr", "crw",
    "mrw", "rwl",  "erf", "mef",  "mos",  "kdc",  "dcr", "dcs",  "k25", "fff",  "gpr", "srf"};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::optional<std::string> file_stem(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // "A.B.jpg" gives "A.B", while ".hidden" keeps its whole name, as cutting at a leading dot would
  // leave an empty stem.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_regular_file_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a link fails the test even when it points to a regular
  // file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> find_voice_memo(const std::filesystem::path& photo) {
  const auto stem = file_stem(photo);
  // A bare file name without a folder part finds nothing here, even if a memo lies in the working
  // directory.
  if (!stem || !photo.has_parent_path()) return std::nullopt;
  for (auto ext : kMemoExtensions) {
    auto candidate = photo.parent_path() / (*stem + "." + std::string(ext));
    if (is_regular_file_nofollow(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> xmp_sidecar_path(const std::filesystem::path& file) {
  const auto stem = file_stem(file);
  if (!stem) return std::nullopt;
  return file.parent_path() / (*stem + ".xmp");
}

std::vector<std::filesystem::path> xmp_sidecar_candidates(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> out;
  if (auto by_stem = xmp_sidecar_path(file)) out.push_back(*by_stem);
  const std::string name = file.filename().string();
  // For A.CR3 the list is A.xmp, then A.CR3.xmp; the order decides which one find_xmp_sidecar()
  // takes when both exist.
  if (!name.empty() && name != "." && name != "..") out.push_back(file.parent_path() / (name + ".xmp"));
  return out;
}

std::optional<std::filesystem::path> find_xmp_sidecar(const std::filesystem::path& file) {
  for (auto& candidate : xmp_sidecar_candidates(file)) {
    if (is_regular_file_nofollow(candidate)) return candidate;
  }
  return std::nullopt;
}

bool has_raw_twin(const std::filesystem::path& file) {
  const auto stem = file_stem(file);
  if (!stem || !file.has_parent_path()) return false;
  for (auto ext : kPhotoExtensions) {
    // The kind is judged from the name alone, so a made-up "x." name is enough to pick the RAW
    // extensions out of the list.
    if (imaging::file_kind("x." + std::string(ext)) != imaging::FileKind::Raw) continue;
    if (is_regular_file_nofollow(file.parent_path() / (*stem + "." + std::string(ext)))) return true;
    if (is_regular_file_nofollow(file.parent_path() / (*stem + "." + ascii_upper(ext)))) return true;
  }
  return false;
}

std::vector<std::filesystem::path> capture_partners(const std::filesystem::path& file, bool memo_kinds_only) {
  std::vector<std::filesystem::path> out;
  const auto stem = file_stem(file);
  if (!stem || !file.has_parent_path()) return out;
  const std::string own = imaging::lower_extension(file.filename().string());
  constexpr std::array<std::string_view, 6> kMemoKinds = {"jpg", "jpeg", "jpe", "jfif", "heic", "heif"};
  auto take = [&](std::string_view ext) {
    // Leaves out the file's own extension, so that a photo isn't reported as its own partner.
    if (ext == own) return;
    auto lower = file.parent_path() / (*stem + "." + std::string(ext));
    if (is_regular_file_nofollow(lower)) {
      out.push_back(std::move(lower));
      // Stopping at the lower-case hit keeps one file from being listed twice where the file
      // system ignores case.
      return;
    }
    auto upper = file.parent_path() / (*stem + "." + ascii_upper(ext));
    if (is_regular_file_nofollow(upper)) out.push_back(std::move(upper));
  };
  if (memo_kinds_only) {
    for (auto ext : kMemoKinds) take(ext);
    for (auto ext : kPhotoExtensions) {
      if (imaging::file_kind("x." + std::string(ext)) == imaging::FileKind::Raw) take(ext);
    }
  } else {
    for (auto ext : kPhotoExtensions) take(ext);
  }
  return out;
}

std::vector<CompanionFile> companion_files(const std::filesystem::path& photo, const std::filesystem::path& copy,
                                           SidecarFiles sidecars) {
  std::vector<CompanionFile> out;
  const auto stem = file_stem(copy);
  if (!stem) return out;
  // The target extension is ".WAV" whatever the memo's own spelling: /card/A.wav beside a copy
  // /d/B.JPG becomes /d/B.WAV.
  if (auto memo = find_voice_memo(photo)) out.push_back({*memo, copy.parent_path() / (*stem + ".WAV")});
  if (sidecars != SidecarFiles::Carried || imaging::file_kind(copy.string()) != imaging::FileKind::Raw) return out;
  // Either sidecar spelling is accepted as the source, but the target uses the stem form:
  // A.CR3.xmp for a copy B.CR3 lands as B.xmp.
  const auto sidecar = find_xmp_sidecar(photo);
  if (!sidecar) return out;
  if (imaging::file_kind(photo.string()) != imaging::FileKind::Raw && has_raw_twin(photo)) return out;
  const auto target = xmp_sidecar_path(copy);
  // A sidecar that already has the target path is left out, so a file is never paired with itself.
  if (target && *target != *sidecar) out.push_back({*sidecar, *target});
  return out;
}

}  // namespace tvl::processing::transfer
