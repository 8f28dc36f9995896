/*
 * Derives sidecar names from a path and probes them on disk: for a/photo.raw, a/photo.xmp is tried
 * before a/photo.raw.xmp.
 */
#include "imaging/xmp_sidecar.h"

#include <sys/stat.h>

#include "base/text.h"
#include "platform/os_error.h"

namespace tvl::imaging {

std::vector<std::filesystem::path> xmp_sidecar_candidates(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  if (!path.has_filename()) return out;
  const auto parent = path.parent_path();
  const auto add = [&](std::string name) {
    if (text::is_valid_utf8(name)) out.push_back(parent / name);
  };
  add(path.stem().string() + ".xmp");
  add(path.filename().string() + ".xmp");
  return out;
}

std::optional<std::filesystem::path> find_xmp_sidecar(const std::filesystem::path& path) {
  for (auto& candidate : xmp_sidecar_candidates(path)) {
    struct stat st {};
    // A failed stat, whatever its cause, counts as absent, and a folder with the name does not
    // stop the search.
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tvl::imaging
