#include "imaging/file_kind.h"

#include <array>

#include "base/text.h"

namespace tvl::imaging {

namespace {

constexpr std::array<std::string_view, 12> kRasterExtensions = {
    "jpg", "jpe", "tif", "png", "psd", "psb", "jpeg", "jfif", "heic", "heif", "tiff", "webp",
};

constexpr std::array<std::string_view, 28> kRawExtensions = {
    "cr2", "cr3", "nef", "nrw", "arw", "sr2", "raf", "orf", "rw2", "dng", "pef", "srw", "x3f", "iiq",
    "3fr", "crw", "mrw", "rwl", "erf", "mef", "mos", "kdc", "dcr", "dcs", "k25", "fff", "gpr", "srf",
};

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

}  // namespace tvl::imaging
