/*
 * Sorts paths into kinds by looking up one normalised extension in three fixed lists, then counts
 * photos on top of that. The classifying functions go through lower_extension, so the lists hold
 * lower-case entries without a dot. photo_count builds on is_pair_member and file_kind, so adding
 * an extension to the RAW list also changes how files are paired.
 */
#include "imaging/file_kind.h"

#include <array>
#include <map>
#include <set>

#include "base/text.h"
#include "base/unicode.h"

namespace tvl::imaging {

namespace {

constexpr std::array<std::string_view, 12> kRasterExtensions = {
    "jpg", "jpe", "tif", "png", "psd", "psb", "jpeg", "jfif", "heic", "heif", "tiff", "webp",
};

constexpr std::array<std::string_view, 28> kRawExtensions = {
    "cr2", "cr3", "nef", "nrw", "arw", "sr2", "raf", "orf", "rw2", "dng", "pef", "srw", "x3f", "iiq",
    "3fr", "crw", "mrw", "rwl", "erf", "mef", "mos", "kdc", "dcr", "dcs", "k25", "fff", "gpr", "srf",
};

// None of these is in the other two lists, so file_kind gives Other for them.
constexpr std::array<std::string_view, 8> kPreviewOnlyExtensions = {
    "ai", "indd", "pdf", "eps", "jp2", "j2c", "j2k", "jxl",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view ext) {
  for (const auto entry : list) {
    if (entry == ext) return true;
  }
  return false;
}

}  // namespace

std::string lower_extension(std::string_view path_text) {
  std::string folded = text::ascii_lower(path_text);
  const auto dot = folded.rfind('.');
  if (dot == std::string::npos) return folded;
  return folded.substr(dot + 1);
}

FileKind file_kind(std::string_view path_text) {
  const std::string ext = lower_extension(path_text);
  if (contains(kRasterExtensions, ext)) return FileKind::Raster;
  if (contains(kRawExtensions, ext)) return FileKind::Raw;
  return FileKind::Other;
}

bool is_raster(std::string_view path_text) { return contains(kRasterExtensions, lower_extension(path_text)); }

bool is_jpeg(std::string_view path_text) {
  const std::string ext = lower_extension(path_text);
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif";
}

bool is_preview_only(std::string_view path_text) {
  return contains(kPreviewOnlyExtensions, lower_extension(path_text));
}

bool is_pair_member(std::string_view path_text) {
  if (file_kind(path_text) == FileKind::Raw || is_jpeg(path_text)) return true;
  const std::string ext = lower_extension(path_text);
  return ext == "heic" || ext == "heif";
}

// Pair members are grouped by folder and folded stem; everything else counts singly. Given
// a/IMG.CR2, a/img.jpg, b/x.jpg and b/x.heic, the first two make one photo and the last two count
// as two, since their group has no RAW.
std::size_t photo_count(const std::vector<std::string>& paths) {
  struct Stem {
    bool raw = false;
    std::size_t files = 0;
  };
  std::map<std::pair<std::string, std::string>, Stem> stems;
  std::set<std::string_view> seen;
  std::size_t single = 0;
  for (const std::string& path : paths) {
    // The set holds views into `paths`, which outlives it, so no path is copied.
    if (!seen.insert(path).second) continue;
    if (!is_pair_member(path)) {
      ++single;
      continue;
    }
    const auto slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A name whose only dot comes first, such as ".jpg", is its own stem rather than an empty one.
    Stem& s = stems[{folder, unicode::to_lower(dot == 0 || dot == std::string::npos ? name : name.substr(0, dot))}];
    ++s.files;
    s.raw = s.raw || file_kind(path) == FileKind::Raw;
  }
  std::size_t n = single;
  for (const auto& [key, s] : stems) n += s.raw ? 1 : s.files;
  return n;
}

}  // namespace tvl::imaging
