// Decodes an evaluation image to an 8-bit RGB raster: the decoder chosen by
// the file name's extension, pixels as stored (no orientation applied), and
// at most 512 MiB for the decoded pixels and for the RGB copy alike, both
// checked from the image's header before anything is allocated.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "processing/detect/rgb_image.h"

namespace trellin {

inline constexpr std::uint64_t kMaxImageBytes = 512ull * 1024 * 1024;

tvl::Result<tvl::processing::detect::RgbImage> decode_rgb8(const std::string& path);

}  // namespace trellin
