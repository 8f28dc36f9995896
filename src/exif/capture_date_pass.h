// Fills IPTC:DateCreated and XMP-photoshop:DateCreated of written raster
// files from their own EXIF dates where neither is present. Reports nothing:
// failures are logged. Blocking; runs on the writer's thread while the
// writer still holds its write-unlock guards.
#pragma once

#include <string>
#include <vector>

namespace tvl::exif::write {

inline constexpr std::size_t kDatePassRun = 200;

// The argument vector of one run over `paths` (without the -config pair).
std::vector<std::string> capture_date_arguments(const std::vector<std::string>& paths);

void capture_date_pass(const std::string& exiftool_path, const std::vector<std::string>& candidates);

}  // namespace tvl::exif::write
